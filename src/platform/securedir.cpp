/*
 * Walks down a list of folder names through openChild, stopping at the first failure, and makes
 * random names for temporary files.
 */
#include "securedir.h"

#include <random>

namespace platform {

std::shared_ptr<const SecureDir> SecureDir::openEach(const std::vector<std::string> &names, DirFailure *failure) const
{
    std::shared_ptr<const SecureDir> folder = self();
    for (const std::string &name : names) {
        folder = folder->openChild(name, failure);
        if (!folder)
            return nullptr;
    }
    return folder;
}

std::string SecureDir::temporaryName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    // Both bounds are inclusive and sizeof counts the terminating zero: 37 - 2 = 35, the last
    // letter.
    std::uniform_int_distribution<int> pick(0, int(sizeof letters) - 2);
    std::string name = ".extract-";
    for (int i = 0; i < 6; ++i)
        name += letters[pick(random)];
    return name;
}

} // namespace platform
