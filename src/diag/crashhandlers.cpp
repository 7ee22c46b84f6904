#include "crashhandlers.h"
#include "logging.h"

#include "platform/crashfilter.h"


#include <exception>

void qtMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Debug, info and warning messages are discarded on purpose: nothing reaches the user.
    switch (type) {
    case QtFatalMsg:
        reportFatal(QStringLiteral("QtFatal"), message);
        break;
    case QtCriticalMsg:
        reportFatal(QStringLiteral("QtCritical"), message);
        break;
    default:
        break;
    }
}

void terminateHandler()
{
    QString message = QStringLiteral("未知异常");
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception &exception) {
            message = QString::fromLocal8Bit(exception.what());
        } catch (...) {
        }
    }
    reportFatal(QStringLiteral("UnhandledException"), message);
    std::abort();
}

void installCrashHandlers()
{
    qInstallMessageHandler(qtMessageHandler);
    std::set_terminate(terminateHandler);
    const QString errorLog = applicationDirectory() + QLatin1String("/error_log.txt");
    platform::installCrashFilter(errorLog.toUtf8().toStdString());
}
