// The mode checks that the renderer and the writer run before they touch a
// model. All use the same table of conditions; each passes its own wording
// of the warnings (kelmsg::drawModeWarnings, writeModeWarnings,
// saveModeWarnings) and says where they go.
#pragma once

#include "kel.h"

#include <cstdio>

namespace kelcore {

// Where the messages of one call go: to the callback when there is one,
// otherwise to the stream.
struct KelReport {
    KelMessageCallback callback;
    void* user;
    std::FILE* stream;
};

// Hands one whole line of text to the report.
void kelReportLine(const KelReport& report, KelSeverity severity, const char* text);

// Checks `mode` against `model` in the fixed order of kel.h. Each failed
// check reports warnings[i] and clears one flag; later checks see the
// adjusted mode. Bits that name no flag (512 and above) are dropped.
// Returns the adjusted mode; `warnings` holds kelmsg::modeCheckCount texts.
uint32_t kelCheckMode(const KelModel* model, uint32_t mode, const char* const* warnings, const KelReport& report);

// The report of kelDraw and kelWriteOBJ: standard output, no callback.
inline KelReport kelStandardOutput()
{
    return KelReport{nullptr, nullptr, stdout};
}

}  // namespace kelcore
