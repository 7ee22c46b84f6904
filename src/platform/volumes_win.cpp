#include "volumes.h"

#include <windows.h>

namespace platform {

std::vector<Volume> fixedVolumes()
{
    std::vector<Volume> volumes;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
        if (GetDriveTypeW(root) != DRIVE_FIXED)
            continue;
        ULARGE_INTEGER available {};
        if (!GetDiskFreeSpaceExW(root, &available, nullptr, nullptr))
            continue;
        volumes.push_back({std::string {letter, ':', '\\'}, available.QuadPart});
    }
    return volumes;
}

std::vector<UserFolder> saveFolderFallbacks()
{
    return {UserFolder::Desktop};
}

} // namespace platform
