// Reading a model for the commands: kelLoadOBJ with the messages gathered
// (errors kept whole, warnings counted with the first few kept), the read
// timed, and a progress bar on a terminal.
#pragma once

#include <kel.h>

#include <cstdint>
#include <string>
#include <vector>

// How many warnings a report keeps word for word; the rest are counted.
constexpr size_t WARNINGS_KEPT = 5;

struct LoadReport {
    KelResult result = KEL_OK;
    std::string error;                 // the failure's message, without the newline
    uint64_t warningcount = 0;
    std::vector<std::string> warnings; // the first WARNINGS_KEPT, without newlines
    double seconds = 0;                // wall time of the read
    uint64_t bytes = 0;                // size of the file, or what a pipe gave
};

// Reads path into *model (NULL on failure). With progress set, a bar shows
// on a terminal once the read has taken delay seconds.
KelModel* loadModel(const char* path, bool progress, double delay, LoadReport* report);
