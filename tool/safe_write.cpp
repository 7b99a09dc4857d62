// The command's own safe write: temporary file, checked writes, sync,
// close, rename, folder sync.
#include "safe_write.h"

#include "args.h"
#include "interrupt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

// Replaces a regular file's contents by rename, so the path leads to either the old bytes or the
// complete new ones. writeWhole first sends standard output and special files down an in-place
// path; for the rest it fills a temporary file beside the target, syncs and closes it, then
// renames it. That order puts the data on disk before the new name shows it. Failures come back as
// false with strerror's text. While a temporary has a name, it is registered through
// noteTemporary, and signals are held around each change of that state.
static bool writeAll(int fd, const std::string& bytes, std::string* error)
{
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t wrote = write(fd, data, left);
        // The interrupted call moved no bytes, so the same range is tried again.
        if (wrote < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno; it is reported as ENOSPC instead of being retried
        // forever.
        if (wrote <= 0) {
            *error = std::strerror(wrote < 0 ? errno : ENOSPC);
            return false;
        }
        data += wrote;
        left -= static_cast<size_t>(wrote);
    }
    return true;
}

static bool fail(std::string* error, int code)
{
    *error = std::strerror(code);
    return false;
}

// The file a path names once its symbolic links are followed, when it
// exists; the path itself otherwise.
static std::string resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    struct stat info;
    // lstat looks at the link itself. realpath needs the whole chain to exist, so a dangling link
    // falls through and its own path is returned.
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && realpath(path.c_str(), buffer))
        return buffer;
    return path;
}

static mode_t creationMode()
{
    // The mask can only be read by setting it, so it is cleared and put straight back. With a mask
    // of 022 a new file gets 0666 & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Writes in place: devices, FIFOs, standard output.
static bool writeInPlace(int fd, const std::string& bytes, bool closeIt, std::string* error)
{
    bool good = writeAll(fd, bytes, error);
    // An error from close counts only when the writing went well; otherwise *error keeps the
    // earlier cause.
    if (closeIt && close(fd) != 0 && good)
        return fail(error, errno);
    return good;
}

static void syncFolder(const std::string& folder)
{
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Syncs and closes fd; on failure closes it anyway.
static bool finish(int fd, std::string* error)
{
    // EINVAL means the descriptor cannot be synced at all, which is no lost write. Other codes are
    // saved first, because close may change errno.
    if (fsync(fd) != 0 && errno != EINVAL) {
        int code = errno;
        close(fd);
        return fail(error, code);
    }
    if (close(fd) != 0)
        return fail(error, errno);
    return true;
}

static std::string temporaryName(const std::string& folder, const std::string& name)
{
    static std::mt19937_64 random{std::random_device{}()};
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    // Each round takes one base-36 digit off a 64-bit number, ten in all. The folder is joined
    // without a separator, so it must be empty or end in a slash.
    for (uint64_t n = random(), i = 0; i < 10; ++i, n /= 36)
        suffix += digits[n % 36];
    return folder + "." + name + "." + suffix + ".tmp";
}

bool writeWhole(const std::string& path, const std::string& bytes, std::string* error)
{
    if (isStream(path.c_str()))
        return writeInPlace(STDOUT_FILENO, bytes, false, error);
    std::string target = resolved(path);
    struct stat old;
    bool exists = stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return fail(error, EISDIR);
    if (exists && !S_ISREG(old.st_mode)) {
        int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return fail(error, errno);
        return writeInPlace(fd, bytes, true, error);
    }
    std::string folder = folderOf(target);
    // The mask drops the file type and keeps the mode bits: 0100640 becomes 0640.
    mode_t mode = exists ? (old.st_mode & 07777) : creationMode();

    // Unnamed first: nothing to remove whatever happens to the process.
    int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    bool named = false;
    std::string temporary;
    if (fd < 0) {
        // Only a file system (or kernel) without unnamed files falls back.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return fail(error, errno);
        named = true;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary = temporaryName(folder, lastComponent(target));
            {
                // Held from creation to registration, so no handler runs while a file exists that
                // it has not been told about.
                SignalsHeld held;
                fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd >= 0)
                    noteTemporary(temporary.c_str());
            }
            if (fd < 0 && errno != EEXIST)
                return fail(error, errno);
        }
        if (fd < 0)
            return fail(error, EEXIST);
    }
    std::string cause;
    // The file has been 0600 until now. fchmod ignores the umask, which is why creationMode
    // applies it itself.
    if (fchmod(fd, mode) != 0)
        cause = std::strerror(errno);
    else
        writeAll(fd, bytes, &cause);
    if (!cause.empty()) {
        close(fd);
        if (named) {
            SignalsHeld held;
            unlink(temporary.c_str());
            forgetTemporary();
        }
        *error = cause;
        return false;
    }
    if (!named) {
        // Give the file a name only now, then rename it over the target;
        // with signals held, the name never outlives the two calls.
        SignalsHeld held;
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0; attempt < 100; ++attempt) {
            temporary = temporaryName(folder, lastComponent(target));
            // AT_SYMLINK_FOLLOW makes linkat follow the /proc entry to the open file. linkat never
            // replaces an existing name, so EEXIST only calls for another random suffix.
            if (linkat(AT_FDCWD, link.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                named = true;
                noteTemporary(temporary.c_str());
                break;
            }
            if (errno != EEXIST) {
                int code = errno;
                close(fd);
                return fail(error, code);
            }
        }
        if (!named) {
            close(fd);
            return fail(error, EEXIST);
        }
    }
    {
        SignalsHeld held;
        if (!finish(fd, error)) {
            std::string cause = *error;
            unlink(temporary.c_str());
            forgetTemporary();
            *error = cause;
            return false;
        }
        if (rename(temporary.c_str(), target.c_str()) != 0) {
            int code = errno;
            unlink(temporary.c_str());
            forgetTemporary();
            return fail(error, code);
        }
        forgetTemporary();
    }
    syncFolder(folder);
    return true;
}
