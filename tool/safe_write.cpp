// The command's whole-or-nothing writes: the library's safe file (one copy
// for both), with the command's signal clean-up as its hooks and its
// policy for what cannot be synced; standard output written as it comes.
#include "safe_write.h"

#include "args.h"
#include "interrupt.h"
#include "safe_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

// SIGINT and SIGTERM held while the temporary file gets its name or loses
// it, with the name noted for the handler that removes it.
std::optional<SignalsHeld> held;

void holdSignals(void*)
{
    held.emplace();
}

void releaseSignals(void*)
{
    held.reset();
}

void noteNamed(const char* temporary, void*)
{
    noteTemporary(temporary);
}

void forgetNamed(void*)
{
    forgetTemporary();
}

constexpr kelshared::KelSafeHooks SIGNAL_CLEAN_UP = {holdSignals, releaseSignals, noteNamed, forgetNamed, nullptr};

// The command takes a sync that the file system cannot do at its word, and
// writes over a file it may not write where its folder lets it.
constexpr kelshared::KelSafeOptions COMMAND_WRITES = {&SIGNAL_CLEAN_UP, true, true};

bool writeStream(int fd, const std::string& bytes, std::string* error)
{
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t wrote = write(fd, data, left);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            *error = std::strerror(wrote < 0 ? errno : ENOSPC);
            return false;
        }
        data += wrote;
        left -= static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

bool writeWhole(const std::string& path, const std::string& bytes, std::string* error)
{
    if (isStream(path.c_str()))
        return writeStream(STDOUT_FILENO, bytes, error);
    kelshared::KelSafeFile file;
    bool good = kelshared::kelSafeOpenWith(&file, path.c_str(), COMMAND_WRITES);
    if (good) {
        kelshared::kelSafeWrite(&file, bytes.data(), bytes.size());
        good = kelshared::kelSafeClose(&file);
    }
    kelshared::KelSafeFile* const files[] = {&file};
    good = good && kelshared::kelSafeCommit(files, 1) == 1;
    if (!good)
        *error = std::strerror(file.error);
    kelshared::kelSafeDiscard(&file);
    return good;
}
