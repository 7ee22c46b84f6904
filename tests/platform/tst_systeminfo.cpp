// The Linux side of the system facts: memory from the kernel, bitness, and the compositing manager
// found on a real X server.

#include "platform/systeminfo.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <dlfcn.h>

namespace {

constexpr int kCompositorSeenOnlyWhileClaimed = 40;
constexpr int kChildFailed = 41;

// On a private X server: off at first, on while this child owns the compositing-manager
// selection, as a compositor would.
int childClaimCompositorSelection()
{
    void *library = dlopen("libX11.so.6", RTLD_LAZY);
    if (!library)
        return kChildFailed;
    using Display = void;
    const auto openDisplay = reinterpret_cast<Display *(*)(const char *)>(dlsym(library, "XOpenDisplay"));
    const auto defaultScreen = reinterpret_cast<int (*)(Display *)>(dlsym(library, "XDefaultScreen"));
    const auto rootWindow = reinterpret_cast<unsigned long (*)(Display *, int)>(dlsym(library, "XRootWindow"));
    const auto createWindow = reinterpret_cast<unsigned long (*)(Display *, unsigned long, int, int, unsigned,
                                                                 unsigned, unsigned, unsigned long, unsigned long)>(
        dlsym(library, "XCreateSimpleWindow"));
    const auto internAtom = reinterpret_cast<unsigned long (*)(Display *, const char *, int)>(
        dlsym(library, "XInternAtom"));
    const auto setOwner = reinterpret_cast<int (*)(Display *, unsigned long, unsigned long, unsigned long)>(
        dlsym(library, "XSetSelectionOwner"));
    const auto sync = reinterpret_cast<int (*)(Display *, int)>(dlsym(library, "XSync"));
    const auto closeDisplay = reinterpret_cast<int (*)(Display *)>(dlsym(library, "XCloseDisplay"));
    if (!openDisplay || !defaultScreen || !rootWindow || !createWindow || !internAtom || !setOwner || !sync
        || !closeDisplay)
        return kChildFailed;
    Display *display = openDisplay(nullptr);
    if (!display)
        return kChildFailed;
    if (platform::desktopCompositionEnabled())
        return kChildFailed;
    const int screen = defaultScreen(display);
    const unsigned long window = createWindow(display, rootWindow(display, screen), 0, 0, 1, 1, 0, 0, 0);
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(screen);
    setOwner(display, internAtom(display, selection.constData(), 0), window, 0);
    sync(display, 0);
    const bool seen = platform::desktopCompositionEnabled();
    // Closed, not left to the exit: a leak checker would otherwise turn the exit status into its own.
    closeDisplay(display);
    return seen ? kCompositorSeenOnlyWhileClaimed : kChildFailed;
}

} // namespace

class SystemInfoTest : public QObject
{
    Q_OBJECT

private slots:
    void memoryIsTheKernelsTotal();
    void sixtyFourBitBuildAnswersByItself();
    void thereIsNoWindowsBuildHere();
    void screenFactsAreLeftToTheToolkit();
    void waylandSessionCountsAsComposited();
    void noDisplayMeansNoComposition();
    void compositorOnXIsFoundByItsSelection();
};

void SystemInfoTest::memoryIsTheKernelsTotal()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    QVERIFY(meminfo.open(QIODevice::ReadOnly));
    const QRegularExpression total(QStringLiteral("^MemTotal:\\s+(\\d+) kB$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = total.match(QString::fromLatin1(meminfo.readAll()));
    QVERIFY(match.hasMatch());
    QCOMPARE(platform::totalPhysicalMemoryBytes(), match.captured(1).toULongLong() * 1024);
}

void SystemInfoTest::sixtyFourBitBuildAnswersByItself()
{
    QCOMPARE(platform::is64BitOperatingSystem(), sizeof(void *) == 8 || QSysInfo::currentCpuArchitecture().contains(QLatin1String("64")));
    QVERIFY(!platform::runsUnderWow64());
}

void SystemInfoTest::thereIsNoWindowsBuildHere()
{
    QVERIFY(platform::windowsCurrentBuildText().empty());
}

void SystemInfoTest::screenFactsAreLeftToTheToolkit()
{
    QVERIFY(!platform::screenBitsPerPixel().has_value());
    QVERIFY(!platform::screenLogicalDpiX().has_value());
}

void SystemInfoTest::waylandSessionCountsAsComposited()
{
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    const bool composited = platform::desktopCompositionEnabled();
    qunsetenv("WAYLAND_DISPLAY");
    QVERIFY(composited);
}

void SystemInfoTest::noDisplayMeansNoComposition()
{
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
    const bool composited = platform::desktopCompositionEnabled();
    qputenv("DISPLAY", "unix:/nonexistent/socket");
    const bool unreachable = platform::desktopCompositionEnabled();
    if (display.isEmpty())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", display);
    QVERIFY(!composited);
    QVERIFY(!unreachable);
}

void SystemInfoTest::compositorOnXIsFoundByItsSelection()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(WITH_XVFB), {QCoreApplication::applicationFilePath(), QStringLiteral("--child"),
                                            QStringLiteral("compositor")});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), kCompositorSeenOnlyWhileClaimed);
}

int main(int argc, char *argv[])
{
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0 && qstrcmp(argv[2], "compositor") == 0)
        return childClaimCompositorSelection();
    QCoreApplication app(argc, argv);
    SystemInfoTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_systeminfo.moc"
