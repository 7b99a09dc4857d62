// kelSafeOpen, kelSafeWrite, kelSafeClose, kelSafeCommit and
// kelSafeDiscard: files written to a temporary file beside their target,
// unnamed where the file system allows, and renamed over it only when
// they are complete. Built into the library and into the command alike,
// so it needs nothing else of the library's.
#include "safe_file.h"

#include "paths.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/resource.h>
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

namespace kelshared {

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

// `bytes` bytes from malloc; an exhausted heap ends the process with a
// message, as everywhere in the library.
char* allocText(size_t bytes)
{
    char* block = static_cast<char*>(std::malloc(bytes ? bytes : 1));
    if (!block) {
        std::fprintf(stderr, "kel: out of memory (%zu bytes)\n", bytes);
        std::abort();
    }
    return block;
}

// A private copy of the first `length` bytes of `text`, with a terminator.
char* copyOf(const char* text, size_t length)
{
    char* copy = allocText(length + 1);
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* copyOf(const char* text)
{
    return copyOf(text, std::strlen(text));
}

// The folder part of `path` with its closing '/', or "" for a bare name.
char* folderCopy(const char* path)
{
    return copyOf(path, folderLength(path));
}

// `name` placed in the folder of `path`.
char* pathBeside(const char* path, const char* name)
{
    const size_t head = folderLength(path);
    const size_t tail = std::strlen(name);
    char* joined = allocText(head + tail + 1);
    std::memcpy(joined, path, head);
    std::memcpy(joined + head, name, tail + 1);
    return joined;
}

// The contents of the link `path`, or NULL (errno set).
char* readLink(const char* path)
{
    for (size_t size = 256;; size *= 2) {
        char* text = allocText(size);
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
    char* directory = folderCopy(path);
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
        char* joined = next[0] == '/' ? copyOf(next) : pathBeside(current, next);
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

    char* leaf = allocText(kept + sizeof ".." + sizeof "kel-" + NAME_RANDOM_LETTERS);
    std::memcpy(leaf, ".", 1);
    std::memcpy(leaf + 1, name, kept);
    std::strcpy(leaf + 1 + kept, ".kel-");
    std::strcat(leaf, suffix);
    char* path = pathBeside(target, leaf);
    std::free(leaf);
    return path;
}

// Gives something a free temporary name beside `target`: `make` is tried
// with fresh names while the name it got was taken. The name, or NULL with
// errno set.
template <typename Make>
char* atFreeName(const char* target, Make make)
{
    for (int attempt = 0; attempt < MAX_NAME_TRIES; attempt++) {
        char* candidate = temporaryName(target);
        if (make(candidate))
            return candidate;
        const int cause = errno;
        std::free(candidate);
        if (cause != EEXIST) {
            errno = cause;
            return nullptr;
        }
    }
    errno = EEXIST;
    return nullptr;
}

// A step that gives a file's temporary file its name on disk or takes it
// away, inside the caller's hooks (KelSafeHooks): held for the life of
// the record, with the hooks told of the name as it comes and goes. The
// hooks leave errno as the step's own call set it.
class NameStep {
public:
    explicit NameStep(const KelSafeFile* file) : hooks_(file->options.hooks)
    {
        if (hooks_ && hooks_->hold)
            hooks_->hold(hooks_->context);
    }
    ~NameStep()
    {
        const int cause = errno;
        if (hooks_ && hooks_->release)
            hooks_->release(hooks_->context);
        errno = cause;
    }
    NameStep(const NameStep&) = delete;
    NameStep& operator=(const NameStep&) = delete;

    void named(const char* temporary) const
    {
        const int cause = errno;
        if (hooks_ && hooks_->named && temporary)
            hooks_->named(temporary, hooks_->context);
        errno = cause;
    }
    void unnamed() const
    {
        const int cause = errno;
        if (hooks_ && hooks_->unnamed)
            hooks_->unnamed(hooks_->context);
        errno = cause;
    }

private:
    const KelSafeHooks* hooks_;
};

// Creates a new, empty temporary file beside the file's target; -1 on
// failure.
int createTemporary(KelSafeFile* file)
{
    int fd = -1;
    const NameStep step(file);
    file->temporary = atFreeName(file->target, [&](const char* name) {
        fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NEW_FILE_MODE);
        return fd >= 0;
    });
    step.named(file->temporary);
    return fd;
}

// Removes the file's temporary file, if it has one on disk.
void removeTemporary(KelSafeFile* file)
{
    if (!file->temporary)
        return;
    const NameStep step(file);
    unlink(file->temporary);
    step.unnamed();
}

// Creates a file without a name in the folder of `target`; -1 where the
// file system cannot, or the folder refuses it.
int createUnnamed(const char* target)
{
    char* folder = folderCopy(target);
    const int fd = open(*folder ? folder : ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, NEW_FILE_MODE);
    std::free(folder);
    return fd;
}

// Links the unnamed file `fd` to `name`, through /proc's name for the
// descriptor, or without /proc where the process may.
bool linkUnnamed(int fd, const char* name)
{
    char self[sizeof "/proc/self/fd/" + 12];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0)
        return true;
    const int cause = errno;
    if (cause == ENOENT && linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0)
        return true;
    errno = cause;
    return false;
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
// existing target must be one the caller may write, as for fopen, unless
// the file's options replace what the caller may not write.
bool openTemporary(KelSafeFile* file, const struct stat* existing)
{
    if (existing && !file->options.replaceReadOnly) {
        const int probe = open(file->target, O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (probe < 0)
            return fail(file, errno);
        close(probe);
    }
    file->existed = existing != nullptr;
    file->fd = createUnnamed(file->target);
    file->anonymous = file->fd >= 0;
    if (!file->anonymous) {
        file->fd = createTemporary(file);
        if (file->fd < 0)
            return fail(file, errno);
    }
    if (existing && fchmod(file->fd, existing->st_mode & PERMISSION_BITS) != 0) {
        fail(file, errno);
        close(file->fd);
        file->fd = -1;
        removeTemporary(file);
        return false;
    }
    return true;
}

// True when the descriptor `fd` lies past half of what the process may
// open: descriptors are handed out lowest first, so about that many are open.
bool descriptorsRunShort(int fd)
{
    rlimit limit;
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && rlim_t(fd) > limit.rlim_cur / 2;
}

// Gives an unnamed file its temporary name and closes it.
bool nameUnnamed(KelSafeFile* file)
{
    {
        const NameStep step(file);
        file->temporary = atFreeName(file->target, [&](const char* name) { return linkUnnamed(file->fd, name); });
        step.named(file->temporary);
    }
    if (!file->temporary)
        return fail(file, errno);
    const int closed = close(file->fd);
    file->fd = -1;
    file->anonymous = false;
    return closed == 0 || fail(file, errno);
}

// Gives the old target a second name, so that its contents can be put
// back: a hard link; or, where the file system has none, the new file and
// the old exchanged (the temporary name then holds the old contents); or
// the old file renamed out of the way.
bool keepOld(KelSafeFile* file)
{
    file->backup = atFreeName(file->target, [&](const char* name) { return link(file->target, name) == 0; });
    if (file->backup)
        return true;
    if (renameat2(AT_FDCWD, file->temporary, AT_FDCWD, file->target, RENAME_EXCHANGE) == 0) {
        file->backup = file->temporary;
        file->temporary = nullptr;
        file->replaced = true;
        return true;
    }
    file->backup = atFreeName(file->target, [&](const char* name) {
        // rename would replace a file of that name; take only a free one,
        // and where the file system cannot promise that, one not there now.
        if (renameat2(AT_FDCWD, file->target, AT_FDCWD, name, RENAME_NOREPLACE) == 0)
            return true;
        struct stat taken;
        if (errno != EINVAL || lstat(name, &taken) == 0) {
            errno = errno == EINVAL ? EEXIST : errno;
            return false;
        }
        return std::rename(file->target, name) == 0;
    });
    file->movedAside = file->backup != nullptr;
    return file->movedAside || fail(file, errno);
}

// Puts the new file in place of the target, keeping the old one under a
// second name when `keep` asks for it. On failure the target is as it was,
// or its old contents stay under the second name.
bool replace(KelSafeFile* file, bool keep)
{
    if (!file->temporary)
        return true;  // written in place
    if (keep && file->existed && !keepOld(file))
        return false;
    if (file->replaced)
        return true;
    const NameStep step(file);
    if (std::rename(file->temporary, file->target) != 0) {
        fail(file, errno);
        if (file->movedAside && std::rename(file->backup, file->target) == 0) {
            file->movedAside = false;
            std::free(file->backup);
            file->backup = nullptr;
        }
        return false;
    }
    step.unnamed();
    std::free(file->temporary);
    file->temporary = nullptr;
    file->movedAside = false;
    file->replaced = true;
    return true;
}

// Gives a file replaced by a failed commit its old contents back, or
// removes it if it is new, and forgets the second name: either it is gone
// or, where putting back fails, it holds the only copy of the old file.
void putBack(KelSafeFile* file)
{
    if (file->replaced) {
        if (file->backup)
            std::rename(file->backup, file->target);
        else if (!file->existed)
            unlink(file->target);
        file->replaced = false;
    } else if (file->backup && !file->movedAside) {
        unlink(file->backup);  // a hard link: the target never changed
    }
    std::free(file->backup);
    file->backup = nullptr;
}

// Syncs `folder`, so that the renames in it outlive a power loss; errno
// set when it fails. A file system that cannot sync a folder is taken at
// its word.
bool syncFolder(const char* folder)
{
    const int fd = open(*folder ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
    const int cause = errno;
    close(fd);
    errno = cause;
    return synced;
}

}  // namespace

bool kelSafeOpen(KelSafeFile* file, const char* path)
{
    return kelSafeOpenWith(file, path, KEL_SAFE_STRICT);
}

bool kelSafeOpenWith(KelSafeFile* file, const char* path, const KelSafeOptions& options)
{
    *file = KelSafeFile{};
    file->options = options;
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
        file->buffer = allocText(BUFFER_BYTES);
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
    if ((file->temporary || file->anonymous) && file->error == 0 && fsync(file->fd) != 0 &&
        !(file->options.syncBestEffort && errno == EINVAL))
        fail(file, errno);
    // An unnamed file lives as long as its descriptor: it is closed once
    // it has a name, or discarded with it. A writer of many files could run
    // out of descriptors so; past half the process's limit, the file is
    // named now, as a named temporary file would have been from the start.
    if (file->anonymous && file->error == 0)
        return descriptorsRunShort(file->fd) ? nameUnnamed(file) : true;
    if (close(file->fd) != 0)
        fail(file, errno);
    file->fd = -1;
    return file->error == 0;
}

size_t kelSafeCommit(KelSafeFile* const* files, size_t count)
{
    // Every file gets its name before the first target is touched, so that
    // a file system that refuses one refuses it while nothing has changed.
    size_t failed = count;
    for (size_t i = 0; i < count && failed == count; i++)
        if (files[i]->anonymous && !nameUnnamed(files[i]))
            failed = i;
    // Only a file renamed before another can need to be put back.
    for (size_t i = 0; i < count && failed == count; i++)
        if (!replace(files[i], i + 1 < count))
            failed = i;
    if (failed < count) {
        for (size_t j = 0; j <= failed; j++)
            putBack(files[j]);
        return failed;
    }
    char* synced = nullptr;  // the folder synced last
    for (size_t i = 0; i < count; i++) {
        KelSafeFile* file = files[i];
        char* folder = folderCopy(file->target);
        if (file->replaced && (!synced || std::strcmp(folder, synced) != 0)) {
            if (!syncFolder(folder) && !file->options.syncBestEffort && failed == count) {
                fail(file, errno);
                failed = i;
            }
            std::swap(folder, synced);
        }
        std::free(folder);
        if (file->backup)
            unlink(file->backup);
        std::free(file->backup);
        file->backup = nullptr;
    }
    std::free(synced);
    return failed;
}

void kelSafeDiscard(KelSafeFile* file)
{
    if (file->fd >= 0)
        close(file->fd);
    removeTemporary(file);
    std::free(file->temporary);
    std::free(file->backup);
    std::free(file->target);
    std::free(file->buffer);
    *file = KelSafeFile{};
}

}  // namespace kelshared
