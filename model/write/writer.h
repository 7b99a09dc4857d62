// The one writer behind kelWriteOBJ and kelSaveOBJ: a model as OBJ text,
// with its materials as an MTL file beside it, both written whole or not at
// all (safe_file.h). The two operations differ only in how numbers are
// written and in how they report.
#pragma once

#include "kel.h"

namespace kelwrite {

// Numbers written in the shortest form that reads back to the same float.
inline constexpr int SHORTEST_DECIMALS = 0;

// The decimals of "%f", which kelWriteOBJ writes.
inline constexpr int PRINTF_DECIMALS = 6;

// Why a save failed, for the caller's message.
struct KelWriteFailure {
    KelResult result;  // KEL_ERROR_OPEN: a file could not be opened or made;
                       // KEL_ERROR_WRITE: a write, flush, sync, close or rename failed;
                       // KEL_ERROR_CANCELLED: the progress callback asked to stop
    bool library;      // the material library failed rather than the OBJ file
    char* path;        // the file as the message names it; the caller frees it
    int error;         // the errno value of the cause
};

// A save's progress callback and where the save stands: `done` of `total`
// data lines (vertex, normal, texture coordinate and face lines, and the
// library's materials).
struct KelSaveProgress {
    KelProgressCallback call;  // NULL: none
    void* user;
    uint64_t done;
    uint64_t total;
    bool cancelled;  // the callback returned non-zero
};

// Writes `model` to `filename` with what `mode` asks for; the mode has
// passed the mode checks. Floats get `decimals` decimals as "%.Nf" gives
// them, or SHORTEST_DECIMALS. Returns KEL_OK, or fills *failure and returns
// its result; the files that were there are then as they were. With a
// `progress` whose callback is set, the callback hears of the save as
// kel.h describes for kelSaveOBJ.
KelResult kelWriteModel(const KelModel* model, const char* filename, uint32_t mode, int decimals,
                        KelWriteFailure* failure, KelSaveProgress* progress = nullptr,
                        const char* libraryPath = nullptr);

}  // namespace kelwrite
