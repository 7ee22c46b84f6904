#pragma once

#include <string>
#include <vector>

// One measured start of a program on the X server of $DISPLAY.
struct MapFigures
{
    double mappedMs = 0;        // from just before the process is spawned until its first top-level MapNotify
    long peakKiBAtMap = 0;      // the process's VmHWM read right after the MapNotify
    long peakKiBAtQuit = 0;     // ru_maxrss of the process once it has been ended
    int windowWidth = 0;        // the mapped window's size, to show that it was the main window
    int windowHeight = 0;
    std::string failure;        // empty when the run was measured
};

// Watches the root window for MapNotify, spawns program with the current environment, notes when
// its first top-level window (not override-redirect) is mapped, lets it run for settleMs more,
// ends it with SIGTERM and collects its resource usage.
MapFigures measureStart(const std::vector<std::string> &program, int settleMs);
