#include "fileopener.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

// The desktop's file manager is asked over the session bus (the freedesktop FileManager1
// interface); without one, the folder is handed to xdg-open as a plain argument.

namespace platform {

namespace {

constexpr int kBusTimeoutMs = 5000;

// file:// address of an absolute path: every byte but the unreserved ones and "/" percent-encoded.
std::string fileUri(const std::string &path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += char(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0x0F];
        }
    }
    return uri;
}

bool askFileManager(const std::string &path)
{
    DBusError error;
    dbus_error_init(&error);
    // A private connection, so nothing else in the process shares or closes it.
    DBusConnection *connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!connection) {
        dbus_error_free(&error);
        return false;
    }
    dbus_connection_set_exit_on_disconnect(connection, FALSE);

    bool shown = false;
    DBusMessage *call = dbus_message_new_method_call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
    if (call) {
        const std::string uri = fileUri(path);
        const char *uriText = uri.c_str();
        const char *startupId = "";
        DBusMessageIter arguments;
        DBusMessageIter uris;
        dbus_message_iter_init_append(call, &arguments);
        const bool built = dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &uris)
            && dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &uriText)
            && dbus_message_iter_close_container(&arguments, &uris)
            && dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &startupId);
        if (built) {
            DBusMessage *reply = dbus_connection_send_with_reply_and_block(connection, call, kBusTimeoutMs, &error);
            if (reply) {
                shown = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
                dbus_message_unref(reply);
            }
            dbus_error_free(&error);
        }
        dbus_message_unref(call);
    }
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return shown;
}

// Full path of a program found through PATH, empty when there is none.
std::string findProgram(const std::string &name)
{
    const char *searchPath = std::getenv("PATH");
    std::string folders = searchPath ? searchPath : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + name;
            struct stat info = {};
            if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

// Starts program with the one argument, detached (a grandchild of a child that ends at once, so
// no zombie is left). True when the program itself could be executed.
bool startDetached(const std::string &program, const std::string &argument)
{
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0)
        return false;
    // Built before forking: between fork and exec only async-signal-safe calls are made.
    std::vector<char *> argv = {const_cast<char *>(program.c_str()), const_cast<char *>(argument.c_str()), nullptr};

    const pid_t child = fork();
    if (child < 0) {
        close(status[0]);
        close(status[1]);
        return false;
    }
    if (child == 0) {
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            execv(program.c_str(), argv.data());
            const int failure = errno;
            [[maybe_unused]] const ssize_t written = write(status[1], &failure, sizeof(failure));
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    close(status[1]);
    int childStatus = 0;
    while (waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec; an errno arrives when exec failed.
    int failure = 0;
    ssize_t got;
    do {
        got = read(status[0], &failure, sizeof(failure));
    } while (got < 0 && errno == EINTR);
    close(status[0]);
    return WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0 && got == 0;
}

std::string folderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

bool showInFileManager(const std::string &path)
{
    // Only absolute paths: a leading "-" could otherwise read as an option of the opener.
    if (path.empty() || path.front() != '/')
        return false;
    if (askFileManager(path))
        return true;
    const std::string opener = findProgram("xdg-open");
    return !opener.empty() && startDetached(opener, folderOf(path));
}

} // namespace platform
