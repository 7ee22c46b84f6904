#include "singleinstance.h"

#include "platform/singleinstance.h"

#include <QApplication>
#include <QObject>
#include <QWidget>

#include <memory>

namespace {

constexpr char kInstanceName[] = "TessaraSetupAssistant_SingleInstance";
constexpr char kWindowTitle[] = "Orvane Tessara 安装助手";

// Restores and raises the main window when a later instance asks for it. A child of the
// application object, so the request server stops before the application goes away.
class ActivationRelay : public QObject
{
public:
    explicit ActivationRelay(QObject *parent)
        : QObject(parent)
    {
        server = platform::serveActivationRequests(kInstanceName, [this] {
            QMetaObject::invokeMethod(this, &ActivationRelay::raiseMainWindow, Qt::QueuedConnection);
        });
    }

private:
    static void raiseMainWindow()
    {
        const QString title = QString::fromUtf8(kWindowTitle);
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->windowTitle() != title || !window->isVisible())
                continue;
            window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            window->raise();
            window->activateWindow();
            return;
        }
    }

    std::unique_ptr<platform::ActivationServer> server;
};

} // namespace

bool checkSingleInstance(QString *refusedLockLine)
{
    const platform::InstanceClaim claim = platform::claimSingleInstance(kInstanceName);
    if (claim.first) {
        if (refusedLockLine && !claim.refusedLock.empty())
            *refusedLockLine = QStringLiteral("单实例锁不属于当前用户，已忽略：")
                               + QString::fromStdString(claim.refusedLock);
        new ActivationRelay(QCoreApplication::instance());
        return true;
    }
    platform::activateRunningInstance(kInstanceName, kWindowTitle);
    return false;
}
