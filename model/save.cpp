// kelSaveOBJ: the application's way to write a model. For now a thin layer
// over kelWriteOBJ.
#include "internal.h"

KelResult kelSaveOBJ(const KelModel* model, const char* filename, uint32_t mode, const KelSaveOptions*)
{
    KEL_ASSERT(model);
    kelWriteOBJ(const_cast<KelModel*>(model), filename, mode);
    return KEL_OK;
}
