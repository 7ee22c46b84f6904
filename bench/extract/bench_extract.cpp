// Extracts one generated archive with ExtractService, `unzip -q` and `bsdtar -xf`, each as its own
// process on the same disk, and prints the median wall times, the ratios and our peak memory; then
// the service with 1, 2, 4 and 8 workers, the time a cancel takes with every worker busy, the
// validation pass over 100,001 entries, and 100,000 tiny stored files with 8 workers beside bsdtar.
//   bench_extract [--size-mib N] [--runs N] [--dir FOLDER] [--archive FILE] [--tiny-only]
#include "extract/archivelisting.h"
#include "extract/extractservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

struct Random
{
    quint64 state = 0x9e3779b97f4a7c15ull;
    quint64 next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Mostly text-like (compresses about 3:1) with stretches of noise, as an installer's files are.
QByteArray mixedData(Random &random, int size)
{
    static const char *const words[] = {"setup ", "layout ", "font ", "page ", "render ", "style ",
                                        "document ", "export ", "0x3f7a ", "{\"id\":12} ", "\n"};
    QByteArray data;
    data.reserve(size);
    while (data.size() < size) {
        if (random.next() % 8 == 0) {
            for (int i = 0; i < 512 && data.size() < size; i += 8) {
                const quint64 noise = random.next();
                data.append(reinterpret_cast<const char *>(&noise), 8);
            }
        } else {
            for (int i = 0; i < 64; ++i)
                data.append(words[random.next() % (sizeof words / sizeof *words)]);
        }
    }
    data.truncate(size);
    return data;
}

bool buildArchive(const QString &path, qint64 totalBytes)
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    Random random;
    bool ok = true;
    const auto addFile = [&](const QByteArray &name, qint64 size) {
        zip_fileinfo info{};
        ok = ok && zipOpenNewFileInZip64(zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                         Z_DEFAULT_COMPRESSION, size >= 0xffffffffll) == ZIP_OK;
        for (qint64 left = size; ok && left > 0;) {
            const QByteArray chunk = mixedData(random, int(std::min<qint64>(left, 1 << 20)));
            ok = zipWriteInFileInZip(zip, chunk.constData(), unsigned(chunk.size())) == ZIP_OK;
            left -= chunk.size();
        }
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    };
    qint64 smallBytes = 0;
    for (int i = 0; i < 5000 && ok; ++i) {
        const qint64 size = 512 + qint64(random.next() % 40000);
        addFile(QStringLiteral("setup/res/%1/item%2.dat").arg(i % 50).arg(i).toUtf8(), size);
        smallBytes += size;
    }
    const qint64 largeEach = std::max<qint64>((totalBytes - smallBytes) / 4, 1);
    for (int i = 0; i < 4 && ok; ++i)
        addFile(QStringLiteral("setup/data%1.pak").arg(i).toUtf8(), largeEach);
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

quint64 uncompressedBytes(const QString &path, int *entries)
{
    const ArchiveListing listing = readArchiveListing(path);
    *entries = listing.entries.size();
    return listing.totalBytes;
}

bool buildManyEntries(const QString &path, int count)
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    bool ok = zip != nullptr;
    for (int i = 0; ok && i < count; ++i) {
        zip_fileinfo info{};
        ok = zipOpenNewFileInZip64(zip, "d/", &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0) == ZIP_OK
             && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zip && zipClose(zip, nullptr) == ZIP_OK && ok;
}

// 100,000 stored files of a few bytes each, 100 to a folder.
bool buildTinyEntries(const QString &path, int count)
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    bool ok = zip != nullptr;
    for (int i = 0; ok && i < count; ++i) {
        zip_fileinfo info{};
        const QByteArray name = QStringLiteral("tiny/d%1/f%2.txt").arg(i / 100).arg(i).toUtf8();
        const QByteArray data = QByteArray::number(i) + '\n';
        ok = zipOpenNewFileInZip64(zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0) == ZIP_OK
             && zipWriteInFileInZip(zip, data.constData(), unsigned(data.size())) == ZIP_OK
             && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zip && zipClose(zip, nullptr) == ZIP_OK && ok;
}

// The child side: one extraction through the service, then its peak resident memory.
int extractOnce(const QString &zipPath, const QString &destDir, int workers)
{
    ExtractService service;
    service.setWorkerCount(workers);
    QString reason;
    QObject::connect(&service, &ExtractService::finished, [&](bool, const QString &text) {
        reason = text;
        QCoreApplication::quit();
    });
    if (!service.start(zipPath, destDir))
        return 2;
    QCoreApplication::exec();
    QFile status(QStringLiteral("/proc/self/status"));
    QByteArray peak = "?";
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                peak = line.mid(6).simplified();
    }
    std::printf("peak %s\n", peak.constData());
    if (!reason.isEmpty())
        std::fprintf(stderr, "extraction failed: %s\n", reason.toUtf8().constData());
    return reason.isEmpty() ? 0 : 1;
}

double timedRun(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        return -1;
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (output)
        *output = process.readAllStandardOutput();
    return seconds;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Kibibytes from a "VmHWM" value such as "10240 kB".
qint64 kibibytes(const QByteArray &peak)
{
    return peak.split(' ').value(0).toLongLong();
}

// Milliseconds from cancel() to finished, cancelled `afterMs` into an extraction with every worker busy.
double cancelLatency(const QString &zipPath, const QString &destDir, int afterMs)
{
    ExtractService service;
    QElapsedTimer clock;
    double latency = -1;
    QObject::connect(&service, &ExtractService::finished, [&](bool, const QString &reason) {
        if (reason == QStringLiteral("解压已取消"))
            latency = double(clock.nsecsElapsed()) / 1e6;
        QCoreApplication::quit();
    });
    QTimer::singleShot(afterMs, &service, [&] {
        clock.start();
        service.cancel();
    });
    if (!service.start(zipPath, destDir))
        return -1;
    QCoreApplication::exec();
    QDir(destDir).removeRecursively();
    return latency;
}

// 100,000 tiny stored entries: the service with 8 workers and bsdtar, each as its own process,
// their median times, the ratio and the peak memory of each.
bool benchTinyEntries(const QString &workDir, int runs)
{
    const QString zipPath = QDir(workDir).filePath(QStringLiteral("tiny.zip"));
    if (!buildTinyEntries(zipPath, 100000))
        return false;
    const QString dest = QDir(workDir).filePath(QStringLiteral("tiny-out"));
    const QString self = QCoreApplication::applicationFilePath();
    const bool bsdtar = !QStandardPaths::findExecutable(QStringLiteral("bsdtar")).isEmpty();
    QVector<double> ours;
    QVector<double> theirs;
    qint64 ourPeak = 0;
    qint64 theirPeak = 0;
    for (int run = 0; run < runs; ++run) {
        for (const bool service : {true, false}) {
            if (!service && !bsdtar)
                continue;
            QDir(dest).removeRecursively();
            QDir().mkpath(dest);
            QProcess::execute(QStringLiteral("sync"), {});
            QByteArray output;
            if (service) {
                const double seconds =
                    timedRun(self, {QStringLiteral("--extract-once"), zipPath, dest, QStringLiteral("8")}, &output);
                if (seconds < 0)
                    return false;
                ours.append(seconds);
                if (output.startsWith("peak "))
                    ourPeak = std::max(ourPeak, kibibytes(output.mid(5).trimmed()));
                continue;
            }
            // bsdtar's own wall time and peak, from the kernel's account of the finished child.
            const QString script = QStringLiteral(
                "import resource, subprocess, sys, time\n"
                "start = time.monotonic()\n"
                "subprocess.run(['bsdtar', '-xf', sys.argv[1], '-C', sys.argv[2]], check=True)\n"
                "print(time.monotonic() - start, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n");
            if (timedRun(QStringLiteral("python3"), {QStringLiteral("-c"), script, zipPath, dest}, &output) < 0)
                return false;
            const QList<QByteArray> fields = output.simplified().split(' ');
            theirs.append(fields.value(0).toDouble());
            theirPeak = std::max(theirPeak, fields.value(1).toLongLong());
        }
    }
    QDir(dest).removeRecursively();
    std::printf("\n100,000 tiny stored entries (%lld KiB archive)\n\n| tool | median | ratio to `bsdtar -xf` | peak memory |\n"
                "|---|---|---|---|\n",
                QFileInfo(zipPath).size() >> 10);
    const double reference = median(theirs);
    std::printf("| ExtractService, 8 workers | %.2f s | %.2f | %.1f MiB |\n", median(ours),
                reference > 0 ? median(ours) / reference : 0.0, double(ourPeak) / 1024);
    if (!theirs.isEmpty())
        std::printf("| `bsdtar -xf` | %.2f s | 1.00 | %.1f MiB |\n", reference, double(theirPeak) / 1024);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() == 5 && app.arguments().at(1) == QLatin1String("--extract-once"))
        return extractOnce(app.arguments().at(2), app.arguments().at(3), app.arguments().at(4).toInt());

    QCommandLineParser parser;
    parser.addOption({QStringLiteral("size-mib"), QStringLiteral("Uncompressed size of the archive."),
                      QStringLiteral("N"), QStringLiteral("1024")});
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs per tool."), QStringLiteral("N"),
                      QStringLiteral("5")});
    parser.addOption({QStringLiteral("dir"), QStringLiteral("Work folder (same disk for all tools)."),
                      QStringLiteral("FOLDER"), QDir::tempPath()});
    parser.addOption({QStringLiteral("archive"), QStringLiteral("Archive to use; built there and kept when missing."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("tiny-only"), QStringLiteral("Only the archive of 100,000 tiny entries.")});
    parser.addHelpOption();
    parser.process(app);
    const qint64 sizeBytes = parser.value(QStringLiteral("size-mib")).toLongLong() << 20;
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());

    QTemporaryDir work(QDir(parser.value(QStringLiteral("dir"))).filePath(QStringLiteral("bench_extract-XXXXXX")));
    if (!work.isValid())
        return 1;
    if (parser.isSet(QStringLiteral("tiny-only")))
        return benchTinyEntries(work.path(), runs) ? 0 : 1;
    const QString zipPath = parser.isSet(QStringLiteral("archive"))
        ? QFileInfo(parser.value(QStringLiteral("archive"))).absoluteFilePath()
        : work.filePath(QStringLiteral("bench.zip"));
    QElapsedTimer clock;
    clock.start();
    if (!QFileInfo::exists(zipPath) && !buildArchive(zipPath, sizeBytes)) {
        std::fprintf(stderr, "cannot build the archive\n");
        return 1;
    }
    int entries = 0;
    const double mib = double(uncompressedBytes(zipPath, &entries)) / (1 << 20);
    std::printf("archive: %s, %d entries, %.0f MiB uncompressed, %lld MiB on disk, ready in %.1f s\n",
                qPrintable(zipPath), entries, mib, QFileInfo(zipPath).size() >> 20, double(clock.elapsed()) / 1000);

    struct Tool
    {
        QString name;
        QString program;
        std::function<QStringList(const QString &dest)> arguments;
        QVector<double> times;
        QByteArray peak;
    };
    const QString self = QCoreApplication::applicationFilePath();
    const auto serviceTool = [&](const QString &name, int workers) {
        return Tool{name, self,
                    [&zipPath, workers](const QString &dest) {
                        return QStringList{QStringLiteral("--extract-once"), zipPath, dest, QString::number(workers)};
                    },
                    {}, {}};
    };
    QVector<Tool> tools = {
        serviceTool(QStringLiteral("`ExtractService`"), 0),
        {QStringLiteral("`unzip -q`"), QStringLiteral("unzip"),
         [&](const QString &dest) { return QStringList{QStringLiteral("-q"), zipPath, QStringLiteral("-d"), dest}; },
         {}, {}},
        {QStringLiteral("`bsdtar -xf`"), QStringLiteral("bsdtar"),
         [&](const QString &dest) {
             return QStringList{QStringLiteral("-xf"), zipPath, QStringLiteral("-C"), dest};
         },
         {}, {}},
    };
    const int series = tools.size();
    for (const int workers : {1, 2, 4, 8})
        tools.append(serviceTool(QStringLiteral("%1 worker%2").arg(workers).arg(QLatin1String(workers == 1 ? "" : "s")), workers));
    for (int run = 0; run < runs; ++run) {
        for (Tool &tool : tools) {
            if (QStandardPaths::findExecutable(tool.program).isEmpty() && !QFileInfo(tool.program).isExecutable())
                continue;
            const QString dest = work.filePath(QStringLiteral("out"));
            QDir(dest).removeRecursively();
            QDir().mkpath(dest);
            QProcess::execute(QStringLiteral("sync"), {});
            QByteArray output;
            const double seconds = timedRun(tool.program, tool.arguments(dest), &output);
            if (seconds < 0)
                return 1;
            tool.times.append(seconds);
            if (output.startsWith("peak ") && kibibytes(output.mid(5).trimmed()) > kibibytes(tool.peak))
                tool.peak = output.mid(5).trimmed();
        }
    }
    QDir(work.filePath(QStringLiteral("out"))).removeRecursively();

    ExtractService automatic;
    std::printf("\n%d cores; ExtractService uses %d workers by default\n\n", QThread::idealThreadCount(),
                automatic.workerCount());
    const double ours = median(tools.first().times);
    std::printf("| tool | median | ratio ours/tool |\n|---|---|---|\n");
    for (int i = 0; i < series; ++i) {
        const Tool &tool = tools.at(i);
        if (tool.times.isEmpty()) {
            std::printf("| %s | not installed | |\n", qPrintable(tool.name));
            continue;
        }
        const double seconds = median(tool.times);
        std::printf("| %s | %.2f s | %.2f |\n", qPrintable(tool.name), seconds, ours / seconds);
    }
    std::printf("\nExtractService peak resident memory: %s\n", tools.first().peak.constData());

    const double bsdtar = median(tools.at(series - 1).times);
    std::printf("\n| workers | median | MiB/s | ratio to `bsdtar -xf` | peak memory |\n|---|---|---|---|---|\n");
    for (int i = series; i < tools.size(); ++i) {
        const Tool &tool = tools.at(i);
        const double seconds = median(tool.times);
        std::printf("| %s | %.2f s | %.0f | %.2f | %s |\n", qPrintable(tool.name), seconds, mib / seconds,
                    bsdtar > 0 ? seconds / bsdtar : 0.0, tool.peak.constData());
    }

    QVector<double> cancels;
    for (int run = 0; run < runs; ++run)
        cancels.append(cancelLatency(zipPath, work.filePath(QStringLiteral("cancelled")), 300));
    std::printf("\ncancel() 300 ms into an extraction to finished: median %.1f ms, worst %.1f ms\n", median(cancels),
                *std::max_element(cancels.cbegin(), cancels.cend()));

    // 100,001 entries: the worker reads every header and refuses the archive before writing anything.
    const QString manyPath = work.filePath(QStringLiteral("many.zip"));
    if (!buildManyEntries(manyPath, 100001))
        return 1;
    QVector<double> validation;
    ExtractService service;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer validationClock;
        validationClock.start();
        const QString reason = service.extractArchive(manyPath, work.filePath(QStringLiteral("many")));
        validation.append(double(validationClock.nsecsElapsed()) / 1e6);
        if (reason.isEmpty())
            return 1;
    }
    std::printf("validation pass over 100,001 entry headers: median %.0f ms\n", median(validation));
    return benchTinyEntries(work.path(), runs) ? 0 : 1;
}
