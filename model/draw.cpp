// kelDraw and kelCompileList: the model in immediate-mode OpenGL, group by
// group, or recorded into a new display list.
#include "internal.h"
#include "messages.h"
#include "modes.h"

#include <GL/gl.h>

namespace {

// KEL_COLOR lets the current colour drive the material; KEL_MATERIAL sets
// the material itself, so colour tracking must be off. Otherwise the
// caller's choice stands.
void switchColorMaterial(uint32_t mode)
{
    if (mode & KEL_COLOR)
        glEnable(GL_COLOR_MATERIAL);
    else if (mode & KEL_MATERIAL)
        glDisable(GL_COLOR_MATERIAL);
}

void applyMaterial(const KelMaterial& material)
{
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, material.ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, material.diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, material.specular);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, material.shininess);
}

// One triangle's normal, texture coordinates and positions, as pointers
// straight into the model's arrays.
void sendTriangle(const KelModel* model, const KelTriangle& triangle, uint32_t mode)
{
    if (mode & KEL_FLAT)
        glNormal3fv(&model->facetnorms[3 * triangle.facetidx]);
    for (int k = 0; k < 3; k++) {
        if (mode & KEL_SMOOTH)
            glNormal3fv(&model->normals[3 * triangle.normalidx[k]]);
        if (mode & KEL_TEXTURE)
            glTexCoord2fv(&model->texcoords[2 * triangle.texcoordidx[k]]);
        glVertex3fv(&model->vertices[3 * triangle.vertexidx[k]]);
    }
}

// A group: its material or colour, then its triangles, filled in one
// glBegin/glEnd pair or outlined as one line loop each.
void drawGroup(const KelModel* model, const KelGroup* group, uint32_t mode)
{
    const KelMaterial* material = (mode & (KEL_COLOR | KEL_MATERIAL)) ? &model->materials[group->material] : nullptr;
    if (mode & KEL_MATERIAL)
        applyMaterial(*material);
    if (mode & KEL_COLOR)
        glColor3fv(material->diffuse);

    const bool wireframe = mode & KEL_WIREFRAME;
    if (!wireframe)
        glBegin(GL_TRIANGLES);
    for (uint32_t i = 0; i < group->trianglecount; i++) {
        if (wireframe)
            glBegin(GL_LINE_LOOP);
        sendTriangle(model, model->triangles[group->triangles[i]], mode);
        if (wireframe)
            glEnd();
    }
    if (!wireframe)
        glEnd();
}

}  // namespace

void kelDraw(KelModel* model, uint32_t mode)
{
    KEL_ASSERT(model);
    KEL_ASSERT(model->vertices);

    mode = kelCheckMode(model, mode, kelmsg::drawModeWarnings);
    switchColorMaterial(mode);
    for (const KelGroup* group = model->groups; group; group = group->next)
        drawGroup(model, group, mode);
}

uint32_t kelCompileList(KelModel* model, uint32_t mode)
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
