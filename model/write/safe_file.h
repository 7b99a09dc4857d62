// The writers' files written whole or not at all: the library's and the
// command's one copy (shared/safe_file.h), under the names the writers use.
#pragma once

#include "shared/safe_file.h"

namespace kelwrite {

using kelshared::KEL_SAFE_TICK_BYTES;
using kelshared::kelSafeClose;
using kelshared::kelSafeCommit;
using kelshared::kelSafeDiscard;
using kelshared::KelSafeFile;
using kelshared::kelSafeOpen;
using kelshared::KelSafeTick;
using kelshared::kelSafeWatch;
using kelshared::kelSafeWrite;

}  // namespace kelwrite
