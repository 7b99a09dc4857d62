// libFuzzer target of the glTF reader: an input is a GLB or a JSON glTF
// file, read from memory without a folder (so no file is opened). Every
// model it gives is checked to point only at elements it has, then
// destroyed; a failure must leave no model. The sanitizers catch the rest.
#include "kel.h"

#include <cstdint>
#include <cstdlib>

namespace {

void quiet(void*, KelSeverity, const char*) {}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkModel(const KelModel* m)
{
    for (uint32_t t = 0; t < m->trianglecount; t++)
        for (int c = 0; c < 3; c++) {
            const KelTriangle& tri = m->triangles[t];
            check(tri.vertexidx[c] >= 1 && tri.vertexidx[c] <= m->vertexcount);
            check(tri.normalidx[c] <= m->normalcount && tri.texcoordidx[c] <= m->texcoordcount);
            check(tri.material < (m->materialcount ? m->materialcount : 1));
        }
    for (uint32_t l = 0; l < m->linecount; l++)
        check(m->lines[l].first + m->lines[l].count <= m->linecornercount);
    for (uint32_t i = 0; i < m->linecornercount; i++)
        check(m->linevertexidx[i] >= 1 && m->linevertexidx[i] <= m->vertexcount);
    for (uint32_t i = 0; i < m->pointcount; i++)
        check(m->pointvertexidx[i] >= 1 && m->pointvertexidx[i] <= m->vertexcount);
    uint32_t triangles = 0;
    for (uint32_t o = 0; o < m->objectcount; o++) {
        check(m->objects[o].firsttriangle == triangles && m->objects[o].name);
        triangles += m->objects[o].trianglecount;
    }
    check(triangles == m->trianglecount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KelLoadOptions options{};
    options.message = quiet;
    KelModel* model = nullptr;
    const KelResult result = kelLoadGLTFMemory(data, size, nullptr, &options, &model);
    check((result == KEL_OK) == (model != nullptr));
    if (model) {
        checkModel(model);
        kelDestroy(model);
    }
    return 0;
}
