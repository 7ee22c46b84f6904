// SHA-256 of the download service's digest class (Sha256) over data in memory, the way a resumed
// download re-reads its kept part: 1 MiB blocks.
//
// bench_digest [--windows PROGRAM.exe] [MiB, default 1024]
//   runs this build, the Windows build of this same program under wine when given, and `openssl speed`
//   for SHA-256 on 1 MiB blocks, each timed inside its own process (wine's start-up is not counted),
//   and prints the three speeds and their ratios.
// bench_digest --hash MiB: one measurement, printed as "MiB/s HEX-DIGEST" (what the first form runs).

#include "download/sha256.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace {

QTextStream out(stdout);

int hashOnce(int mebibytes)
{
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 2654435761u) >> 24);
    Sha256 digest;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < mebibytes; ++i)
        digest.addData(block.constData(), block.size());
    const QByteArray result = digest.result();
    const qint64 nanoseconds = timer.nsecsElapsed();
    if (result.size() != 32) {
        out << "the digest failed\n";
        return 1;
    }
    out << QString::number(mebibytes * 1e9 / double(nanoseconds), 'f', 0) << ' ' << result.toHex() << '\n';
    return 0;
}

// The speed a child printed on its last line, or a negative number with its output shown.
double measured(const QString &program, const QStringList &arguments, const QRegularExpression &pattern,
                double scale)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, arguments);
    if (!child.waitForFinished(600000) || child.exitCode() != 0) {
        out << program << " failed: " << child.readAll() << '\n';
        return -1;
    }
    const QString text = QString::fromLocal8Bit(child.readAll());
    QRegularExpressionMatch match;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch candidate = pattern.match(line.trimmed());
        if (candidate.hasMatch())
            match = candidate;
    }
    if (!match.hasMatch()) {
        out << program << " printed no speed: " << text << '\n';
        return -1;
    }
    return match.captured(1).toDouble() * scale;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    if (arguments.value(0) == QLatin1String("--hash"))
        return hashOnce(arguments.value(1, QStringLiteral("1024")).toInt());

    QString windows;
    if (arguments.value(0) == QLatin1String("--windows")) {
        windows = arguments.value(1);
        arguments = arguments.mid(2);
    }
    const QString mebibytes = arguments.value(0, QStringLiteral("1024"));
    const QRegularExpression ownLine(QStringLiteral("^([0-9.]+) [0-9a-f]{64}$"));

    const double native = measured(application.applicationFilePath(), {QStringLiteral("--hash"), mebibytes},
                                  ownLine, 1);
    out << "this build (Sha256):          " << native << " MiB/s\n";
    double onWindows = -1;
    if (!windows.isEmpty()) {
        onWindows = measured(QStringLiteral("wine"), {windows, QStringLiteral("--hash"), mebibytes}, ownLine, 1);
        out << "Windows build under wine:     " << onWindows << " MiB/s\n";
    }
    // The last column of `openssl speed` is the 1 MiB block, in thousands of bytes per second.
    const double openssl = measured(QStringLiteral("openssl"),
                                    {QStringLiteral("speed"), QStringLiteral("-evp"), QStringLiteral("sha256"),
                                     QStringLiteral("-bytes"), QStringLiteral("1048576"),
                                     QStringLiteral("-seconds"), QStringLiteral("3")},
                                    QRegularExpression(QStringLiteral("^sha256\\s+([0-9.]+)k$")),
                                    1000.0 / (1 << 20));
    out << "openssl speed -evp sha256:    " << QString::number(openssl, 'f', 0) << " MiB/s\n";
    if (native > 0 && openssl > 0)
        out << "this build / openssl:         " << QString::number(native / openssl, 'f', 2) << '\n';
    if (onWindows > 0 && native > 0)
        out << "Windows build / this build:   " << QString::number(onWindows / native, 'f', 2) << '\n';
    return native > 0 && openssl > 0 && (windows.isEmpty() || onWindows > 0) ? 0 : 1;
}
