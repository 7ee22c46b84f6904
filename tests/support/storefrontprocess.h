#pragma once

#include "rawconnection.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>

// The storefront program on a free port of 127.0.0.1 with a data folder of the test's. With
// TESSARA_STOREFRONT_FRONT set, that program is started instead: one that takes the same arguments and
// puts a front before storefront instances (tests/server/nginx-front.sh), so a test written against one
// storefront runs unchanged through a deployment's front.
class StorefrontProcess
{
public:
    explicit StorefrontProcess(const QString &program)
        : program(qEnvironmentVariableIsEmpty("TESSARA_STOREFRONT_FRONT") ? program
                                                                            : qEnvironmentVariable("TESSARA_STOREFRONT_FRONT"))
    {
    }

    bool start(const QString &dataDir, const QStringList &extraArguments = {})
    {
        output.clear();
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                                           dataDir} + extraArguments);
        if (!process.waitForStarted(10000))
            return false;
        static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(200);
            output += process.readAllStandardOutput();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
            if (match.hasMatch()) {
                port = match.captured(1).toInt();
                return waitUntilServing(30000 - clock.elapsed());
            }
        }
        return false;
    }

    // Asks the program to stop as a service manager would; true when it ended cleanly.
    bool stop(const QString &signalName = QStringLiteral("TERM"))
    {
        if (process.state() != QProcess::Running)
            return false;
        QProcess::execute(QStringLiteral("kill"),
                          {QStringLiteral("-") + signalName, QString::number(process.processId())});
        const bool ended = process.waitForFinished(15000);
        output += process.readAllStandardOutput();
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    // The port is printed first; the first answer comes once the catalogue and the demo archives are in place,
    // and what the program printed before it is then in `output`.
    bool waitUntilServing(qint64 ms)
    {
        RawConnection connection(port);
        if (!connection.send("GET /service HTTP/1.0\r\n\r\n")
            || !connection.readAll(static_cast<int>(std::max<qint64>(ms, 1000))).startsWith("HTTP/1."))
            return false;
        while (process.waitForReadyRead(100))
            output += process.readAllStandardOutput();
        output += process.readAllStandardOutput();
        return true;
    }

    QProcess process;
    QByteArray output;
    int port = 0;

private:
    QString program;
};
