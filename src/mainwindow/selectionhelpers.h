#pragma once

#include "api/price.h"
#include "flow/purchaseflow.h" // isValidPhone
#include "platform/volumes.h"

#include <QString>
#include <QStringList>

#include <vector>

// The default save folder: "Tessara_Setup" on the fixed volume with the most free space, or in the
// system's fall-back user folder when no volume has any. The folder is not created here.
QString defaultSavePath();
// The same rule on given facts: without a volume, the first of the fall-back folders that exists,
// else the last of them.
QString defaultSavePathFor(const std::vector<platform::Volume> &volumes, const QStringList &fallbackFolders);

// The phone number remembered in phone.txt beside the program, trimmed; empty without the file.
QString loadRememberedPhone();
// Remembers the number for the next run; a file that cannot be written is only logged.
void saveRememberedPhone(const QString &phone);

// The save folder chosen in an earlier run, kept beside the phone number; empty when none was.
QString loadRememberedSaveFolder();
void saveRememberedSaveFolder(const QString &folder);

