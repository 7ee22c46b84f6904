#include "volumes.h"

namespace platform {

const Volume *volumeWithMostFreeSpace(const std::vector<Volume> &volumes)
{
    const Volume *best = nullptr;
    std::uint64_t bestFree = 0; // a full volume is never chosen
    for (const Volume &volume : volumes) {
        if (volume.freeBytes > bestFree) {
            best = &volume;
            bestFree = volume.freeBytes;
        }
    }
    return best;
}

} // namespace platform
