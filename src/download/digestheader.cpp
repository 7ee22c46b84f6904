#include "download/digestheader.h"

#include <QList>

namespace {

constexpr int sha256Size = 32;

QByteArray decodedSha256(const QByteArray &base64)
{
    const auto result = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    return result && result.decoded.size() == sha256Size ? result.decoded : QByteArray();
}

// A dictionary of byte sequences: "sha-512=:...:, sha-256=:...:;param". Keys are lower case.
QByteArray fromReprDigest(const QByteArray &header)
{
    for (const QByteArray &member : header.split(',')) {
        const QByteArray item = member.trimmed();
        const int equals = item.indexOf('=');
        if (equals <= 0 || item.left(equals).trimmed() != "sha-256")
            continue;
        QByteArray value = item.mid(equals + 1).trimmed();
        const int parameters = value.indexOf(';');
        if (parameters >= 0)
            value = value.left(parameters).trimmed();
        if (value.size() < 2 || !value.startsWith(':') || !value.endsWith(':'))
            return {};
        return decodedSha256(value.mid(1, value.size() - 2));
    }
    return {};
}

// A list of "algorithm=value" pairs; algorithm names ignore case.
QByteArray fromDigest(const QByteArray &header)
{
    for (const QByteArray &member : header.split(',')) {
        const QByteArray item = member.trimmed();
        const int equals = item.indexOf('=');
        if (equals <= 0 || item.left(equals).trimmed().toLower() != "sha-256")
            continue;
        return decodedSha256(item.mid(equals + 1).trimmed());
    }
    return {};
}

} // namespace

QByteArray announcedSha256(const QByteArray &reprDigest, const QByteArray &digest)
{
    if (!reprDigest.isEmpty()) {
        const QByteArray sha = fromReprDigest(reprDigest);
        if (!sha.isEmpty())
            return sha;
    }
    return digest.isEmpty() ? QByteArray() : fromDigest(digest);
}
