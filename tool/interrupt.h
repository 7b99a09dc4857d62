// SIGINT and SIGTERM: outside a read or a write they end the command at
// once with the conventional status (128 + the signal: 130, 143), removing
// the one temporary file it may have named; during a library read or save
// they only set a flag, which the library's progress callback turns into a
// cancel, so that the library removes its own temporary files and leaves
// the old output as it was. SIGXFSZ is ignored, so that a write past
// `ulimit -f` fails with EFBIG and its message reaches the user. During a
// read of a mapped file, SIGBUS (the file was cut shorter meanwhile) prints
// a message prepared before the read and ends the command with status 1.
#pragma once

#include <string>

void installSignalHandlers();

// The signal caught during a cancellable stretch, or 0.
int caughtSignal();

// While one lives, SIGINT and SIGTERM set the flag instead of ending the
// process; when the last one ends with a signal caught, the process ends.
struct CancellableStretch {
    CancellableStretch();
    ~CancellableStretch();
    CancellableStretch(const CancellableStretch&) = delete;
    CancellableStretch& operator=(const CancellableStretch&) = delete;
};

// Ends the process with 128 + the signal caught.
[[noreturn]] void exitInterrupted();

// The temporary file a signal outside a stretch removes (path copied; at
// most one at a time), and its forgetting once it is renamed or removed.
void noteTemporary(const char* path);
void forgetTemporary();

// Blocks SIGINT and SIGTERM for the life of the record (a rename and its
// bookkeeping happen whole); a signal that came meanwhile is handled after.
struct SignalsHeld {
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// While one lives, SIGBUS, which a mapped file that another process cuts
// shorter raises in the read, writes `message` (prepared here, as the
// handler may only write it) to standard error and ends the process with
// status 1, removing a noted temporary file. Outside, SIGBUS keeps its
// default (a fault of the program's own).
struct MappedRead {
    explicit MappedRead(const std::string& message);
    ~MappedRead();
    MappedRead(const MappedRead&) = delete;
    MappedRead& operator=(const MappedRead&) = delete;

private:
    std::string message_;
};
