// Files that are written whole or not at all, the one copy that the
// library's writers (OBJ and MTL, glTF) and the kel command (its
// screenshots and the images it writes beside a model) share. A file goes
// to a temporary file in the target's folder; every write, the flush, the sync
// and the close are checked, and only when all files of a save are
// complete are they renamed over their targets, in order, and the folders
// synced. Until then, and after any failure, the files that were there
// stay as they were.
//
// The temporary file has no name where the file system can make such a
// file (O_TMPFILE): a process killed while writing leaves nothing behind.
// It gets a name, ".NAME.kel-XXXXXX" beside the target, only when the
// save commits, for the moment between linking it and renaming it. Where
// the file system cannot (FAT, some network mounts), it is made under that
// name at once, and only a kill while it is written leaves it.
//
// A writer of several files (an OBJ file and its library, a glTF file and
// its buffer) opens each with kelSafeOpen, writes with kelSafeWrite, closes
// each with kelSafeClose, then hands all of them to kelSafeCommit in the
// order they are to appear, and ends with kelSafeDiscard on each, whatever
// happened.
//
// A target that is a symbolic link is followed: the file it points at gets
// the new contents and the link stays, also when that file is not there
// yet (a dangling link then leads to a new file). An existing file keeps its
// permission bits; a new one gets 0666 less the umask, as fopen gives. A
// target that exists and is not a regular file (a device, a FIFO, a
// terminal, or a descriptor named through /dev/stdout or /proc/self/fd)
// cannot be replaced: it is written in place, every write checked.
#ifndef KEL_SHARED_SAFE_FILE_H
#define KEL_SHARED_SAFE_FILE_H

#include <cstddef>
#include <cstdint>

namespace kelshared {

// A writer's hook into a file's progress (kelSafeWatch): called with its
// context after about every KEL_SAFE_TICK_BYTES handed to the system. A
// non-zero return stops the file as a failed write would, with ECANCELED.
typedef int (*KelSafeTick)(void* context);
inline constexpr uint64_t KEL_SAFE_TICK_BYTES = uint64_t(1) << 20;

// A caller's hooks around the moments the temporary file has a name on
// disk, so that a process which ends on a signal can remove it: `hold` and
// `release` bracket each step that gives the name or takes it away (the
// command blocks SIGINT and SIGTERM there), `named` is called inside such
// a step once the temporary file has its name, `unnamed` once the name is
// gone again (renamed over the target or removed). Each may be NULL; each
// gets `context`.
struct KelSafeHooks {
    void (*hold)(void* context);
    void (*release)(void* context);
    void (*named)(const char* temporary, void* context);
    void (*unnamed)(void* context);
    void* context;
};

// How strictly a file is written, beside the rules above.
struct KelSafeOptions {
    const KelSafeHooks* hooks;  // NULL: none
    // A sync the file system cannot do is taken at its word: a temporary
    // file whose fsync says EINVAL, and a folder that cannot be opened or
    // synced after the rename, do not fail the write. Otherwise only a
    // folder's EINVAL or ENOTSUP is.
    bool syncBestEffort;
    // An existing target is replaced even where the caller may not write
    // it (its folder permitting), keeping its permission bits. Otherwise
    // it is refused with the cause fopen would give.
    bool replaceReadOnly;
};

// The library's rules: no hooks, every sync and the target's permission
// checked.
inline constexpr KelSafeOptions KEL_SAFE_STRICT = {nullptr, false, false};

struct KelSafeFile {
    int fd = -1;      // -1 once closed
    char* target;     // the file whose contents are replaced, links followed
    char* temporary;  // the name of the file written, renamed over `target`;
                      // NULL in place, and while an unnamed file has none
    char* backup;     // a second name of the old target while a save commits
    bool existed;     // `target` was there before the save
    bool inPlace;     // written straight into `target`
    char* buffer;     // bytes not yet written
    size_t used;
    int error;          // errno of the first failure; 0 while all is well
    uint64_t flushed;   // bytes handed to the system so far
    uint64_t nextTick;  // `flushed` at which `tick` is called next
    KelSafeTick tick;   // NULL: none
    void* tickContext;
    bool anonymous;   // made without a name (O_TMPFILE); `fd` stays open
                      // until kelSafeCommit names it (or kelSafeClose, once
                      // half the process's descriptors are taken)
    bool replaced;    // kelSafeCommit has put the new contents at `target`
    bool movedAside;  // the old target is at `backup` alone, its name free
    KelSafeOptions options;
};

// Opens `path` for writing as above. False when it cannot be opened: the
// folder is missing or not writable, the target is a folder or a file the
// caller may not write; `error` then says why and nothing was made.
bool kelSafeOpen(KelSafeFile* file, const char* path);

// kelSafeOpen under `options` rather than KEL_SAFE_STRICT; the hooks they
// name must outlive the file.
bool kelSafeOpenWith(KelSafeFile* file, const char* path, const KelSafeOptions& options);

// Appends bytes. After the first failure, later calls do nothing.
void kelSafeWrite(KelSafeFile* file, const char* bytes, size_t length);

// Calls `tick` with `context` as the file's bytes go to the system, about
// every KEL_SAFE_TICK_BYTES, from here on; see KelSafeTick.
void kelSafeWatch(KelSafeFile* file, KelSafeTick tick, void* context);

// Writes what is buffered, syncs a temporary file to its disk and closes
// it (an unnamed one stays open until it is committed or discarded, unless
// the process holds more than half the descriptors it may: then it is
// named and closed here, so a writer of many files cannot run out).
// False, with `error` set, when any of that or any earlier write failed.
bool kelSafeClose(KelSafeFile* file);

// Puts the closed files of `files` in place of their targets, in order,
// then syncs their folders. First every unnamed file gets its temporary
// name; then each target that a later file's failure could still require
// back gets a second name (a hard link; where the file system has none,
// the two names are exchanged or the old file is moved aside), and the new
// file is renamed over it. When a step fails, the targets already replaced
// get their old contents back (or are removed if they are new) and the
// function returns the index of the file that failed, with its `error`
// set; otherwise it returns count. A folder that cannot be synced after
// the renames fails the file it holds with the files in place (`replaced`
// set), unless the file's options take syncs at the file system's word.
// Should even putting an old file back fail, its contents stay
// under the second name.
size_t kelSafeCommit(KelSafeFile* const* files, size_t count);

// Removes the temporary file if it is still there and releases everything.
// Safe on a file that failed to open or has been committed.
void kelSafeDiscard(KelSafeFile* file);

}  // namespace kelshared

#endif
