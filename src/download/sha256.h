#pragma once

#include <QByteArray>

#include <memory>

// SHA-256 through the system's crypto library, which uses the processor's SHA instructions where
// there are any: several times the speed of the toolkit's own, so that checking a whole installer
// does not outlast its download.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(const char *data, qint64 size);
    // The 32 raw bytes; empty when the library failed.
    QByteArray result();

private:
    struct Context;
    std::unique_ptr<Context> context;
};
