#include "volumes.h"

#include <mntent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

// Fixed volumes are the mounted block devices; pseudo and memory file systems have no device
// file. Each device counts once, however often it is mounted.

namespace platform {

namespace {

bool isWritableFolder(const std::string &path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(path.c_str(), W_OK) == 0;
}

std::string withSeparator(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

std::vector<Volume> fixedVolumes()
{
    std::vector<Volume> volumes;
    FILE *mounts = setmntent("/proc/self/mounts", "r");
    if (!mounts)
        return volumes;
    const char *homeVariable = std::getenv("HOME");
    const std::string home = homeVariable ? homeVariable : "";
    struct stat homeInfo {};
    const bool haveHome = !home.empty() && stat(home.c_str(), &homeInfo) == 0;

    std::set<dev_t> seen;
    while (const mntent *entry = getmntent(mounts)) {
        const std::string device = entry->mnt_fsname;
        const std::string mountPoint = entry->mnt_dir;
        if (device.rfind("/dev/", 0) != 0)
            continue;
        struct stat info {};
        if (stat(mountPoint.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !seen.insert(info.st_dev).second)
            continue;
        struct statvfs space {};
        if (statvfs(mountPoint.c_str(), &space) != 0 || (space.f_flag & ST_RDONLY))
            continue;
        std::string folder;
        if (isWritableFolder(mountPoint))
            folder = mountPoint;
        else if (haveHome && homeInfo.st_dev == info.st_dev && isWritableFolder(home))
            folder = home;
        else
            continue;
        volumes.push_back({withSeparator(folder), static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize});
    }
    endmntent(mounts);
    return volumes;
}

std::vector<UserFolder> saveFolderFallbacks()
{
    return {UserFolder::Downloads, UserFolder::Home};
}

} // namespace platform
