// The seven mode checks that the renderer and the writer run before they
// touch a model. Both use the same table of conditions; each passes its own
// wording of the warnings (kelmsg::drawModeWarnings, writeModeWarnings).
#pragma once

#include "kel.h"

// Checks `mode` against `model` in the fixed order of kel.h. Each failed
// check prints warnings[i] to standard output and clears one flag; later
// checks see the adjusted mode. Bits that name no flag (64 and above) are
// dropped. Returns the adjusted mode; `warnings` holds
// kelmsg::modeCheckCount texts.
uint32_t kelCheckMode(const KelModel* model, uint32_t mode, const char* const* warnings);
