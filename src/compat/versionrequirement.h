#pragma once

#include "compat/systemprobe.h"

#include <QString>
#include <QStringList>
#include <QVector>

// The system requirements of one version of the application, by the version's year.
struct VersionRequirement
{
    int year = 0;
    int minBuild = 0;    // lowest Windows build; 0: no limit
    int minMemoryMB = 0; // 0: no limit
    bool requires64Bit = false;
    QString requirementText; // shown to the user; the disk space in it is not checked
};

// The built-in row of this year, or null. Rows live for the whole run.
const VersionRequirement *requirementForYear(int year);

// The year a product name stands for: its first (19|20)dd, else 2012 for the two old product
// lines, else 0.
int versionYearOf(const QString &productName);

// Why the machine falls short of the requirement, in the order build, memory, bitness; empty when
// it meets it. Facts of 0 (unknown) pass their check. Without facts, the machine is probed now.
QStringList incompatibilityReasons(const VersionRequirement &requirement, const MachineFacts &machine);
QStringList incompatibilityReasons(const VersionRequirement &requirement);

// A product without a requirement row is never compatible.
bool isCompatible(const VersionRequirement *requirement, const MachineFacts &machine);
bool isCompatible(const VersionRequirement *requirement);

// The product to recommend among the rows (or nulls) of a list: the compatible one with the latest
// year, the first on ties; with none compatible the first 2018 one; otherwise 0.
int recommendedProductIndex(const QVector<const VersionRequirement *> &requirements, const MachineFacts &machine);
int recommendedProductIndex(const QVector<const VersionRequirement *> &requirements);

// The package size in megabytes named in a text ("约 3.6 G" gives 3686.4); 0 when there is none.
double packageSizeMegabytes(const QString &sizeText);
