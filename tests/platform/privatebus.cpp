/*
 * Starts a private dbus-daemon for a test and answers one method on it from a worker thread.
 * PrivateBus::start writes bus.conf, launches the daemon and keeps the address it prints;
 * FakeBusService::start takes that address, opens a connection, claims the name and then launches
 * serve(). The worker pops messages and hands matching calls to the Answer, which sends its result
 * through reply(). stop() has to join the worker before it closes the connection, because both
 * threads use that pointer without a lock.
 */
#include "privatebus.h"

#include <QDir>
#include <QFile>
#include <QtTest>

PrivateBus::~PrivateBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
}

bool PrivateBus::start(const QString &folder)
{
    // The fakes answer on threads of their own.
    dbus_threads_init_default();
    QFile config(QDir(folder).filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:dir=" + QFile::encodeName(folder) + "</listen>"
                 "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    config.close();
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                   QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted()) {
        qWarning("dbus-daemon could not be started");
        return false;
    }
    // The address arrives as a line on standard output (--print-address=1). qWaitFor keeps the
    // event loop running meanwhile, so QProcess can take the output in.
    if (!QTest::qWaitFor([this] { return m_daemon.canReadLine(); }, 20000)) {
        qWarning("dbus-daemon did not tell its address");
        return false;
    }
    m_address = m_daemon.readLine().trimmed();
    return !m_address.isEmpty();
}

bool FakeBusService::start(const QByteArray &busAddress, const char *name, const char *interface, const char *method,
                           Answer answer)
{
    DBusError error;
    dbus_error_init(&error);
    // A private connection may be closed by its owner, as stop() does; libdbus forbids that for a
    // shared one.
    m_connection = dbus_connection_open_private(busAddress.constData(), &error);
    if (!m_connection || !dbus_bus_register(m_connection, &error)) {
        qWarning("bus: %s", error.message);
        dbus_error_free(&error);
        return false;
    }
    const int owned = dbus_bus_request_name(m_connection, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    if (dbus_error_is_set(&error))
        qWarning("name: %s", error.message);
    dbus_error_free(&error);
    if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
        return false;
    m_interface = interface;
    m_method = method;
    m_answer = std::move(answer);
    // Launched last: serve() reads the connection, both names and the answer without a lock, so
    // they must be set before the thread exists.
    m_worker = std::thread([this] { serve(); });
    return true;
}

void FakeBusService::stop()
{
    m_stopping = true;
    if (m_worker.joinable())
        m_worker.join();
    if (m_connection) {
        dbus_connection_close(m_connection);
        dbus_connection_unref(m_connection);
        m_connection = nullptr;
    }
}

void FakeBusService::reply(DBusMessage *reply)
{
    dbus_connection_send(m_connection, reply, nullptr);
    dbus_connection_flush(m_connection);
    dbus_message_unref(reply);
}

void FakeBusService::serve()
{
    // The 50 ms limit bounds how long a quiet bus can keep the worker from seeing m_stopping.
    while (!m_stopping && dbus_connection_read_write(m_connection, 50)) {
        while (DBusMessage *message = dbus_connection_pop_message(m_connection)) {
            if (dbus_message_is_method_call(message, m_interface.constData(), m_method.constData()))
                m_answer(message);
            dbus_message_unref(message);
        }
    }
}
