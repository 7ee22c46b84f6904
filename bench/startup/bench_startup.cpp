// Starts a bare Qt window of the assistant's size and the assistant itself, alternately, each on a
// private X server, and prints the median time from process start until the window is mapped, the
// peak resident memory, and the ratios ours/bare.
//   bench_startup [--runs 5] [--settle-ms 2000] [--raster-reference] [--assistant PROGRAM]
// One untimed warm-up run of each comes first. Each run starts from a copy of the program in a fresh
// folder, with HOME, XDG_RUNTIME_DIR and TMPDIR of its own and an empty desktop folder, so every
// assistant run is a first run: it writes its logs and creates its desktop shortcut.
#include "mapwatch.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The child side, run inside tools/with-xvfb: one measured start, printed as one line of figures.
int measureOnce(const QString &program, const QStringList &arguments, int settleMs)
{
    std::vector<std::string> command = {QFile::encodeName(program).toStdString()};
    for (const QString &argument : arguments)
        command.push_back(argument.toStdString());
    const MapFigures figures = measureStart(command, settleMs);
    if (!figures.failure.empty()) {
        std::fprintf(stderr, "bench_startup: %s: %s\n", qPrintable(program), figures.failure.c_str());
        return 1;
    }
    std::printf("%.3f %ld %ld %d %d\n", figures.mappedMs, figures.peakKiBAtMap, figures.peakKiBAtQuit,
                figures.windowWidth, figures.windowHeight);
    return 0;
}

// True when something accepts connections on the loopback port: the assistant would then load a
// product list and draw more than it does against an absent backend, and the runs would differ.
bool loopbackPortAnswers(quint16 port)
{
    const int socketDescriptor = socket(AF_INET, SOCK_STREAM, 0);
    if (socketDescriptor < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool answers = ::connect(socketDescriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(socketDescriptor);
    return answers;
}

// The ports of the build-time backend, which must be on 127.0.0.1 so that the check stays local.
bool backendPorts(const QString &host, QVector<quint16> *ports)
{
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    const QString name = colon < 0 ? host : host.left(colon);
    if (name != QLatin1String("127.0.0.1") && name != QLatin1String("localhost"))
        return false;
    if (colon < 0)
        *ports = {443, 80};
    else
        *ports = {quint16(host.mid(colon + 1).toUInt())};
    return true;
}

struct Subject
{
    QString name;
    QString program;
    QStringList arguments;
    QVector<double> mappedMs;
    QVector<double> peakMiBAtMap;
    QVector<double> peakMiB;
    QString windowSize;
};

// One run of one program in a folder of its own; false when it could not be measured.
bool runOnce(Subject &subject, int settleMs, bool record)
{
    QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("bench_startup-XXXXXX")));
    const QString copy = folder.filePath(QStringLiteral("app/") + QFileInfo(subject.program).fileName());
    const QString home = folder.filePath(QStringLiteral("home"));
    const QString runtime = folder.filePath(QStringLiteral("runtime"));
    const QString temporary = folder.filePath(QStringLiteral("tmp"));
    if (!folder.isValid() || !QDir().mkpath(QFileInfo(copy).absolutePath()) || !QDir().mkpath(home + QStringLiteral("/Desktop"))
        || !QDir().mkpath(runtime) || !QDir().mkpath(temporary) || !QFile::copy(subject.program, copy)
        || !QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        std::fprintf(stderr, "bench_startup: cannot prepare %s\n", qPrintable(folder.path()));
        return false;
    }

    // A plain environment: no toolkit or desktop settings of the caller's reach either program.
    QProcessEnvironment environment;
    const QProcessEnvironment caller = QProcessEnvironment::systemEnvironment();
    for (const QString &name : caller.keys()) {
        if (!name.startsWith(QLatin1String("QT_")) && !name.startsWith(QLatin1String("XDG_"))
            && name != QLatin1String("WAYLAND_DISPLAY") && name != QLatin1String("DBUS_SESSION_BUS_ADDRESS")
            && name != QLatin1String("DISPLAY") && name != QLatin1String("XAUTHORITY"))
            environment.insert(name, caller.value(name));
    }
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("TMPDIR"), temporary);

    QProcess measure;
    measure.setProcessEnvironment(environment);
    measure.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList measureArguments = QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("--measure"),
                                                     copy, QStringLiteral("--settle-ms"), QString::number(settleMs),
                                                     QStringLiteral("--")}
                                         + subject.arguments;
    measure.start(QStringLiteral(TESSARA_WITH_XVFB), measureArguments);
    if (!measure.waitForFinished(120000) || measure.exitStatus() != QProcess::NormalExit || measure.exitCode() != 0) {
        std::fprintf(stderr, "bench_startup: the run of %s failed\n", qPrintable(subject.name));
        return false;
    }
    const QList<QByteArray> words = measure.readAllStandardOutput().simplified().split(' ');
    if (words.size() != 5) {
        std::fprintf(stderr, "bench_startup: no figures from the run of %s\n", qPrintable(subject.name));
        return false;
    }
    // 920 x 660 times the toolkit's scale for the server's DPI: the same for both programs.
    subject.windowSize = QString::fromLatin1(words[3] + 'x' + words[4]);
    if (record) {
        subject.mappedMs.append(words[0].toDouble());
        subject.peakMiBAtMap.append(words[1].toDouble() / 1024);
        subject.peakMiB.append(words[2].toDouble() / 1024);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Start-up of the assistant against a bare Qt window."));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Timed runs of each program."),
                                        QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption settleOption(QStringLiteral("settle-ms"),
                                          QStringLiteral("How long each program runs on after its window is mapped "
                                                         "(the assistant's render check comes 1500 ms after it)."),
                                          QStringLiteral("MS"), QStringLiteral("2000"));
    const QCommandLineOption measureOption(QStringLiteral("measure"),
                                           QStringLiteral("One run on the X server of DISPLAY (used by the bench itself)."),
                                           QStringLiteral("PROGRAM"));
    const QCommandLineOption rasterOption(QStringLiteral("raster-reference"),
                                          QStringLiteral("Also measure the bare window with raster surfaces only "
                                                         "(Qt::AA_ForceRasterWidgets), so that no OpenGL is loaded."));
    const QCommandLineOption assistantOption(QStringLiteral("assistant"),
                                             QStringLiteral("Another build of the assistant to measure, to compare "
                                                            "two builds against the same reference."),
                                             QStringLiteral("PROGRAM"), QStringLiteral(TESSARA_ASSISTANT));
    parser.addOptions({runsOption, settleOption, measureOption, rasterOption, assistantOption});
    parser.addHelpOption();
    parser.process(app);
    const int settleMs = std::max(0, parser.value(settleOption).toInt());
    if (parser.isSet(measureOption))
        return measureOnce(parser.value(measureOption), parser.positionalArguments(), settleMs);
    const int runs = std::max(1, parser.value(runsOption).toInt());

    QVector<quint16> ports;
    if (!backendPorts(QStringLiteral(TESSARA_BACKEND_HOST), &ports)) {
        std::fprintf(stderr, "bench_startup: this build asks the backend %s; the bench needs one built for 127.0.0.1\n",
                     TESSARA_BACKEND_HOST);
        return 2;
    }
    const auto backendAnswers = [&ports] {
        for (const quint16 port : qAsConst(ports)) {
            if (loopbackPortAnswers(port)) {
                std::fprintf(stderr, "bench_startup: something listens on 127.0.0.1:%u, where the assistant looks for "
                                     "its backend; stop it (a storefront?), or run the bench in a network namespace "
                                     "of its own: unshare -n sh -c 'ip link set lo up && %s'\n",
                             port, qPrintable(QCoreApplication::applicationFilePath()));
                return true;
            }
        }
        return false;
    };

    QVector<Subject> subjects = {{QStringLiteral("bare window"), QStringLiteral(TESSARA_BARE_WINDOW), {}, {}, {}, {}, {}},
                                 {QStringLiteral("tessara-assistant"), parser.value(assistantOption), {}, {}, {}, {}, {}}};
    if (parser.isSet(rasterOption))
        subjects.append({QStringLiteral("bare raster-only"), QStringLiteral(TESSARA_BARE_WINDOW),
                         {QStringLiteral("--raster")}, {}, {}, {}, {}});
    std::printf("bench_startup: %d runs of each after one warm-up, alternating, each on a private X server; "
                "backend %s unanswered; each program quit %d ms after its map\n",
                runs, TESSARA_BACKEND_HOST, settleMs);
    std::fflush(stdout);
    for (int run = 0; run <= runs; ++run) {
        for (Subject &subject : subjects) {
            if (backendAnswers() || !runOnce(subject, settleMs, run > 0))
                return 1;
        }
    }

    for (const Subject &subject : qAsConst(subjects)) {
        std::printf("%-18s %s mapped after median %6.1f ms (min %6.1f, max %6.1f); peak RSS %6.1f MiB at the map, "
                    "%6.1f MiB at quit\n",
                    qPrintable(subject.name), qPrintable(subject.windowSize), median(subject.mappedMs),
                    *std::min_element(subject.mappedMs.begin(), subject.mappedMs.end()),
                    *std::max_element(subject.mappedMs.begin(), subject.mappedMs.end()),
                    median(subject.peakMiBAtMap), median(subject.peakMiB));
    }
    const Subject &ours = subjects[1];
    for (const Subject &reference : {subjects[0], subjects.value(2)}) {
        if (reference.mappedMs.isEmpty())
            continue;
        std::printf("ours/%s: time to map %.2f, peak RSS at the map %.2f, peak RSS at quit %.2f\n",
                    qPrintable(reference.name), median(ours.mappedMs) / median(reference.mappedMs),
                    median(ours.peakMiBAtMap) / median(reference.peakMiBAtMap),
                    median(ours.peakMiB) / median(reference.peakMiB));
    }
    return 0;
}
