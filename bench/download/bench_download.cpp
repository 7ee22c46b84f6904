// Downloads one large file from a local nginx with DownloadService and with curl, several times each
// in one run, and prints the median wall times, their ratio and this process's peak resident memory.
// A third client downloads the same file announced with Repr-Digest, so the service checks its
// SHA-256, and is compared with the slower of the plain download and sha256sum of the file.
//
// bench_download [size in MiB, default 1024] [timed runs each, default 7]; one untimed warm-up run of
// each client comes first, and every run starts after a sync.
//
// bench_download --fetch URL FOLDER [CONNECTIONS [PIECE_MIB [REQUEST_KIB]]]: one download with the
// service, as the emulated-link benchmark (link.sh) runs it beside curl and aria2; prints the wall
// seconds.

#include "download/downloadservice.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

QTextStream out(stdout);

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Peak resident set of this process in KiB, from the kernel's own record.
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Writes size bytes of pseudo-random data in 1 MiB pieces; returns their SHA-256.
QByteArray writeSource(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(20261220);
    for (qint64 written = 0; written < size; written += block.size()) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        const QByteArray piece = block.left(int(std::min<qint64>(block.size(), size - written)));
        if (file.write(piece) != piece.size())
            return {};
        hash.addData(piece);
    }
    return hash.result().toHex();
}

QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool waitForPort(quint16 port, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// nginx of the system's package, with a configuration of its own, serving root on 127.0.0.1:port.
bool startNginx(QProcess &nginx, const QString &prefix, const QString &root, quint16 port, const QByteArray &reprDigest)
{
    const QString executable = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    const QString program = executable.isEmpty()
                                ? QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                                                 {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                                : executable;
    if (program.isEmpty()) {
        out << "nginx not found; install it with tools/install-deps\n";
        return false;
    }
    QDir(prefix).mkpath(QStringLiteral("temp"));
    const QString temp = prefix + QStringLiteral("/temp");
    QFile config(prefix + QStringLiteral("/nginx.conf"));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream conf(&config);
    // One process, no daemon: it serves the files of this temporary folder and ends with the benchmark.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << prefix << "/nginx.pid;\nerror_log " << prefix << "/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
         << "  default_type application/octet-stream;\n"
         << "  client_body_temp_path " << temp << "/body;\n  proxy_temp_path " << temp << "/proxy;\n"
         << "  fastcgi_temp_path " << temp << "/fastcgi;\n  uwsgi_temp_path " << temp << "/uwsgi;\n"
         << "  scgi_temp_path " << temp << "/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root << ";\n"
         // The same file once more, announcing its SHA-256 as the storefront does.
         << "    location = /digest/file.bin {\n      alias " << root << "/file.bin;\n"
         << "      add_header Repr-Digest \"" << reprDigest << "\";\n    }\n  }\n}\n";
    conf.flush();
    config.close();
    nginx.setProcessChannelMode(QProcess::ForwardedChannels);
    nginx.start(program, {QStringLiteral("-p"), prefix, QStringLiteral("-c"), config.fileName()});
    if (!nginx.waitForStarted() || !waitForPort(port, 10000)) {
        out << "nginx did not start; see " << prefix << "/error.log\n";
        return false;
    }
    return true;
}

// Every timed run starts with no dirty pages of the runs before it, so no client pays for another's
// write-back to the disk.
void settleDisk()
{
    QProcess::execute(QStringLiteral("sync"), {});
}

// The planner's pace from LINK_SAMPLE_MS, for trying other intervals than the service's own.
void applySamplePace(DownloadService &service)
{
    if (qEnvironmentVariableIntValue("LINK_SAMPLE_MS") > 0)
        service.setSpeedSampleInterval(qEnvironmentVariableIntValue("LINK_SAMPLE_MS"));
}

// One transfer with the service; wall seconds, or a negative value on failure.
double runService(const QString &url, const QString &saveDir, QString *failure)
{
    settleDisk();
    DownloadService service(QStringLiteral("http://dl.tessara.test"));
    applySamplePace(service);
    QEventLoop loop;
    bool ok = false;
    QObject::connect(&service, &DownloadService::finished, &loop, [&](bool success, const QString &reason) {
        ok = success;
        *failure = reason;
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    service.start(url, saveDir, QString());
    if (service.isRunning())
        loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    return ok ? seconds : -1;
}

double runSha256sum(const QString &path, const QByteArray &expectedHex)
{
    settleDisk();
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("sha256sum"), {path});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    return process.readAllStandardOutput().startsWith(expectedHex) ? seconds : -1;
}

double runCurl(const QString &url, const QString &target)
{
    settleDisk();
    QElapsedTimer timer;
    timer.start();
    const int status = QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"),
                                                                  QStringLiteral("-o"), target, url});
    const double seconds = timer.nsecsElapsed() / 1e9;
    return status == 0 ? seconds : -1;
}

} // namespace

// One download with the given limits; 0 on success.
int fetchOnce(const QStringList &args)
{
    DownloadService service(QStringLiteral("http://dl.tessara.test"));
    if (args.size() > 4)
        service.setConnectionLimits(args[4].toInt(), args.size() > 5 ? args[5].toLongLong() * 1024 * 1024 : 4 * 1024 * 1024,
                                    args.size() > 6 ? args[6].toLongLong() * 1024 : 1024 * 1024);
    applySamplePace(service);
    QEventLoop loop;
    bool ok = false;
    QString reason;
    QObject::connect(&service, &DownloadService::finished, &loop, [&](bool success, const QString &why) {
        ok = success;
        reason = why;
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    service.start(args[2], args[3], QString());
    if (service.isRunning())
        loop.exec();
    if (!ok) {
        out << "failed: " << reason << "\n";
        return 1;
    }
    out << QString::number(timer.nsecsElapsed() / 1e9, 'f', 3) << "\n";
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == QLatin1String("--fetch"))
        return fetchOnce(args);
    const qint64 sizeMiB = args.size() > 1 ? args[1].toLongLong() : 1024;
    const int runs = args.size() > 2 ? args[2].toInt() : 7;
    if (sizeMiB <= 0 || runs <= 0) {
        out << "usage: bench_download [size in MiB] [runs]\n";
        return 2;
    }

    // Source and targets in one temporary folder, so both clients write to the same disk.
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    const QString root = work.filePath(QStringLiteral("www"));
    const QString ours = work.filePath(QStringLiteral("ours"));
    const QString curlDir = work.filePath(QStringLiteral("curl"));
    QDir().mkpath(root);
    QDir().mkpath(ours);
    QDir().mkpath(curlDir);
    out << "writing a " << sizeMiB << " MiB source file in " << work.path() << "\n";
    out.flush();
    const QByteArray sourceHash = writeSource(root + QStringLiteral("/file.bin"), sizeMiB * 1024 * 1024);
    if (sourceHash.isEmpty()) {
        out << "cannot write the source file\n";
        return 1;
    }

    const quint16 port = freeLoopbackPort();
    QProcess nginx;
    const QByteArray reprDigest = "sha-256=:" + QByteArray::fromHex(sourceHash).toBase64() + ':';
    if (port == 0 || !startNginx(nginx, work.filePath(QStringLiteral("nginx")), root, port, reprDigest))
        return 1;
    const QString url = QStringLiteral("http://127.0.0.1:%1/file.bin").arg(port);
    const QString digestUrl = QStringLiteral("http://127.0.0.1:%1/digest/file.bin").arg(port);
    const QString ourTarget = ours + QStringLiteral("/file.bin");
    const QString curlTarget = curlDir + QStringLiteral("/file.bin");

    QVector<double> ourTimes;
    QVector<double> curlTimes;
    QVector<double> digestTimes;
    QVector<double> sumTimes;
    bool verified = false;
    int status = 0;
    // Run 0 of each client warms nginx's page cache and is not counted.
    for (int i = -1; i < runs && status == 0; ++i) {
        // Alternate the order so neither client always finds a warmer page cache.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (i % 2 == 0)) {
                QString failure;
                const double seconds = runService(url, ours, &failure);
                if (seconds < 0) {
                    out << "DownloadService failed: " << failure << "\n";
                    status = 1;
                    break;
                }
                if (!verified) {
                    verified = true;
                    if (fileSha256(ourTarget) != sourceHash) {
                        out << "DownloadService delivered a different file\n";
                        status = 1;
                        break;
                    }
                }
                if (i >= 0)
                    ourTimes.append(seconds);
                QFile::remove(ourTarget);
            } else {
                const double seconds = runCurl(url, curlTarget);
                if (seconds < 0) {
                    out << "curl failed\n";
                    status = 1;
                    break;
                }
                if (i >= 0)
                    curlTimes.append(seconds);
                QFile::remove(curlTarget);
            }
        }
        // With the digest announced: the download checks the whole file before its final name.
        if (status == 0) {
            QString failure;
            const double seconds = runService(digestUrl, ours, &failure);
            const double sum = runSha256sum(root + QStringLiteral("/file.bin"), sourceHash);
            if (seconds < 0 || sum < 0) {
                out << (seconds < 0 ? QStringLiteral("DownloadService with Repr-Digest failed: ") + failure
                                    : QStringLiteral("sha256sum failed"))
                    << "\n";
                status = 1;
                break;
            }
            if (i >= 0) {
                digestTimes.append(seconds);
                sumTimes.append(sum);
            }
            QFile::remove(ourTarget);
        }
        if (i >= 0 && status == 0) {
            out << "run " << (i + 1) << ": DownloadService " << QString::number(ourTimes.value(i), 'f', 3)
                << " s, curl -o " << QString::number(curlTimes.value(i), 'f', 3) << " s, with Repr-Digest "
                << QString::number(digestTimes.value(i), 'f', 3) << " s, sha256sum "
                << QString::number(sumTimes.value(i), 'f', 3) << " s\n";
            out.flush();
        }
    }
    nginx.kill();
    nginx.waitForFinished();
    if (status != 0)
        return status;

    const double ourMedian = median(ourTimes);
    const double curlMedian = median(curlTimes);
    const double ratio = ourMedian / curlMedian;
    const double digestMedian = median(digestTimes);
    const double sumMedian = median(sumTimes);
    const double digestRatio = digestMedian / std::max(ourMedian, sumMedian);
    const double peakMiB = peakResidentKiB() / 1024.0;
    out << "file " << sizeMiB << " MiB from nginx on 127.0.0.1, " << runs << " runs each\n"
        << "median DownloadService: " << QString::number(ourMedian, 'f', 3) << " s ("
        << QString::number(sizeMiB / ourMedian, 'f', 0) << " MiB/s)\n"
        << "median curl -o:         " << QString::number(curlMedian, 'f', 3) << " s ("
        << QString::number(sizeMiB / curlMedian, 'f', 0) << " MiB/s)\n"
        << "median with Repr-Digest:" << QString::number(digestMedian, 'f', 3) << " s\n"
        << "median sha256sum:       " << QString::number(sumMedian, 'f', 3) << " s\n"
        << "ratio ours/curl:        " << QString::number(ratio, 'f', 2) << " (target <= 0.55: "
        << (ratio <= 0.55 ? "met" : "missed") << ")\n"
        << "digest/max(ours, sum):  " << QString::number(digestRatio, 'f', 2) << " (target <= 1.15: "
        << (digestRatio <= 1.15 ? "met" : "missed") << ")\n"
        << "peak resident memory:   " << QString::number(peakMiB, 'f', 1) << " MiB (target < 48: "
        << (peakMiB < 48 ? "met" : "missed") << ")\n";
    return 0;
}
