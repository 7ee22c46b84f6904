// tessara-storefront: the demo storefront that the installation assistant buys from and downloads from.
#include "catalogue.h"
#include "demoarchive.h"
#include "guardedserver.h"
#include "store.h"
#include "storefront.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <cstdio>
#include <mutex>
#include <thread>

#include <sys/resource.h>

namespace {

// Set by SIGINT/SIGTERM; a signal handler can do nothing but raise a flag.
volatile std::sig_atomic_t stopRequested = 0;

// Handles SIGINT and SIGTERM alike, so the signal number goes unused. It must do no more than set
// the flag: printing, locking or stopServing() are not allowed in a signal handler. The flag is
// acted on elsewhere, by the check before serving starts and by the watcher thread in main().
extern "C" void requestStop(int)
{
    stopRequested = 1;
}

// Held for each line on stdout and stderr alike, since Storefront is given logLine as its log
// function and may call it while other threads print.
std::mutex outputMutex;

// Writes one line, adding the newline itself. Output meant for scripts, such as the order count,
// comes here directly and so carries no time.
void printLine(std::FILE *stream, const QString &line)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    // The text is passed as an argument to "%s", never as the format, so a percent sign in it is
    // printed as it stands. The converted bytes are a temporary that lives until the call ends.
    std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
    // Stdout is block-buffered when it goes to a pipe or file; without the flush, a script waiting
    // for the port chosen with --port 0 would not see the line in time.
    std::fflush(stream);
}

void logLine(const QString &line)
{
    printLine(stdout, QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz  ")) + line);
}

// Returns the process's exit status for an error, so that main() and prepare() can report and
// leave in one statement.
int fail(const QString &message)
{
    printLine(stderr, QStringLiteral("tessara-storefront: ") + message);
    return 1;
}

} // namespace

// Checks the options first, then opens the store, and then either runs one command for scripts and
// exits or goes on to serve. On the serving path the catalogue is loaded, the limits are fixed,
// the port is bound, and Storefront installs its routes before serve() blocks this thread. The
// store is declared before the server and the storefront, and so outlives both.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessara-storefront"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Demo storefront of the Tessara installation assistant: products, orders with simulated payment "
                       "and downloads, over plain HTTP."));
    parser.addHelpOption();
    // Defaults are given as text and come back from value() when an option is absent, so the
    // checks further down apply to them just as to what the user typed.
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to listen on."),
        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port to listen on; 0 picks a free one (printed at start)."), QStringLiteral("port"),
        QStringLiteral("8848"));
    const QCommandLineOption dataOption(QStringLiteral("data"),
        QStringLiteral("Data folder: database and download files."), QStringLiteral("folder"),
        QStringLiteral("storefront-data"));
    const QCommandLineOption databaseOption(QStringLiteral("database"),
        QStringLiteral("PostgreSQL database, shared by every instance that names it: a postgresql:// address or a "
                       "libpq key/value string (default: SQLite in the data folder). A password is better kept "
                       "in PGPASSWORD or ~/.pgpass than on the command line."),
        QStringLiteral("address"));
    const QCommandLineOption connectionsOption(QStringLiteral("connections"),
        QStringLiteral("PostgreSQL connections this instance keeps at most."), QStringLiteral("count"),
        QStringLiteral("16"));
    const QCommandLineOption catalogueOption(QStringLiteral("catalogue"),
        QStringLiteral("Catalogue file seeded into a new database (default: the built-in one)."),
        QStringLiteral("file"), QStringLiteral(":/catalogue.json"));
    const QCommandLineOption publicUrlOption(QStringLiteral("public-url"),
        QStringLiteral("Address clients reach this server at, used in QR codes and links "
                       "(default: http://host:port)."),
        QStringLiteral("url"));
    const QCommandLineOption frontOption(QStringLiteral("accel-redirect"),
        QStringLiteral("Behind nginx: answer a download with X-Accel-Redirect to this internal location followed by "
                       "the file name (\"/tessara-files/\"), and let nginx send the file."),
        QStringLiteral("location"));
    const QCommandLineOption threadsOption(QStringLiteral("threads"),
        QStringLiteral("Worker threads; each request being answered holds one."), QStringLiteral("count"),
        QStringLiteral("32"));
    const QCommandLineOption clientsOption(QStringLiteral("max-clients"),
        QStringLiteral("Client connections held at once; more are answered 503 and closed."), QStringLiteral("count"),
        QStringLiteral("2048"));
    const QCommandLineOption backlogOption(QStringLiteral("backlog"),
        QStringLiteral("Connections the system queues before they are accepted (at most net.core.somaxconn)."),
        QStringLiteral("count"), QStringLiteral("1024"));
    const QCommandLineOption linkGraceOption(QStringLiteral("link-grace"),
        QStringLiteral("With --accel-redirect: seconds a by-digest link that no download file is any more stays for "
                       "the answers already pointed at it."),
        QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption demoSizeOption(QStringLiteral("demo-size"),
        QStringLiteral("Size in KiB of the payload in each generated demo archive."), QStringLiteral("kib"),
        QStringLiteral("2048"));
    const QCommandLineOption throttleOption(QStringLiteral("throttle"),
        QStringLiteral("Send each download answer at most this many bytes per second, as a CDN that limits every "
                       "request (0: no limit)."),
        QStringLiteral("bytes_per_s"), QStringLiteral("0"));
    const QCommandLineOption markPaidOption(QStringLiteral("mark-paid"),
        QStringLiteral("Mark the order paid in the database and exit."), QStringLiteral("order"));
    const QCommandLineOption paybyOption(QStringLiteral("payby"),
        QStringLiteral("Payment method for --mark-paid: 1 WeChat, 2 Alipay."), QStringLiteral("type"),
        QStringLiteral("2"));
    const QCommandLineOption countOption(
        QStringLiteral("count-orders"), QStringLiteral("Print the number of orders in the database and exit."));
    const QCommandLineOption latestOption(QStringLiteral("latest-order"),
        QStringLiteral("Print the number of the newest order (empty when none) and exit."));
    parser.addOptions({hostOption, portOption, dataOption, databaseOption, connectionsOption, catalogueOption, publicUrlOption, frontOption, threadsOption,
        linkGraceOption, clientsOption, backlogOption, demoSizeOption, throttleOption, markPaidOption, paybyOption, countOption, latestOption});
    // Ends the process itself on --help or on an option it does not know; code after this sees
    // only a command line that parsed.
    parser.process(app);

    bool portOk = false;
    // A failed toInt() yields 0, which is a valid port here, so the flag is what tells "abc" from
    // a real 0.
    const int port = parser.value(portOption).toInt(&portOk);
    if (!portOk || port < 0 || port > 65535)
        return fail(QStringLiteral("--port must be a number from 0 to 65535"));
    bool threadsOk = false;
    const int threads = parser.value(threadsOption).toInt(&threadsOk);
    if (!threadsOk || threads < 1 || threads > 1024)
        return fail(QStringLiteral("--threads must be a number from 1 to 1024"));
    bool clientsOk = false;
    const int maxClients = parser.value(clientsOption).toInt(&clientsOk);
    if (!clientsOk || maxClients < 1 || maxClients > 100000)
        return fail(QStringLiteral("--max-clients must be a number from 1 to 100000"));
    bool backlogOk = false;
    const int backlog = parser.value(backlogOption).toInt(&backlogOk);
    if (!backlogOk || backlog < 1 || backlog > 65535)
        return fail(QStringLiteral("--backlog must be a number from 1 to 65535"));
    bool demoOk = false;
    const qint64 demoKiB = parser.value(demoSizeOption).toLongLong(&demoOk);
    if (!demoOk || demoKiB < 1 || demoKiB > 1024 * 1024)
        return fail(QStringLiteral("--demo-size must be a number of KiB from 1 to 1048576"));
    bool connectionsOk = false;
    const int connections = parser.value(connectionsOption).toInt(&connectionsOk);
    if (!connectionsOk || connections < 1 || connections > 256)
        return fail(QStringLiteral("--connections must be a number from 1 to 256"));
    const QString frontLocation = parser.value(frontOption);
    // Wants a slash at both ends and no empty segment: "/tessara-files/" and "/a/b/" match, while
    // "/", "/a" and "/a//b/" do not.
    static const QRegularExpression locationPattern(QStringLiteral("^/([A-Za-z0-9._~-]+/)+$"));
    // Tested only when the option is given, because its absence leaves the location empty, and
    // that means no front sends the downloads. Giving the option with an empty value is refused.
    if (parser.isSet(frontOption) && !locationPattern.match(frontLocation).hasMatch())
        return fail(QStringLiteral("--accel-redirect must be a path such as /tessara-files/"));
    bool graceOk = false;
    const int linkGrace = parser.value(linkGraceOption).toInt(&graceOk);
    if (!graceOk || linkGrace < 1 || linkGrace > 86400)
        return fail(QStringLiteral("--link-grace must be a number of seconds from 1 to 86400"));
    bool throttleOk = false;
    // As with the port, 0 has a meaning of its own (no limit), so a value that is not a number
    // must be caught by the flag.
    const qint64 throttle = parser.value(throttleOption).toLongLong(&throttleOk);
    if (!throttleOk || throttle < 0)
        return fail(QStringLiteral("--throttle must be a number of bytes per second, 0 for none"));
    // No flag is needed here: text that is not a number becomes 0, which the next check refuses.
    // The check runs even without --mark-paid, where the default of 2 passes.
    const int payby = parser.value(paybyOption).toInt();
    if (payby != 1 && payby != 2)
        return fail(QStringLiteral("--payby must be 1 or 2"));

    // Made absolute at once, so a relative folder is resolved against the directory the program
    // was started in.
    const QDir dataDir(QFileInfo(parser.value(dataOption)).absoluteFilePath());
    const QString downloadDir = dataDir.filePath(QStringLiteral("downloads"));
    // Creates the data folder along with its downloads folder. It has to come before Store::open,
    // because the SQLite file lies in the data folder and SQLite does not create missing folders.
    if (!dataDir.mkpath(QStringLiteral("downloads")))
        return fail(QStringLiteral("cannot create %1").arg(downloadDir));

    QString error;
    const std::unique_ptr<Store> opened = Store::open(
        parser.value(databaseOption), dataDir.filePath(QStringLiteral("storefront.db")), connections, &error);
    if (!opened)
        return fail(QStringLiteral("cannot open the database: %1").arg(error));
    Store &store = *opened;

    // Commands for scripts: they work beside a running server on the same data folder.
    if (parser.isSet(markPaidOption)) {
        const QString orderSn = parser.value(markPaidOption);
        // An order that was already paid counts as success, so a script can repeat the command and
        // still get exit status 0. A missing order or a failed update gives 1, with the message on
        // stderr.
        switch (store.markPaid(orderSn, payby, QDateTime::currentSecsSinceEpoch())) {
        case Store::MarkResult::Marked:
            printLine(stdout, QStringLiteral("order %1 marked paid").arg(orderSn));
            return 0;
        case Store::MarkResult::AlreadyPaid:
            printLine(stdout, QStringLiteral("order %1 was already paid").arg(orderSn));
            return 0;
        case Store::MarkResult::NotFound:
            return fail(QStringLiteral("no order %1").arg(orderSn));
        case Store::MarkResult::Failed:
            return fail(QStringLiteral("cannot update order %1").arg(orderSn));
        }
    }
    if (parser.isSet(countOption)) {
        const qint64 count = store.orderCount();
        // A negative count stands for a failed read; 0 is a valid answer and is printed.
        if (count < 0)
            return fail(QStringLiteral("cannot count the orders"));
        printLine(stdout, QString::number(count));
        return 0;
    }
    if (parser.isSet(latestOption)) {
        printLine(stdout, store.latestOrderSn());
        return 0;
    }

    QVector<Product> catalogue;
    // Comes after the script commands, so a catalogue that does not load cannot stop those. It
    // does stop the server, even when the database already has its products.
    if (!loadCatalogue(parser.value(catalogueOption), &catalogue, &error))
        return fail(error);

    // The catalogue in the database and the demo archives in the downloads folder, before anything is served.
    const auto prepare = [&]() -> int {
        bool seeded = false;
        if (!store.seedProducts(catalogue, &seeded, &error))
            return fail(QStringLiteral("cannot seed the products: %1").arg(error));
        if (seeded)
            logLine(QStringLiteral("catalogue of %1 products seeded from %2")
                        .arg(catalogue.size())
                        .arg(parser.value(catalogueOption)));

        // Read back from the store instead of using the loaded catalogue, because when nothing was
        // seeded the two may differ, and archives are needed for the products the database holds.
        const auto products = store.products();
        if (products.failed)
            return fail(QStringLiteral("cannot read the products"));
        for (const Product &product : products.value) {
            const QString path = QDir(downloadDir).filePath(product.file);
            // An archive already there is kept, so a changed --demo-size affects only files not
            // yet written. A product whose name isSafeFileName rejects gets no archive.
            if (QFileInfo::exists(path) || !isSafeFileName(product.file))
                continue;
            // KiB to bytes in 64 bits: the default 2048 gives 2097152, and the largest allowed
            // value, 1048576, gives 1073741824.
            if (!writeDemoArchive(path, product, demoKiB * 1024, &error))
                return fail(error);
            logLine(QStringLiteral("demo archive %1 written").arg(product.file));
        }
        // Zero means success, because the callers treat a nonzero result as the exit status to
        // return.
        return 0;
    };

    // Every client held is a descriptor: take what the system allows, and hold no more than fits in it.
    int clientLimit = maxClients;
    QString clientLimitNote;
    rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        // A process may raise its soft limit up to the hard one without privileges. The limit is
        // read again afterwards, so the sums below use what is really in force even if the raise
        // was refused.
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
        // Descriptors kept back from clients: one for each database connection and 64 more. With a
        // limit of 1024, 16 connections and 2048 clients wanted, spare is 80 and 2128 exceeds
        // 1024, so 944 clients are held.
        const rlim_t spare = 64 + static_cast<rlim_t>(connections);
        if (files.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(maxClients) + spare > files.rlim_cur) {
            // The comparison comes first because rlim_t is unsigned and the subtraction would wrap
            // around; when the limit does not even cover the spare, one client is still allowed.
            clientLimit = files.rlim_cur > spare ? static_cast<int>(files.rlim_cur - spare) : 1;
            clientLimitNote = QStringLiteral("holding at most %1 clients: the limit of open files is %2")
                                  .arg(clientLimit)
                                  .arg(static_cast<qulonglong>(files.rlim_cur));
        }
    }

    // With a fixed port the caller knows where to look, and nothing listens there before it can be served;
    // with --port 0 the port comes first, and a client that connects meanwhile waits in the backlog.
    if (port != 0) {
        if (const int failed = prepare())
            return failed;
    }

    GuardedServer::Limits limits;
    limits.workers = threads;
    // The figure fitted to the descriptor limit, not the raw --max-clients value.
    limits.maxConnections = clientLimit;
    limits.backlog = backlog;
    limits.bodyBytesPerSecond = throttle;
    // The largest form the assistant sends is a few hundred bytes.
    limits.maxBodyBytes = 64 * 1024;
    // The server keeps its limits in a const member, so they must all be set before this line.
    GuardedServer server(limits);
    // The HTTP library has a body limit of its own; it is given the same value, so a body the
    // front lets through is not then refused for its size by the library.
    server.set_payload_max_length(limits.maxBodyBytes);

    const std::string host = parser.value(hostOption).toStdString();
    // The two calls report differently: bind_to_any_port returns the port it got or a negative
    // number, bind_to_port only true or false. Both are reduced to the port in use, or a negative
    // number on failure.
    const int boundPort = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    if (boundPort < 0 || !server.applyBacklog())
        return fail(QStringLiteral("cannot listen on %1:%2").arg(parser.value(hostOption)).arg(port));

    QString publicUrl = parser.value(publicUrlOption);
    // Has to wait for the bind, since with --port 0 the real port is known only now.
    if (publicUrl.isEmpty())
        publicUrl = QStringLiteral("http://%1:%2").arg(parser.value(hostOption)).arg(boundPort);
    // Storefront receives the address without a trailing slash. A value made up of slashes alone
    // ends up empty and is refused below as invalid.
    while (publicUrl.endsWith(QLatin1Char('/')))
        publicUrl.chop(1);
    // Strict mode reports a malformed address as invalid, where the default mode would try to
    // repair it.
    const QUrl parsedPublicUrl(publicUrl, QUrl::StrictMode);
    if (!parsedPublicUrl.isValid()
        || (parsedPublicUrl.scheme() != QLatin1String("http") && parsedPublicUrl.scheme() != QLatin1String("https")))
        return fail(QStringLiteral("--public-url must be an http:// or https:// address"));

    // The last four values go in through a single arg() call, so a sequence like "%5" inside the
    // public address or the data path is not taken for a placeholder.
    logLine(QStringLiteral("listening on http://%1:%2 (public address %3, data %4, database %5%6)")
                .arg(parser.value(hostOption))
                .arg(boundPort)
                .arg(publicUrl, dataDir.absolutePath(), store.description(),
                    frontLocation.isEmpty() ? QString() : QStringLiteral(", downloads sent by the front from ") + frontLocation));
    if (!clientLimitNote.isEmpty())
        logLine(clientLimitNote);

    // Until here a signal ends the process at once. From here on it only raises the flag, so with
    // --port 0 a signal during prepare() takes effect once the archives are written.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    if (port == 0) {
        if (const int failed = prepare())
            return failed;
    }

    Storefront storefront(store, publicUrl, downloadDir, frontLocation, std::chrono::seconds(linkGrace), logLine);
    // The routes must be in place before serve(), because clients may already be waiting in the
    // backlog.
    storefront.install(server);

    if (stopRequested) {
        logLine(QStringLiteral("stopped"));
        return 0;
    }
    std::atomic<bool> serving{true};
    // Stands between the signal flag and stopServing(), which a handler must not call. It looks
    // every 50 ms and leaves its loop on a signal or when serving has ended, so that join() below
    // returns in both cases.
    std::thread watcher([&server, &serving] {
        while (serving && !stopRequested)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        server.stopServing();
    });

    const bool listened = server.serve();
    serving = false;
    // The watcher holds references to server and serving, so it must have ended before they are
    // destroyed; destroying a thread that was not joined would also terminate the program.
    watcher.join();
    logLine(stopRequested ? QStringLiteral("stopped") : QStringLiteral("server ended"));
    // Status 1 is left for a server that could not start when nobody had asked it to stop; a
    // requested stop gives 0 whatever serve() returned.
    return listened || stopRequested ? 0 : 1;
}
