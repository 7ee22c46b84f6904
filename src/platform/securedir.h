#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Why making or writing something inside a folder failed.
enum class DirFailure {
    None,
    NotWritable, // the folder refuses writing: permissions, a read-only volume
    NoSpace,
    InUse, // something else stands in the way: a file where a folder goes, a link, a locked file
};

class SecureFile;

// A folder held open by its handle. Folders and files below it are made relative to that handle,
// one name at a time, and a link met there (a reparse point on Windows) is refused, never
// followed: what is written through it stays inside, even when a folder on the way is swapped for
// a link meanwhile. One object may be used by several threads at once.
class SecureDir : public std::enable_shared_from_this<SecureDir>
{
public:
    // The folder at the absolute path (UTF-8), made first with its missing parents. Links in this
    // path itself are followed: it is the place the user chose.
    static std::shared_ptr<const SecureDir> openRoot(const std::string &path, DirFailure *failure);

    // The folder `name` (one path component) inside this one, made when missing.
    std::shared_ptr<const SecureDir> openChild(const std::string &name, DirFailure *failure) const;

    // The folder at `names` below this one, each one inside the one before, made when missing;
    // this folder itself when `names` is empty.
    std::shared_ptr<const SecureDir> openPath(const std::vector<std::string> &names, DirFailure *failure) const;

    // A new empty file inside this folder under a hidden name of its own, open for writing.
    std::unique_ptr<SecureFile> createTemporary(DirFailure *failure) const;

    ~SecureDir();
    SecureDir(const SecureDir &) = delete;
    SecureDir &operator=(const SecureDir &) = delete;

    struct Handle;

private:
    SecureDir(std::unique_ptr<Handle> handle, std::shared_ptr<const SecureDir> parent);
    // openPath name by name, each folder opened inside the one before.
    std::shared_ptr<const SecureDir> openEach(const std::vector<std::string> &names, DirFailure *failure) const;
    // A hidden name for a new file, unlikely to be taken.
    static std::string temporaryName();
    // This folder, shared as it is owned.
    std::shared_ptr<const SecureDir> self() const;

    std::unique_ptr<Handle> handle;
    // The open parents keep the path from the root unchanged (on Windows the root owns the tree).
    std::shared_ptr<const SecureDir> parent;

    friend class SecureFile;
};

// A file being written inside a SecureDir. Until it is committed it has its temporary name, and it
// is removed when destroyed.
class SecureFile
{
public:
    ~SecureFile();
    SecureFile(const SecureFile &) = delete;
    SecureFile &operator=(const SecureFile &) = delete;

    DirFailure write(const char *data, std::size_t size);
    // Closes the file and gives it the name `name` in its folder, replacing a file or a link of
    // that name (the link itself, not what it points to); a folder of that name fails as in use.
    DirFailure commit(const std::string &name);

    struct Handle;
    SecureFile(std::unique_ptr<Handle> handle, std::shared_ptr<const SecureDir> folder);

private:
    std::unique_ptr<Handle> handle;
    std::shared_ptr<const SecureDir> folder;
};

} // namespace platform
