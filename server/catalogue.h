#pragma once

#include "store.h"

#include <QString>
#include <QVector>

// Reads the catalogue file (JSON: {"products": [{id, name, version, brief, price, file}, ...]}).
// A file that breaks a rule is refused whole, with the reason in *error.
bool loadCatalogue(const QString &path, QVector<Product> *products, QString *error);

// Download file names: one path component of plain characters, so no name can leave the folder.
bool isSafeFileName(const QString &name);
