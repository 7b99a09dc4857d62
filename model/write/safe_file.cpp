// kelSafeOpen, kelSafeWrite, kelSafeClose, kelSafeCommit and
// kelSafeDiscard: files written to a temporary file beside their target
// and renamed over it only when they are complete.
#include "safe_file.h"

#include "internal.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Bytes gathered before they are handed to write(2).
constexpr size_t BUFFER_BYTES = size_t(64) << 10;

// Links followed before giving up, as the kernel does (its MAXSYMLINKS).
constexpr int MAX_LINK_HOPS = 40;

// Tries at a free temporary name before giving up.
constexpr int MAX_NAME_TRIES = 100;

// The most of the target's own name that a temporary name repeats, so
// that the temporary name stays within the file system's limit of 255.
constexpr size_t NAME_PREFIX_BYTES = 200;

// The random letters at the end of a temporary name.
constexpr int NAME_RANDOM_LETTERS = 6;

// Files whose target is a regular file get this mode before the umask.
constexpr mode_t NEW_FILE_MODE = 0666;

// The permission bits a replaced file passes on (set-id and sticky bits too).
constexpr mode_t PERMISSION_BITS = 07777;

char* copyOf(const char* text)
{
    return kelCopyString(text);
}

// The contents of the link `path`, or NULL (errno set).
char* readLink(const char* path)
{
    for (size_t size = 256;; size *= 2) {
        char* text = static_cast<char*>(kelAllocArray(size, 1));
        const ssize_t length = readlink(path, text, size);
        if (length < 0) {
            std::free(text);
            return nullptr;
        }
        if (size_t(length) < size) {
            text[length] = '\0';
            return text;
        }
        std::free(text);
    }
}

// True when the link `path` lies in /proc, where the kernel names open
// descriptors (/dev/stdout leads to /proc/self/fd/1): such a link stands
// for a descriptor, not for a file that could be replaced by name.
bool isKernelLink(const char* path)
{
    char* directory = kelDirName(path);
    struct statfs info;
    const bool proc = statfs(*directory ? directory : ".", &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
    std::free(directory);
    return proc;
}

// Follows the links that `path` names, one after the other, to the name of
// the file they lead to (which need not exist yet). Sets *inPlace when a
// link stands for an open descriptor. NULL, with errno ELOOP, when the
// links go round.
char* followLinks(const char* path, bool* inPlace)
{
    *inPlace = false;
    char* current = copyOf(path);
    for (int hop = 0; hop <= MAX_LINK_HOPS; hop++) {
        struct stat info;
        if (lstat(current, &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        if (isKernelLink(current)) {
            *inPlace = true;
            return current;
        }
        char* next = readLink(current);
        if (!next)
            return current;
        char* joined = next[0] == '/' ? copyOf(next) : kelPathBeside(current, next);
        std::free(next);
        std::free(current);
        current = joined;
    }
    std::free(current);
    errno = ELOOP;
    return nullptr;
}

// A name for a new file beside `target`, of the form ".name.kel-abc123".
char* temporaryName(const char* target)
{
    thread_local uint64_t state = 0;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    state += uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 20) ^ (uint64_t(getpid()) << 40) ^ 0x9e3779b97f4a7c15ull;

    const char* slash = std::strrchr(target, '/');
    const char* name = slash ? slash + 1 : target;
    const size_t kept = std::min(std::strlen(name), NAME_PREFIX_BYTES);
    char suffix[NAME_RANDOM_LETTERS + 1];
    uint64_t bits = state * 0xbf58476d1ce4e5b9ull;
    for (int i = 0; i < NAME_RANDOM_LETTERS; i++, bits /= 36)
        suffix[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[bits % 36];
    suffix[NAME_RANDOM_LETTERS] = '\0';

    char* leaf = static_cast<char*>(kelAllocArray(kept + sizeof ".." + sizeof "kel-" + NAME_RANDOM_LETTERS, 1));
    std::memcpy(leaf, ".", 1);
    std::memcpy(leaf + 1, name, kept);
    std::strcpy(leaf + 1 + kept, ".kel-");
    std::strcat(leaf, suffix);
    char* path = kelPathBeside(target, leaf);
    std::free(leaf);
    return path;
}

// Creates a new, empty temporary file beside `target`; -1 on failure.
int createTemporary(const char* target, char** path)
{
    for (int attempt = 0; attempt < MAX_NAME_TRIES; attempt++) {
        char* candidate = temporaryName(target);
        const int fd = open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NEW_FILE_MODE);
        if (fd >= 0) {
            *path = candidate;
            return fd;
        }
        const int cause = errno;
        std::free(candidate);
        if (cause != EEXIST) {
            errno = cause;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// A second name for the existing `target`, so that its contents can be put
// back; NULL when the file system cannot make one.
char* linkBackup(const char* target)
{
    for (int attempt = 0; attempt < MAX_NAME_TRIES; attempt++) {
        char* candidate = temporaryName(target);
        if (link(target, candidate) == 0)
            return candidate;
        const int cause = errno;
        std::free(candidate);
        if (cause != EEXIST)
            return nullptr;
    }
    return nullptr;
}

bool fail(KelSafeFile* file, int cause)
{
    if (file->error == 0)
        file->error = cause;
    return false;
}

void flushBuffer(KelSafeFile* file)
{
    const char* at = file->buffer;
    size_t left = file->used;
    file->used = 0;
    while (left > 0 && file->error == 0) {
        const ssize_t written = write(file->fd, at, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            fail(file, written < 0 ? errno : EIO);
            return;
        }
        at += written;
        left -= size_t(written);
        file->flushed += uint64_t(written);
    }
    if (file->tick && file->error == 0 && file->flushed >= file->nextTick) {
        file->nextTick = file->flushed + KEL_SAFE_TICK_BYTES;
        if (file->tick(file->tickContext) != 0)
            fail(file, ECANCELED);
    }
}

// Opens a target that exists and is no regular file, or that is named
// through an open descriptor, as fopen(path, "w") would.
bool openInPlace(KelSafeFile* file, const char* path)
{
    file->target = copyOf(path);
    file->inPlace = true;
    file->fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, NEW_FILE_MODE);
    return file->fd >= 0 || fail(file, errno);
}

// Creates the temporary file for a regular target, or a new one. An
// existing target must be one the caller may write, as for fopen.
bool openTemporary(KelSafeFile* file, const struct stat* existing)
{
    if (existing) {
        const int probe = open(file->target, O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (probe < 0)
            return fail(file, errno);
        close(probe);
        file->existed = true;
    }
    file->fd = createTemporary(file->target, &file->temporary);
    if (file->fd < 0)
        return fail(file, errno);
    if (existing && fchmod(file->fd, existing->st_mode & PERMISSION_BITS) != 0) {
        fail(file, errno);
        close(file->fd);
        file->fd = -1;
        unlink(file->temporary);
        return false;
    }
    return true;
}

}  // namespace

bool kelSafeOpen(KelSafeFile* file, const char* path)
{
    *file = KelSafeFile{};
    file->fd = -1;
    if (path[0] == '\0')
        return fail(file, ENOENT);  // as open(2) says of an empty name
    bool inPlace = false;
    file->target = followLinks(path, &inPlace);
    if (!file->target)
        return fail(file, errno);

    bool opened;
    struct stat info;
    if (inPlace) {
        std::free(file->target);
        opened = openInPlace(file, path);
    } else if (stat(file->target, &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return fail(file, EISDIR);
        if (S_ISREG(info.st_mode)) {
            opened = openTemporary(file, &info);
        } else {
            std::free(file->target);
            opened = openInPlace(file, path);
        }
    } else if (errno == ENOENT) {
        opened = openTemporary(file, nullptr);
    } else {
        return fail(file, errno);
    }
    if (opened)
        file->buffer = static_cast<char*>(kelAllocArray(BUFFER_BYTES, 1));
    return opened;
}

void kelSafeWrite(KelSafeFile* file, const char* bytes, size_t length)
{
    while (length > 0 && file->error == 0) {
        if (file->used == BUFFER_BYTES)
            flushBuffer(file);
        const size_t room = BUFFER_BYTES - file->used;
        const size_t part = length < room ? length : room;
        std::memcpy(file->buffer + file->used, bytes, part);
        file->used += part;
        bytes += part;
        length -= part;
    }
}

void kelSafeWatch(KelSafeFile* file, KelSafeTick tick, void* context)
{
    file->tick = tick;
    file->tickContext = context;
    file->nextTick = file->flushed + KEL_SAFE_TICK_BYTES;
}

bool kelSafeClose(KelSafeFile* file)
{
    if (file->fd < 0)
        return fail(file, EBADF);
    flushBuffer(file);
    // Only a regular file can be synced; a device or pipe written in place
    // has nothing to keep.
    if (file->temporary && file->error == 0 && fsync(file->fd) != 0)
        fail(file, errno);
    if (close(file->fd) != 0)
        fail(file, errno);
    file->fd = -1;
    return file->error == 0;
}

size_t kelSafeCommit(KelSafeFile* const* files, size_t count)
{
    size_t failed = count;
    for (size_t i = 0; i < count && failed == count; i++) {
        KelSafeFile* file = files[i];
        if (!file->temporary)
            continue;
        // Only a file renamed before another can need to be put back.
        if (file->existed && i + 1 < count)
            file->backup = linkBackup(file->target);
        if (std::rename(file->temporary, file->target) != 0) {
            fail(file, errno);
            failed = i;
        } else {
            std::free(file->temporary);
            file->temporary = nullptr;
        }
    }
    for (size_t j = 0; j < count; j++) {
        KelSafeFile* file = files[j];
        if (failed < count && j < failed && !file->inPlace) {
            if (file->backup)
                std::rename(file->backup, file->target);
            else if (!file->existed)
                unlink(file->target);
        } else if (file->backup) {
            unlink(file->backup);
        }
        std::free(file->backup);
        file->backup = nullptr;
    }
    return failed;
}

void kelSafeDiscard(KelSafeFile* file)
{
    if (file->fd >= 0)
        close(file->fd);
    if (file->temporary)
        unlink(file->temporary);
    if (file->backup)
        unlink(file->backup);
    std::free(file->temporary);
    std::free(file->backup);
    std::free(file->target);
    std::free(file->buffer);
    *file = KelSafeFile{};
    file->fd = -1;
}
