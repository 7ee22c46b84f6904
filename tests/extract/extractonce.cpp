// One extraction through the service in a process of its own, for tests that kill it: a line
// "p" after every chunk written, then "ok" or the reason, and the exit code 0 on success.
#include "extract/extractservice.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: extractonce ZIP DEST WORKERS\n");
        return 2;
    }
    ExtractService service;
    service.setWorkerCount(arguments.at(3).toInt());
    // Reports come one at a time from the workers; each line leaves at once, so a kill lands after it.
    QObject::connect(&service, &ExtractService::progress, &service, [] {
        std::fputs("p\n", stdout);
        std::fflush(stdout);
    }, Qt::DirectConnection);
    QObject::connect(&service, &ExtractService::finished, &app, [](bool success, const QString &reason) {
        std::printf("%s\n", success ? "ok" : reason.toUtf8().constData());
        std::fflush(stdout);
        QCoreApplication::exit(success ? 0 : 1);
    });
    if (!service.start(arguments.at(1), arguments.at(2)))
        return 3;
    return app.exec();
}
