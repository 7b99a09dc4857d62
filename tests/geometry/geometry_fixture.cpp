// Hand-built models for the geometry tests (see geometry_fixture.h).
#include "geometry_fixture.h"

#include <cstdlib>

namespace fixture {

// Allocates one element more than count, so index count is valid and element 0 stays zero: count 4
// and width 3 give 15 floats, with element 4 at floats 12 to 14. The caller releases the array
// with std::free.
float* allocVectors(size_t count, size_t width)
{
    float* v = static_cast<float*>(std::malloc((count + 1) * width * sizeof(float)));
    std::memset(v, 0, (count + 1) * width * sizeof(float));
    return v;
}

static char* copyString(const char* text)
{
    char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

Model makeModel(const std::vector<Vec3>& vertices, const std::vector<Corners>& triangles)
{
    // Zeroed memory leaves normals, colors and the other unset arrays null with zero counts.
    KelModel* m = static_cast<KelModel*>(std::calloc(1, sizeof(KelModel)));
    m->path = copyString("fixture.obj");
    m->vertexcount = (uint32_t)vertices.size();
    m->vertices = allocVectors(vertices.size(), 3);
    for (size_t i = 0; i < vertices.size(); i++)
        std::memcpy(&m->vertices[3 * (i + 1)], vertices[i].data(), 3 * sizeof(float));

    m->trianglecount = (uint32_t)triangles.size();
    // Triangles are stored from index 0, unlike vertices; the spare element keeps the request
    // above zero bytes for an empty list.
    m->triangles = static_cast<KelTriangle*>(std::calloc(triangles.size() + 1, sizeof(KelTriangle)));
    for (size_t t = 0; t < triangles.size(); t++)
        for (int k = 0; k < 3; k++)
            m->triangles[t].vertexidx[k] = triangles[t][k];

    std::vector<uint32_t> all(triangles.size());
    for (size_t t = 0; t < all.size(); t++)
        all[t] = (uint32_t)t;
    KelGroup* g = static_cast<KelGroup*>(std::calloc(1, sizeof(KelGroup)));
    g->name = copyString("default");
    // The group must be attached before setGroupTriangles, which reaches it through model->groups
    // and frees its still null list.
    m->groups = g;
    m->groupcount = 1;
    setGroupTriangles(m, all);
    return Model(m);
}

void setNormals(KelModel* model, const std::vector<Vec3>& normals)
{
    // Freeing null does nothing, so a first call works too; the triangles' normalidx values stay
    // as they were.
    std::free(model->normals);
    model->normalcount = (uint32_t)normals.size();
    model->normals = allocVectors(normals.size(), 3);
    for (size_t i = 0; i < normals.size(); i++)
        std::memcpy(&model->normals[3 * (i + 1)], normals[i].data(), 3 * sizeof(float));
}

// The entries are 0-based triangle indices, copied without a range check; the group keeps its
// name.
void setGroupTriangles(KelModel* model, const std::vector<uint32_t>& triangles)
{
    KelGroup* g = model->groups;
    std::free(g->triangles);
    g->trianglecount = (uint32_t)triangles.size();
    g->triangles = static_cast<uint32_t*>(std::malloc((triangles.size() + 1) * sizeof(uint32_t)));
    for (size_t i = 0; i < triangles.size(); i++)
        g->triangles[i] = triangles[i];
}

}  // namespace fixture
