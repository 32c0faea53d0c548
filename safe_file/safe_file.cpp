// Written on the system's calls rather than taken from a library: the
// programs that share it link Qt (the viewer, tarvo-rle), GLib (the GIMP
// plug-in) or neither (the thumbnailer), so no one library serves them all;
// and neither QSaveFile (which follows a dangling link too, and cannot name
// a file Qt cannot spell or whose temporary name is too long) nor GLib's
// g_file_set_contents (which replaces a link itself) keeps these rules, nor
// writes in place. Three writers with their rules kept alike by hand had
// drifted apart.
#include "safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

namespace tarvo::files {

namespace {

WriteFailure systemFailure(int error) {
    return WriteFailure{WriteProblem::System, std::strerror(error)};
}

// Writes all of `bytes` to `fd`; the errno of the failure otherwise. A short
// write (a full disk, a file-size limit) sets no error; writing the rest
// does, and gives the reason.
int writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

std::string folderOf(const std::string& name) {
    const auto slash = name.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

std::string leafOf(const std::string& name) {
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// True when a name of `length` bytes fits the folder's limit (255 on most
// file systems).
bool fitsFolder(const std::string& folder, std::size_t length) {
    long limit = 255;
#if defined(_PC_NAME_MAX)
    if (const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX); max > 0)
        limit = max;
#endif
    return length <= static_cast<std::size_t>(limit);
}

std::string randomSuffix() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    for (std::uint64_t v = generator(); out.size() < 12; v /= 36)
        out += kDigits[v % 36];
    return out;
}

// A temporary's name in `folder`: ".<leaf>.<random>", or ".tarvo-<random>"
// without a leaf or where it is too long for that.
std::string temporaryName(const std::string& folder, const std::string& leaf) {
    const std::string suffix = randomSuffix();
    const std::string longName = "." + leaf + "." + suffix;
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    return prefix +
           (!leaf.empty() && fitsFolder(folder, longName.size()) ? longName : ".tarvo-" + suffix);
}

struct Status {
    bool isLink = false;
    bool exists = false; // what the name reaches, through a link
    struct stat file {};
};

Status statusOf(const std::string& name) {
    Status s;
    struct stat link {};
    s.isLink = ::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    s.exists = ::stat(name.c_str(), &s.file) == 0;
    return s;
}

bool sameAs(const struct stat& file, const char* other) {
    struct stat o {};
    return other && ::stat(other, &o) == 0 && o.st_dev == file.st_dev && o.st_ino == file.st_ino;
}

// The bytes, their permissions and, when asked, the disk flush, on an open
// file that has no name yet or a temporary one.
int fillFile(int fd, std::span<const std::uint8_t> bytes, const struct stat* replacing, bool sync) {
    if (const int error = writeAll(fd, bytes))
        return error;
    if (replacing && ::fchmod(fd, replacing->st_mode & 07777) != 0)
        return errno;
    if (sync && ::fsync(fd) != 0)
        return errno;
    return 0;
}

// Gives the complete file `fd` (with no name, or named `temporary`) the
// name `target`: a new file never replaces one that appeared meanwhile; a
// replaced one is renamed over.
std::optional<WriteFailure> nameFile(const std::string& from, bool fromLinkFd,
                                     const std::string& target, bool replacing) {
    if (replacing) {
        if (::rename(from.c_str(), target.c_str()) != 0)
            return systemFailure(errno);
        return std::nullopt;
    }
    const int flags = fromLinkFd ? AT_SYMLINK_FOLLOW : 0;
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), flags) == 0)
        return std::nullopt;
    if (errno == EEXIST)
        return WriteFailure{WriteProblem::AppearedMeanwhile, kAppearedMessage};
    // A file system without hard links (FAT): the rename, which would
    // replace a file that appeared meanwhile, after a last look.
    if (!fromLinkFd && (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP)) {
        struct stat there {};
        if (::lstat(target.c_str(), &there) == 0)
            return WriteFailure{WriteProblem::AppearedMeanwhile, kAppearedMessage};
        if (::rename(from.c_str(), target.c_str()) == 0)
            return std::nullopt;
    }
    return systemFailure(errno);
}

// How the unnamed file went: `tried` is false where the system or the file
// system has none, and the caller takes a named temporary.
struct Unnamed {
    bool tried = false;
    std::optional<WriteFailure> failure;
};

Unnamed writeUnnamed(const std::string& target, std::span<const std::uint8_t> bytes,
                     const struct stat* replacing, bool sync) {
    Unnamed result;
#if defined(O_TMPFILE)
    // The file is named through /proc's link to its descriptor.
    if (::access("/proc/self/fd", X_OK) != 0)
        return result;
    const std::string folder = folderOf(target);
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return result; // the named temporary tells why, if it fails too
    result.tried = true;
    // Closing the file on a failure frees it: it never had a name.
    if (const int error = fillFile(fd, bytes, replacing, sync)) {
        ::close(fd);
        result.failure = systemFailure(error);
        return result;
    }
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (!replacing) {
        result.failure = nameFile(link, true, target, false);
        ::close(fd);
        return result;
    }
    // Replacing: linked under a temporary name, then renamed over the file.
    for (int attempt = 0;; ++attempt) {
        const std::string temporary = temporaryName(folder, "");
        if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST && attempt < 8)
                continue;
            result.failure = systemFailure(errno);
            break;
        }
        result.failure = nameFile(temporary, false, target, true);
        if (result.failure)
            ::unlink(temporary.c_str());
        break;
    }
    ::close(fd);
#else
    (void)target;
    (void)bytes;
    (void)replacing;
    (void)sync;
#endif
    return result;
}

// The same through a hidden temporary beside the target, for systems and
// file systems without unnamed files.
std::optional<WriteFailure> writeNamedTemporary(const std::string& target,
                                                std::span<const std::uint8_t> bytes,
                                                const struct stat* replacing, bool sync) {
    const std::string folder = folderOf(target);
    const std::string leaf = leafOf(target);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = temporaryName(folder, leaf);
        // O_EXCL: never write into a file someone else made.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 8))
            return systemFailure(errno);
    }
    int error = fillFile(fd, bytes, replacing, sync);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    std::optional<WriteFailure> failure;
    if (error != 0)
        failure = systemFailure(error);
    else
        failure = nameFile(temporary, false, target, replacing != nullptr);
    // A new file was linked: its temporary name goes either way.
    if (failure || !replacing)
        ::unlink(temporary.c_str());
    return failure;
}

std::optional<WriteFailure> replaceFile(const std::string& name, const Status& status,
                                        std::span<const std::uint8_t> bytes,
                                        Durability durability) {
    // Through a link, the file it names is the one replaced.
    std::string target = name;
    if (status.isLink) {
        char* resolved = ::realpath(name.c_str(), nullptr);
        if (!resolved)
            return systemFailure(errno);
        target = resolved;
        std::free(resolved);
    }
    const struct stat* replacing = status.exists ? &status.file : nullptr;
    const bool sync = replacing || durability == Durability::Always;
    const Unnamed unnamed = writeUnnamed(target, bytes, replacing, sync);
    if (unnamed.tried)
        return unnamed.failure;
    return writeNamedTemporary(target, bytes, replacing, sync);
}

std::optional<WriteFailure> writeInPlace(const std::string& name,
                                         std::span<const std::uint8_t> bytes, const char* notOnto) {
    // An existing file (or one a link names) is opened as it is; only a name
    // that is missing is created, with O_EXCL, which never follows a link: a
    // dangling one fails there instead of creating its target.
    bool created = false;
    int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        created = fd >= 0;
        struct stat link {};
        if (fd < 0 && errno == EEXIST && ::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return WriteFailure{WriteProblem::DanglingLink, kDanglingLinkMessage};
    }
    if (fd < 0)
        return systemFailure(errno);
    // The file opened is the one compared, so that no name swapped in
    // meanwhile makes the input its own output.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        const int error = errno;
        ::close(fd);
        return systemFailure(error);
    }
    if (sameAs(opened, notOnto)) {
        ::close(fd);
        return WriteFailure{WriteProblem::OntoInput, kOntoInputMessage};
    }
    const bool regular = S_ISREG(opened.st_mode);
    int error = regular && ::ftruncate(fd, 0) != 0 ? errno : 0;
    if (error == 0)
        error = writeAll(fd, bytes);
    // No partial file is left for a cache to keep: a file this call made
    // goes, one it was given is emptied.
    std::string emptied;
    if (error != 0 && !created && regular && ::ftruncate(fd, 0) != 0)
        emptied = " (and the partial file could not be emptied)";
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0)
        return std::nullopt;
    if (created)
        ::unlink(name.c_str());
    WriteFailure failure = systemFailure(error);
    failure.message += emptied;
    return failure;
}

} // namespace

std::optional<WriteFailure> writeFile(const std::string& name, std::span<const std::uint8_t> bytes,
                                      const WriteOptions& options) {
    if (name.empty())
        return systemFailure(ENOENT);
    if (options.mode == WriteMode::InPlace)
        return writeInPlace(name, bytes, options.notOnto);
    const Status status = statusOf(name);
    if (status.isLink && !status.exists)
        return WriteFailure{WriteProblem::DanglingLink, kDanglingLinkMessage};
    if (status.exists && sameAs(status.file, options.notOnto))
        return WriteFailure{WriteProblem::OntoInput, kOntoInputMessage};
    // A folder is not replaced by a file; a device or a pipe is written to,
    // as cp does, where renaming over it would take its name away.
    if (status.exists && S_ISDIR(status.file.st_mode))
        return systemFailure(EISDIR);
    if (status.exists && !S_ISREG(status.file.st_mode))
        return writeInPlace(name, bytes, options.notOnto);
    return replaceFile(name, status, bytes, options.durability);
}

bool isSameFile(const char* a, const char* b) {
    struct stat sa {};
    return a && ::stat(a, &sa) == 0 && sameAs(sa, b);
}

} // namespace tarvo::files
