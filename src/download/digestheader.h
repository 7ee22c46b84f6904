#pragma once

#include <QByteArray>

// The SHA-256 that an answer says its whole file has: "Repr-Digest: sha-256=:<base64>:" (RFC 9530),
// else the older "Digest: SHA-256=<base64>" (RFC 3230). The 32 raw bytes, or empty when neither
// header names a well-formed SHA-256.
QByteArray announcedSha256(const QByteArray &reprDigest, const QByteArray &digest);
