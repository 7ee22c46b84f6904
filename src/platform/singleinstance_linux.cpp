#include "singleinstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

// A lock file held with flock() stands in for the session mutex; a Unix socket beside it lets a
// later instance ask the first one to restore and raise its window. Both live in a folder that only
// this user can write to, so each signed-in user (and each test that sets its own) has one instance
// and no other user can hold it for them.

namespace platform {

namespace {

constexpr char kActivateRequest[] = "activate\n";
constexpr char kActivateReply[] = "ok\n";
constexpr int kReplyTimeoutMs = 2000;

// Where the lock and the socket live.
struct InstanceFolder
{
    std::string path;    // ends without a separator; empty when there is none to use
    std::string refused; // a folder found there that is not this user's alone
};

// The user's runtime directory, which the system keeps private. Without one, a folder of this
// user's own in the temporary folder: anyone may create names there, so it is made 0700 and used
// only when lstat shows a real folder, owned by this user, that nobody else may enter.
InstanceFolder instanceFolder(const std::string &name)
{
    struct stat info {};
    const char *runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir && *runtimeDir == '/' && stat(runtimeDir, &info) == 0 && S_ISDIR(info.st_mode))
        return {runtimeDir, {}};
    const char *tempDir = std::getenv("TMPDIR");
    const std::string base = tempDir && *tempDir == '/' ? tempDir : "/tmp";
    const std::string folder = base + "/" + name + "-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    if (lstat(folder.c_str(), &info) != 0)
        return {};
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return {{}, folder};
    return {folder, {}};
}

std::string pathIn(const InstanceFolder &folder, const std::string &name, const char *suffix)
{
    return folder.path.empty() ? std::string() : folder.path + "/" + name + suffix;
}

bool toSocketAddress(const std::string &path, sockaddr_un &address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool waitReadable(int fd, int timeoutMs)
{
    pollfd entry {fd, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN);
}

class UnixActivationServer final : public ActivationServer
{
public:
    UnixActivationServer(int listenSocket, int wakeReadEnd, int wakeWriteEnd, std::string socketPath,
                         std::function<void()> requestHandler)
        : listenFd(listenSocket), wakeRead(wakeReadEnd), wakeWrite(wakeWriteEnd),
          path(std::move(socketPath)), onRequest(std::move(requestHandler)),
          thread([this] { serve(); })
    {
    }

    ~UnixActivationServer() override
    {
        const char stop = 's';
        const ssize_t ignored = write(wakeWrite, &stop, 1);
        (void)ignored;
        thread.join();
        close(listenFd);
        close(wakeRead);
        close(wakeWrite);
        unlink(path.c_str());
    }

private:
    void serve()
    {
        for (;;) {
            pollfd entries[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
            if (poll(entries, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (entries[1].revents)
                return;
            if (!(entries[0].revents & POLLIN))
                continue;
            const int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            answer(client);
            close(client);
        }
    }

    void answer(int client)
    {
        char request[sizeof kActivateRequest] = {};
        if (!waitReadable(client, kReplyTimeoutMs))
            return;
        const ssize_t length = read(client, request, sizeof request - 1);
        if (length != static_cast<ssize_t>(sizeof kActivateRequest - 1)
            || std::memcmp(request, kActivateRequest, sizeof kActivateRequest - 1) != 0)
            return;
        onRequest();
        const ssize_t ignored = send(client, kActivateReply, sizeof kActivateReply - 1, MSG_NOSIGNAL);
        (void)ignored;
    }

    int listenFd;
    int wakeRead;
    int wakeWrite;
    std::string path;
    std::function<void()> onRequest;
    std::thread thread;
};

} // namespace

InstanceClaim claimSingleInstance(const std::string &name)
{
    InstanceClaim claim; // a lock that cannot be made also counts as the first instance
    const InstanceFolder folder = instanceFolder(name);
    claim.refusedLock = folder.refused;
    const std::string path = pathIn(folder, name, ".lock");
    if (path.empty())
        return claim;
    // The descriptor is deliberately never closed: the lock goes with the process.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == ELOOP) // a symbolic link put in place of the lock
            claim.refusedLock = path;
        return claim;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid()) {
        claim.refusedLock = path;
        close(fd);
        return claim;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return claim;
    claim.first = errno != EWOULDBLOCK;
    close(fd);
    return claim;
}

bool activateRunningInstance(const std::string &name, const std::string &)
{
    sockaddr_un address;
    if (!toSocketAddress(pathIn(instanceFolder(name), name, ".sock"), address))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool raised = false;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && send(fd, kActivateRequest, sizeof kActivateRequest - 1, MSG_NOSIGNAL)
               == static_cast<ssize_t>(sizeof kActivateRequest - 1)
        && waitReadable(fd, kReplyTimeoutMs)) {
        char reply[sizeof kActivateReply] = {};
        raised = read(fd, reply, sizeof reply - 1) == static_cast<ssize_t>(sizeof kActivateReply - 1)
                 && std::memcmp(reply, kActivateReply, sizeof kActivateReply - 1) == 0;
    }
    close(fd);
    return raised;
}

std::unique_ptr<ActivationServer> serveActivationRequests(const std::string &name,
                                                          std::function<void()> onRequest)
{
    const std::string path = pathIn(instanceFolder(name), name, ".sock");
    sockaddr_un address;
    if (!toSocketAddress(path, address))
        return nullptr;
    const int listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        return nullptr;
    // Only the holder of the lock gets here, so a socket file left behind by a crashed run is stale.
    unlink(path.c_str());
    const mode_t oldMask = umask(0077);
    const bool bound = bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    umask(oldMask);
    int wake[2];
    if (!bound || listen(listenFd, 4) != 0 || pipe2(wake, O_CLOEXEC) != 0) {
        close(listenFd);
        return nullptr;
    }
    return std::make_unique<UnixActivationServer>(listenFd, wake[0], wake[1], path, std::move(onRequest));
}

} // namespace platform
