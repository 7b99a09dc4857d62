// draw_trace MODEL ACTION...: draws a fixture model for apitrace. MODEL is
// "sample", "nogroups" (the sample without groups) or "faces" (the sample
// with triangle 1 in material 2, "blue", and vertex colours (i, 0, 1) / 8
// for vertex i). Each ACTION is "d"
// (kelDraw) or "c" (kelCompileList) followed by a mode in decimal; action i
// is bracketed by glPassThrough(i + 1) and glPassThrough(-(i + 1)) so that
// the trace shows where its calls begin and end.
#include "fixture.h"

#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    glutInit(&argc, argv);
    glutCreateWindow("draw_trace");
    if (argc < 2) {
        std::fprintf(stderr, "usage: draw_trace sample|nogroups ACTION...\n");
        return 2;
    }
    ModelPtr model(fixtureSampleModel());
    if (std::strcmp(argv[1], "nogroups") == 0) {
        fixtureRemoveGroups(model.get());
    } else if (std::strcmp(argv[1], "faces") == 0) {
        model->triangles[1].material = 2;
        model->colors = static_cast<float*>(std::calloc(3 * (model->vertexcount + 1), sizeof(float)));
        for (uint32_t i = 1; i <= model->vertexcount; i++) {
            model->colors[3 * i] = float(i) / 8;
            model->colors[3 * i + 2] = 1.0f / 8;
        }
    }
    for (int i = 2; i < argc; i++) {
        const uint32_t mode = uint32_t(std::strtoul(argv[i] + 1, nullptr, 10));
        glPassThrough(GLfloat(i - 1));
        if (argv[i][0] == 'c')
            kelCompileList(model.get(), mode);
        else
            kelDraw(model.get(), mode);
        glPassThrough(GLfloat(1 - i));
    }
    glFinish();
    return 0;
}
