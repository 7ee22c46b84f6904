#include "fileopener.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

// The desktop's file manager is asked over the session bus (the freedesktop FileManager1
// interface); without one, the folder is handed to xdg-open as a plain argument. Folders and web
// addresses go to xdg-open, and its verdict is awaited, so a machine without a program for them
// is told apart from one that opened them.

namespace platform {

namespace {

constexpr int kBusTimeoutMs = 5000;
// How long an opener is given to say whether it found a program for its target.
constexpr int kVerdictMs = 1500;
constexpr int kVerdictStepMs = 20;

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

// Reads one value that a child writes into the pipe; false when the pipe closed without it.
template <typename Value>
bool readFromPipe(int descriptor, Value &value)
{
    ssize_t got;
    do {
        got = read(descriptor, &value, sizeof(value));
    } while (got < 0 && errno == EINTR);
    return got == ssize_t(sizeof(value));
}

// Starts program with the one argument in a session of its own and waits up to kVerdictMs for its
// verdict. An opener that ends with status 0 has handed the target on; one that ends otherwise
// found nothing to open it with (xdg-open on a machine without a file manager or browser). One
// still running by then shows the target itself, since xdg-open without a desktop runs the program
// it picked in the foreground; that counts as opened, and it runs on as a grandchild that init
// reaps, so no zombie is left behind. Between fork and exec only async-signal-safe calls are made.
bool launchOpener(const std::string &program, const std::string &argument)
{
    int verdict[2];
    if (pipe2(verdict, O_CLOEXEC) != 0)
        return false;
    std::vector<char *> argv = {const_cast<char *>(program.c_str()), const_cast<char *>(argument.c_str()), nullptr};

    const pid_t child = fork();
    if (child < 0) {
        close(verdict[0]);
        close(verdict[1]);
        return false;
    }
    if (child == 0) {
        setsid();
        // The toolkit's child handler, inherited through fork, must not take the opener's status.
        struct sigaction defaultAction = {};
        defaultAction.sa_handler = SIG_DFL;
        sigaction(SIGCHLD, &defaultAction, nullptr);
        char opened = 0;
        int execFailure[2];
        if (pipe2(execFailure, O_CLOEXEC) == 0) {
            const pid_t opener = fork();
            if (opener == 0) {
                execv(program.c_str(), argv.data());
                const int failure = errno;
                [[maybe_unused]] const ssize_t written = write(execFailure[1], &failure, sizeof(failure));
                _exit(127);
            }
            close(execFailure[1]);
            int failure = 0;
            // The pipe closes without a word when the exec worked.
            if (opener > 0 && !readFromPipe(execFailure[0], failure)) {
                opened = 1;
                const timespec step = {0, kVerdictStepMs * 1000000L};
                for (int waited = 0; waited < kVerdictMs; waited += kVerdictStepMs) {
                    int status = 0;
                    const pid_t ended = waitpid(opener, &status, WNOHANG);
                    if (ended == opener) {
                        opened = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                        break;
                    }
                    if (ended < 0 && errno != EINTR)
                        break;
                    nanosleep(&step, nullptr);
                }
            }
            close(execFailure[0]);
        }
        [[maybe_unused]] const ssize_t written = write(verdict[1], &opened, sizeof(opened));
        _exit(0);
    }
    close(verdict[1]);
    int childStatus = 0;
    while (waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    char opened = 0;
    const bool answered = readFromPipe(verdict[0], opened);
    close(verdict[0]);
    return answered && opened == 1;
}

bool openWithXdgOpen(const std::string &target)
{
    const std::string opener = findProgram("xdg-open");
    return !opener.empty() && launchOpener(opener, target);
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
    return askFileManager(path) || openWithXdgOpen(folderOf(path));
}

bool openFolder(const std::string &path)
{
    if (path.empty() || path.front() != '/')
        return false;
    return openWithXdgOpen(path);
}

bool openWebAddress(const std::string &address)
{
    // An address that starts with a "-" would read as an option of the opener.
    if (address.empty() || address.front() == '-')
        return false;
    return openWithXdgOpen(address);
}

} // namespace platform
