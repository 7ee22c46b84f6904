// The real program on an X server of its own: its window is drawn on raster surfaces, so the
// toolkit's OpenGL integration (and with it the system's GL driver) is never loaded.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>

namespace {

constexpr int kRaster = 0;
constexpr int kOpenGlLoaded = 3;
constexpr int kNotRunOnX = 4;

// Inside the private X server: starts a copy of the program, waits until its render check shows
// that the window was drawn, then reads which libraries the process has mapped.
int childCheckMappedLibraries()
{
    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("app/tessara-assistant"));
    const QString runtime = folder.filePath(QStringLiteral("runtime"));
    if (!folder.isValid() || !QDir().mkpath(QFileInfo(program).absolutePath())
        || !QDir().mkpath(folder.filePath(QStringLiteral("home/Desktop"))) || !QDir().mkpath(runtime)
        || !QFile::copy(QStringLiteral(TESSARA_ASSISTANT_PATH), program))
        return 2;
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), folder.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("TMPDIR"), folder.path());
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    QProcess run;
    run.setProcessEnvironment(environment);
    run.start(program, {});
    if (!run.waitForStarted(30000))
        return 2;

    QFile log(QFileInfo(program).absolutePath() + QStringLiteral("/startup_log.txt"));
    QElapsedTimer waited;
    waited.start();
    bool drawn = false;
    while (!drawn && waited.elapsed() < 60000 && run.state() == QProcess::Running) {
        QThread::msleep(100);
        drawn = log.open(QIODevice::ReadOnly) && log.readAll().contains("render_check.png 已保存");
        log.close();
    }
    QFile maps(QStringLiteral("/proc/%1/maps").arg(run.processId()));
    const QByteArray mapped = drawn && maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
    run.terminate();
    if (!run.waitForFinished(10000)) {
        run.kill();
        run.waitForFinished(10000);
    }
    if (!mapped.contains("libQt5XcbQpa"))
        return kNotRunOnX;
    if (mapped.contains("xcbglintegrations")) {
        for (const QByteArray &line : mapped.split('\n'))
            if (line.contains("xcbglintegrations"))
                std::fprintf(stderr, "%s\n", line.constData());
        return kOpenGlLoaded;
    }
    return kRaster;
}

} // namespace

class RasterSurfacesTest : public QObject
{
    Q_OBJECT

private slots:
    void windowOnAnXServerLoadsNoOpenGlIntegration();
};

void RasterSurfacesTest::windowOnAnXServerLoadsNoOpenGlIntegration()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral(WITH_XVFB), {QCoreApplication::applicationFilePath(), QStringLiteral("--child")});
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), kRaster);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc >= 2 && qstrcmp(argv[1], "--child") == 0)
        return childCheckMappedLibraries();
    RasterSurfacesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_rastersurfaces.moc"
