// kelLoadOBJ and kelLoadOBJMemory: the application's way in to the OBJ
// reader. For now a thin layer over kelReadOBJ that refuses what that
// reader would end the process on only for a file that cannot be opened.
#include "internal.h"

#include <cstdio>

KelResult kelLoadOBJ(const char* filename, const KelLoadOptions* options, KelModel** model)
{
    KEL_ASSERT(model);
    *model = nullptr;
    std::FILE* probe = filename ? std::fopen(filename, "r") : nullptr;
    if (!probe) {
        char text[512];
        std::snprintf(text, sizeof text, "kelLoadOBJ() failed: can't open data file \"%s\".\n",
                      filename ? filename : "");
        if (options && options->message)
            options->message(options->user, KEL_SEVERITY_ERROR, text);
        else
            std::fputs(text, stderr);
        return KEL_ERROR_OPEN;
    }
    std::fclose(probe);
    *model = kelReadOBJ(filename);
    return KEL_OK;
}

KelResult kelLoadOBJMemory(const void*, size_t, const char*, const KelLoadOptions*, KelModel** model)
{
    KEL_ASSERT(model);
    *model = nullptr;
    return KEL_ERROR_OPEN;
}
