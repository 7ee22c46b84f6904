#pragma once

// A D-Bus of the test's own, and a fake service on it: the platform layer's bus calls are tried
// against these rather than against the machine's session or system bus.

#include <dbus/dbus.h>

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

// A dbus-daemon that listens in a folder of the test's and lets anyone own any name.
class PrivateBus
{
public:
    ~PrivateBus();
    // Writes its configuration into the folder and starts it; false once it has not told its
    // address within 20 s.
    bool start(const QString &folder);
    QByteArray address() const { return m_address; }

private:
    QProcess m_daemon;
    QByteArray m_address;
};

// Owns one name on a bus and answers one method on a thread of its own until stopped; a fake
// keeps its own records and does its own answering in the Answer it is given.
class FakeBusService
{
public:
    // Called on the service's thread with each call of the method; sends its reply with reply().
    using Answer = std::function<void(DBusMessage *call)>;

    ~FakeBusService() { stop(); }
    // False (with a warning) when the bus cannot be reached or the name is owned already.
    bool start(const QByteArray &busAddress, const char *name, const char *interface, const char *method,
               Answer answer);
    // Ends the thread and the connection; no Answer runs once this returns.
    void stop();
    // Sends the reply at once and lets go of it.
    void reply(DBusMessage *reply);

private:
    void serve();

    DBusConnection *m_connection = nullptr;
    QByteArray m_interface;
    QByteArray m_method;
    Answer m_answer;
    std::thread m_worker;
    std::atomic<bool> m_stopping {false};
};
