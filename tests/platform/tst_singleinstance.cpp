// The single-instance claim and the activation request between two real processes.

#include "platform/singleinstance.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kClaimed = 10;
constexpr int kRefused = 11;
constexpr int kActivated = 20;
constexpr int kFoundNothing = 21;
const std::string kName = "TessaraSetupAssistant_SingleInstance";

int childMain(const QString &role)
{
    if (role == QLatin1String("claim"))
        return platform::claimSingleInstance(kName).first ? kClaimed : kRefused;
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
    void withoutARuntimeDirectoryTheLockLivesInAPrivateFolder();
    void lockThatIsNotThisUsersAloneIsRefused_data();
    void lockThatIsNotThisUsersAloneIsRefused();

private:
    int runChild(const QString &role, const QString &runtimeDir,
                 const QProcessEnvironment &base = QProcessEnvironment::systemEnvironment());

    std::unique_ptr<QTemporaryDir> runtimeDir;
};

void SingleInstanceTest::init()
{
    runtimeDir = std::make_unique<QTemporaryDir>();
    QVERIFY(runtimeDir->isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir->path()));
}

// With an empty runtimeDir the child runs without XDG_RUNTIME_DIR.
int SingleInstanceTest::runChild(const QString &role, const QString &dir, const QProcessEnvironment &base)
{
    QProcess child;
    QProcessEnvironment environment = base;
    if (dir.isEmpty())
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    else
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
    const platform::InstanceClaim claim = platform::claimSingleInstance(kName);
    QVERIFY(claim.first);
    QCOMPARE(claim.refusedLock, std::string());
    QCOMPARE(runChild(QStringLiteral("claim"), runtimeDir->path()), kRefused);
}

void SingleInstanceTest::claimIsReleasedWhenTheProcessEnds()
{
    QCOMPARE(runChild(QStringLiteral("claim"), runtimeDir->path()), kClaimed);
    QCOMPARE(runChild(QStringLiteral("claim"), runtimeDir->path()), kClaimed);
}

void SingleInstanceTest::eachRuntimeDirectoryHasItsOwnInstance()
{
    QVERIFY(platform::claimSingleInstance(kName).first);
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

namespace {

// Points the claim at a temporary folder of the test's, with no runtime directory, while it lives.
class NoRuntimeDirectory
{
public:
    explicit NoRuntimeDirectory(const QString &tempDir)
        : savedRuntime(qgetenv("XDG_RUNTIME_DIR")), savedTemp(qgetenv("TMPDIR")), hadTemp(qEnvironmentVariableIsSet("TMPDIR"))
    {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(tempDir));
    }
    ~NoRuntimeDirectory()
    {
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        if (hadTemp)
            qputenv("TMPDIR", savedTemp);
        else
            qunsetenv("TMPDIR");
    }
    Q_DISABLE_COPY(NoRuntimeDirectory)

private:
    QByteArray savedRuntime;
    QByteArray savedTemp;
    bool hadTemp;
};

QString privateFolderIn(const QString &tempDir)
{
    return tempDir + QStringLiteral("/%1-%2").arg(QString::fromStdString(kName)).arg(getuid());
}

constexpr uid_t kOtherUser = 65534; // nobody

} // namespace

void SingleInstanceTest::withoutARuntimeDirectoryTheLockLivesInAPrivateFolder()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temp.path());
    NoRuntimeDirectory scope(temp.path());

    const platform::InstanceClaim claim = platform::claimSingleInstance(kName);
    QVERIFY(claim.first);
    QCOMPARE(claim.refusedLock, std::string());
    QCOMPARE(runChild(QStringLiteral("claim"), QString(), environment), kRefused);

    const QString folder = privateFolderIn(temp.path());
    struct stat info {};
    QCOMPARE(lstat(QFile::encodeName(folder).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_uid, getuid());
    QCOMPARE(info.st_mode & 0777, 0700u);
    QVERIFY(QFile::exists(folder + QLatin1Char('/') + QString::fromStdString(kName) + QStringLiteral(".lock")));
}

void SingleInstanceTest::lockThatIsNotThisUsersAloneIsRefused_data()
{
    QTest::addColumn<QString>("plant");
    QTest::addColumn<bool>("needsRoot");
    QTest::newRow("a folder of another user where the private folder belongs") << QStringLiteral("foreign folder") << true;
    QTest::newRow("a private folder that others may write to") << QStringLiteral("open folder") << false;
    QTest::newRow("a symbolic link in place of the private folder") << QStringLiteral("linked folder") << false;
    QTest::newRow("a lock of another user in the runtime directory") << QStringLiteral("foreign lock") << true;
    QTest::newRow("a symbolic link in place of the lock") << QStringLiteral("linked lock") << false;
}

void SingleInstanceTest::lockThatIsNotThisUsersAloneIsRefused()
{
    QFETCH(QString, plant);
    QFETCH(bool, needsRoot);
    if (needsRoot && geteuid() != 0)
        QSKIP("making a file of another user needs root");

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString folder = privateFolderIn(temp.path());
    const QString lock = runtimeDir->filePath(QString::fromStdString(kName) + QStringLiteral(".lock"));
    const QString elsewhere = temp.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    QString planted;
    if (plant == QLatin1String("foreign folder") || plant == QLatin1String("open folder")) {
        planted = folder;
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        if (plant == QLatin1String("foreign folder"))
            QVERIFY(chown(QFile::encodeName(folder).constData(), kOtherUser, kOtherUser) == 0);
    } else if (plant == QLatin1String("linked folder")) {
        planted = folder;
        QVERIFY(QFile::link(elsewhere, folder));
    } else if (plant == QLatin1String("foreign lock")) {
        planted = lock;
        QFile file(lock);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(chown(QFile::encodeName(lock).constData(), kOtherUser, kOtherUser) == 0);
    } else {
        planted = lock;
        QVERIFY(QFile::link(elsewhere + QStringLiteral("/target"), lock));
    }

    std::unique_ptr<NoRuntimeDirectory> scope;
    if (planted == folder)
        scope = std::make_unique<NoRuntimeDirectory>(temp.path());
    const platform::InstanceClaim claim = platform::claimSingleInstance(kName);
    // The program goes on as the first instance and says why it holds no lock.
    QVERIFY(claim.first);
    QCOMPARE(QString::fromStdString(claim.refusedLock), planted);
    // What was found is left as it was: nothing created through it, nothing taken over.
    QVERIFY(QDir(elsewhere).isEmpty());
    struct stat info {};
    QCOMPARE(lstat(QFile::encodeName(planted).constData(), &info), 0);
    if (plant.startsWith(QLatin1String("foreign")))
        QCOMPARE(info.st_uid, kOtherUser);
    if (plant == QLatin1String("open folder"))
        QCOMPARE(info.st_mode & 0777, 0777u);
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
