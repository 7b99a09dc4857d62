// kelSaveOBJ: the application's way to write a model. The writer of
// kelWriteOBJ, with numbers in the shortest form that reads back exactly
// (or the decimals the caller asks for), every failure a result code and
// every message through the caller's callback.
#include "internal.h"
#include "materials_used.h"
#include "messages.h"
#include "modes.h"
#include "writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace kelcore;
using namespace kelwrite;

namespace {

void reportFailure(const KelReport& report, const KelWriteFailure& failure)
{
    const char* format = failure.result == KEL_ERROR_OPEN        ? kelmsg::saveOpen
                         : failure.result == KEL_ERROR_CANCELLED ? kelmsg::saveCancelled
                                                                 : kelmsg::saveFailed;
    // The cancel's message has no cause; snprintf ignores the extra argument.
    const char* cause = std::strerror(failure.error);
    const int length = std::snprintf(nullptr, 0, format, failure.path, cause);
    std::string text(size_t(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, failure.path, cause);
    kelReportLine(report, KEL_SEVERITY_ERROR, text.c_str());
}

// Under KEL_MATERIAL every group's, line's and point set's material, and
// with KEL_FACE_MATERIALS every triangle's, is named in the file.
bool materialsWithin(const KelModel* model, uint32_t mode, const char* filename, const KelReport& report)
{
    if (!(mode & KEL_MATERIAL))
        return true;
    KelBadMaterial bad{};
    if (kelCheckMaterials(model, KelMaterialUses{(mode & KEL_FACE_MATERIALS) != 0, true, true}, &bad))
        return true;
    const char* name = filename ? filename : "";
    const std::string text = kelBadMaterialMessage(bad, name, kelmsg::saveBadMaterial, kelmsg::saveBadGroupMaterial);
    kelReportLine(report, KEL_SEVERITY_ERROR, text.c_str());
    return false;
}

}  // namespace

KelResult kelSaveOBJ(const KelModel* model, const char* filename, uint32_t mode, const KelSaveOptions* options)
{
    KEL_ASSERT(model);
    const KelSaveOptions defaults{};
    if (!options)
        options = &defaults;
    const KelReport report{options->message, options->user, stderr};

    mode = kelCheckMode(model, mode, kelmsg::saveModeWarnings, report);
    if (!materialsWithin(model, mode, filename, report))
        return KEL_ERROR_INPUT;
    const int decimals = options->decimals > 0 ? options->decimals : SHORTEST_DECIMALS;
    KelWriteFailure failure;
    KelSaveProgress progress{options->progress, options->user, 0, 0, false};
    const KelResult result = kelWriteModel(model, filename, mode, decimals, &failure, &progress, options->library);
    if (result != KEL_OK) {
        reportFailure(report, failure);
        std::free(failure.path);
    }
    return result;
}
