#pragma once

#include <QString>

// Writes the machine report into the start-up log: system, toolkit, display depth and DPI,
// composition, one line per screen, and the channel tag.
void logEnvironment();

// One screen's line of the report; the three figures are written the way QString::arg writes a
// double (96, 1.25, 141.951).
QString screenReportLine(int width, int height, double logicalDpi, double physicalDpi, double pixelRatio);
