#include "sleepblock.h"

#include <dbus/dbus.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kBusTimeoutMs = 5000;

// logind holds the lock for as long as the descriptor it hands out stays open.
class LogindBlocker : public SleepBlocker
{
public:
    ~LogindBlocker() override { release(); }

    bool hold(const std::string &why) override
    {
        if (descriptor >= 0)
            return true;
        DBusError error;
        dbus_error_init(&error);
        // A private connection, closed again at once: the lock lives in the descriptor.
        DBusConnection *connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
        if (!connection) {
            dbus_error_free(&error);
            return false;
        }
        dbus_connection_set_exit_on_disconnect(connection, FALSE);
        DBusMessage *call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                         "org.freedesktop.login1.Manager", "Inhibit");
        if (call) {
            const char *what = "sleep";
            const char *who = "Tessara";
            const char *reason = why.c_str();
            const char *mode = "block";
            if (dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING,
                                         &reason, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID)) {
                DBusMessage *reply = dbus_connection_send_with_reply_and_block(connection, call, kBusTimeoutMs, &error);
                if (reply) {
                    int fd = -1;
                    if (dbus_message_get_args(reply, &error, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID))
                        descriptor = fd;
                    dbus_message_unref(reply);
                }
            }
            dbus_message_unref(call);
        }
        dbus_error_free(&error);
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return descriptor >= 0;
    }

    void release() override
    {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = -1;
    }

private:
    int descriptor = -1;
};

} // namespace

std::unique_ptr<SleepBlocker> systemSleepBlocker()
{
    return std::make_unique<LogindBlocker>();
}

} // namespace platform
