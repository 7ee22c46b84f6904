#pragma once

#include <QString>
#include <QtGlobal>

// What the running machine is: Windows build, physical memory, bitness. Every call asks the system.

// The build of the running Windows from the registry value "CurrentBuild"; 0 when unknown.
int currentBuildNumber();

// The user-facing name of exactly this build ("Windows 11 (24H2)"), otherwise the number itself.
QString windowsDisplayName(int build);

// Total physical memory in whole gigabytes (2^30 bytes), rounded up; 0 when unknown.
int physicalMemoryGigabytes();

// True when the operating system is 64-bit.
bool is64BitSystem();

// The conversion rules on their own, for any value.
int buildNumberFromText(const QString &text); // 0 when the text is no number
int gigabytesRoundedUp(quint64 bytes);

// The three facts a compatibility verdict needs, as probed at one moment.
struct MachineFacts
{
    int build = 0;           // 0: unknown
    int memoryGigabytes = 0; // 0: unknown
    bool is64Bit = false;
};

MachineFacts probeMachine();
