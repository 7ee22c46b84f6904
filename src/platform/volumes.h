#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A fixed volume and the folder on it where the program may put its save folder: the drive's root
// on Windows ("D:\"); on Linux the mount point, or the home folder when that lies on the volume
// and the mount point is not writable. The folder ends in a separator.
struct Volume
{
    std::string folder;
    std::uint64_t freeBytes = 0; // available to this user
};

// The fixed volumes in the system's order (drive letters A to Z on Windows, mount order on Linux).
std::vector<Volume> fixedVolumes();

// The volume with strictly the most free space, the earlier one on a tie; null when none has any.
const Volume *volumeWithMostFreeSpace(const std::vector<Volume> &volumes);

// The user's folders that can hold the save folder when no volume has free space, best first: the
// first one that exists is taken, else the last. The desktop on Windows; on Linux, where many
// machines have no desktop folder, the download folder and then home.
enum class UserFolder { Desktop, Downloads, Home };
std::vector<UserFolder> saveFolderFallbacks();

} // namespace platform
