// kelDraw and kelCompileList: the model in immediate-mode OpenGL, group by
// group (and, when asked, its lines and points), or recorded into a new
// display list.
#include "internal.h"
#include "messages.h"
#include "modes.h"

#include <GL/gl.h>

using namespace kelcore;

namespace {

// The material of no triangle: the first triangle drawn under
// KEL_FACE_MATERIALS always differs from it.
constexpr uint32_t NO_MATERIAL = UINT32_MAX;

// KEL_COLOR and KEL_VERTEX_COLORS let the current colour drive the
// material; KEL_MATERIAL sets the material itself, so colour tracking must
// be off. Otherwise the caller's choice stands.
void switchColorMaterial(uint32_t mode)
{
    if (mode & (KEL_COLOR | KEL_VERTEX_COLORS))
        glEnable(GL_COLOR_MATERIAL);
    else if (mode & KEL_MATERIAL)
        glDisable(GL_COLOR_MATERIAL);
}

// A material as KEL_MATERIAL applies it, or its diffuse colour under
// KEL_COLOR (the mode checks leave at most one of the two).
void applyMaterial(const KelMaterial& material, uint32_t mode)
{
    if (mode & KEL_MATERIAL) {
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, material.ambient);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, material.diffuse);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, material.specular);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, material.shininess);
    }
    if (mode & KEL_COLOR)
        glColor3fv(material.diffuse);
}

// One triangle's normal, texture coordinates, colours and positions, as
// pointers straight into the model's arrays.
void sendTriangle(const KelModel* model, const KelTriangle& triangle, uint32_t mode)
{
    if (mode & KEL_FLAT)
        glNormal3fv(&model->facetnorms[3 * triangle.facetidx]);
    for (int k = 0; k < 3; k++) {
        if (mode & KEL_SMOOTH)
            glNormal3fv(&model->normals[3 * triangle.normalidx[k]]);
        if (mode & KEL_TEXTURE)
            glTexCoord2fv(&model->texcoords[2 * triangle.texcoordidx[k]]);
        if (mode & KEL_VERTEX_COLORS)
            glColor3fv(&model->colors[3 * triangle.vertexidx[k]]);
        glVertex3fv(&model->vertices[3 * triangle.vertexidx[k]]);
    }
}

// A group: its material or colour, then its triangles, filled in one
// glBegin/glEnd pair or outlined as one line loop each. Under
// KEL_FACE_MATERIALS each triangle's own material is applied instead,
// wherever it differs from the one applied last (`applied`, kept across
// groups).
void drawGroup(const KelModel* model, const KelGroup* group, uint32_t mode, uint32_t* applied)
{
    const bool materials = mode & (KEL_COLOR | KEL_MATERIAL);
    const bool perFace = materials && (mode & KEL_FACE_MATERIALS);
    if (materials && !perFace)
        applyMaterial(model->materials[group->material], mode);

    const bool wireframe = mode & KEL_WIREFRAME;
    if (!wireframe)
        glBegin(GL_TRIANGLES);
    for (uint32_t i = 0; i < group->trianglecount; i++) {
        const KelTriangle& triangle = model->triangles[group->triangles[i]];
        if (perFace && triangle.material != *applied) {
            applyMaterial(model->materials[triangle.material], mode);
            *applied = triangle.material;
        }
        if (wireframe)
            glBegin(GL_LINE_LOOP);
        sendTriangle(model, triangle, mode);
        if (wireframe)
            glEnd();
    }
    if (!wireframe)
        glEnd();
}

// Under KEL_LINES_POINTS, after the groups: each line as a line strip and
// each point set as points, with the element's material or colour where it
// differs from the one applied last, and no normal.
void drawElements(const KelModel* model, uint32_t mode, uint32_t* applied)
{
    const bool materials = mode & (KEL_COLOR | KEL_MATERIAL);
    for (int kind = 0; kind < 2; kind++) {
        const bool lines = kind == 0;
        const KelElement* elements = lines ? model->lines : model->pointsets;
        const uint32_t count = lines ? model->linecount : model->pointsetcount;
        const uint32_t* vertices = lines ? model->linevertexidx : model->pointvertexidx;
        const uint32_t* texcoords = lines && (mode & KEL_TEXTURE) ? model->linetexcoordidx : nullptr;
        for (uint32_t i = 0; i < count; i++) {
            const KelElement& element = elements[i];
            if (materials && element.material != *applied) {
                applyMaterial(model->materials[element.material], mode);
                *applied = element.material;
            }
            glBegin(lines ? GL_LINE_STRIP : GL_POINTS);
            for (uint32_t k = element.first; k < element.first + element.count; k++) {
                if (mode & KEL_TEXTURE)
                    glTexCoord2fv(&model->texcoords[2 * (texcoords ? texcoords[k] : 0)]);
                if (mode & KEL_VERTEX_COLORS)
                    glColor3fv(&model->colors[3 * vertices[k]]);
                glVertex3fv(&model->vertices[3 * vertices[k]]);
            }
            glEnd();
        }
    }
}

}  // namespace

void kelDraw(const KelModel* model, uint32_t mode)
{
    KEL_ASSERT(model);
    KEL_ASSERT(model->vertices);

    mode = kelCheckMode(model, mode, kelmsg::drawModeWarnings, kelStandardOutput());
    switchColorMaterial(mode);
    uint32_t applied = NO_MATERIAL;
    for (const KelGroup* group = model->groups; group; group = group->next)
        drawGroup(model, group, mode, &applied);
    if (mode & KEL_LINES_POINTS) {
        // Per group, the material was applied without being noted.
        if (!(mode & KEL_FACE_MATERIALS))
            applied = NO_MATERIAL;
        drawElements(model, mode, &applied);
    }
}

uint32_t kelCompileList(const KelModel* model, uint32_t mode)
{
    KEL_ASSERT(model);
    KEL_ASSERT(model->vertices);

    // Without a free list name there is nothing to record into; drawing
    // directly instead would surprise a caller who asked for a list.
    const GLuint list = glGenLists(1);
    if (list == 0)
        return 0;
    glNewList(list, GL_COMPILE);
    kelDraw(model, mode);
    glEndList();
    return list;
}
