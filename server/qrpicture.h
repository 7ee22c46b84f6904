#pragma once

#include <QByteArray>
#include <QString>

// A QR code of the text as PNG bytes (black modules on white, quiet zone included); empty on failure.
QByteArray qrPng(const QString &text);
