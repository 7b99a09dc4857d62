// draw_trace MODEL ACTION...: draws a fixture model for apitrace. MODEL is
// "sample" or "nogroups" (the sample without groups). Each ACTION is "d"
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
