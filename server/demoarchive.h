#pragma once

#include "store.h"

#include <QString>

// Writes a real zip with a few files standing in for the product's installer: a read-me, a
// setup note with a Chinese name (UTF-8 flagged) and a payload of payloadBytes pseudo-random bytes.
// The archive appears under its final name only once complete.
bool writeDemoArchive(const QString &path, const Product &product, qint64 payloadBytes, QString *error);
