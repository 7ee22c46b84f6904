// The single-instance claim and the activation request between two real processes.

#include "platform/singleinstance.h"

#include <QAtomicInt>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kClaimed = 10;
constexpr int kRefused = 11;
constexpr int kActivated = 20;
constexpr int kFoundNothing = 21;
const std::string kName = "TessaraSetupAssistant_SingleInstance";

int childMain(const QString &role)
{
    if (role == QLatin1String("claim"))
        return platform::claimSingleInstance(kName) ? kClaimed : kRefused;
    if (role == QLatin1String("activate"))
        return platform::activateRunningInstance(kName, "Orvane Tessara 安装助手") ? kActivated : kFoundNothing;
    return 1;
}

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void secondClaimIsRefusedWhileTheFirstHoldsIt();
    void claimIsReleasedWhenTheProcessEnds();
    void eachRuntimeDirectoryHasItsOwnInstance();
    void activationRequestReachesTheFirstInstance();
    void activationWithoutARunningServerFindsNothing();
    void serverReplacesAStaleSocketAndRemovesItsOwn();

private:
    int runChild(const QString &role, const QString &runtimeDir);

    std::unique_ptr<QTemporaryDir> runtimeDir;
};

void SingleInstanceTest::init()
{
    runtimeDir = std::make_unique<QTemporaryDir>();
    QVERIFY(runtimeDir->isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir->path()));
}

int SingleInstanceTest::runChild(const QString &role, const QString &dir)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), role});
    if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit)
        return -1;
    return child.exitCode();
}

void SingleInstanceTest::secondClaimIsRefusedWhileTheFirstHoldsIt()
{
    // This test process stays the first instance for the rest of its run, so each case has its own directory.
    QVERIFY(platform::claimSingleInstance(kName));
    QCOMPARE(runChild(QStringLiteral("claim"), runtimeDir->path()), kRefused);
}

void SingleInstanceTest::claimIsReleasedWhenTheProcessEnds()
{
    QCOMPARE(runChild(QStringLiteral("claim"), runtimeDir->path()), kClaimed);
    QCOMPARE(runChild(QStringLiteral("claim"), runtimeDir->path()), kClaimed);
}

void SingleInstanceTest::eachRuntimeDirectoryHasItsOwnInstance()
{
    QVERIFY(platform::claimSingleInstance(kName));
    QTemporaryDir otherUser;
    QCOMPARE(runChild(QStringLiteral("claim"), otherUser.path()), kClaimed);
}

void SingleInstanceTest::activationRequestReachesTheFirstInstance()
{
    QAtomicInt requests = 0;
    auto server = platform::serveActivationRequests(kName, [&requests] { requests.ref(); });
    QVERIFY(server);
    QCOMPARE(runChild(QStringLiteral("activate"), runtimeDir->path()), kActivated);
    QCOMPARE(runChild(QStringLiteral("activate"), runtimeDir->path()), kActivated);
    QCOMPARE(requests.loadAcquire(), 2);
}

void SingleInstanceTest::activationWithoutARunningServerFindsNothing()
{
    QCOMPARE(runChild(QStringLiteral("activate"), runtimeDir->path()), kFoundNothing);
}

void SingleInstanceTest::serverReplacesAStaleSocketAndRemovesItsOwn()
{
    const QString socketPath = runtimeDir->filePath(QString::fromStdString(kName) + QLatin1String(".sock"));
    QFile stale(socketPath);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();

    QAtomicInt requests = 0;
    auto server = platform::serveActivationRequests(kName, [&requests] { requests.ref(); });
    QVERIFY(server);
    QCOMPARE(runChild(QStringLiteral("activate"), runtimeDir->path()), kActivated);
    server.reset();
    QVERIFY(!QFile::exists(socketPath));
    QCOMPARE(runChild(QStringLiteral("activate"), runtimeDir->path()), kFoundNothing);
    QCOMPARE(requests.loadAcquire(), 1);
}

int main(int argc, char *argv[])
{
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0)
        return childMain(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
