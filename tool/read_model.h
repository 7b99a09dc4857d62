// Reading a model for the commands: kelLoadOBJ (or kelLoadGLTF for a file
// whose bytes say glTF) with its messages gathered
// in the command's voice (the failure kept, warnings folded by what they
// say, the first few kept word for word), the read timed, a progress bar
// on a terminal, and SIGINT or SIGTERM cancelling it. "-" reads standard
// input, with material libraries looked up in the current folder.
#pragma once

#include "output.h"

#include <kel.h>

#include <cstdint>
#include <string>
#include <vector>

// How many warnings a report keeps word for word; the rest are counted.
constexpr size_t WARNINGS_KEPT = 5;

struct LoadReport {
    KelResult result = KEL_OK;
    std::vector<Message> errors;  // the failure's messages
    uint64_t warningcount = 0;
    std::vector<Message> warnings;   // the first WARNINGS_KEPT
    std::vector<WarningKind> kinds;  // every warning, folded
    double seconds = 0;              // wall time of the read
    uint64_t bytes = 0;              // size of the file, or what a pipe gave
};

// How a regular file is taken in: mapped (KEL_LOAD_MAP: no copy, and a file
// cut shorter meanwhile ends the command with "changed while being read"
// and status 1), or read a window at a time (a change meanwhile is a failed
// load, after which the command goes on).
enum class FileAccess { MAP, READ };

// Reads path into *model (NULL on failure). With progress set, a bar shows
// on a terminal once the read has taken delay seconds. A strict read
// (KEL_LOAD_STRICT) fails at its first warning.
KelModel* loadModel(const char* path, bool progress, double delay, LoadReport* report,
                    FileAccess access = FileAccess::MAP, bool strict = false);

// Prints the failure of a load (every message, or "FILE: cannot be read").
void sayLoadFailure(const char* path, const LoadReport& report);
// Prints the folded warnings of a load.
void sayLoadWarnings(const LoadReport& report);
