// The renderer tests' GLUT window and feedback-mode capture.
#include "gl_context.h"

#include <GL/glut.h>

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <stdexcept>

namespace {

// Viewport, pixel reading and readVertex's conversion all depend on this one size.
constexpr int WINDOW_SIZE = 100;
// In floats. A triangle takes 2 + 3 * 11 = 35 of them, so about 1870 triangles fit.
constexpr int FEEDBACK_FLOATS = 1 << 16;

// Undoes what an earlier test did to the viewport and these two matrices, and leaves the modelview
// matrix current.
void resetState()
{
    glViewport(0, 0, WINDOW_SIZE, WINDOW_SIZE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

FeedbackVertex readVertex(const std::vector<GLfloat>& buffer, size_t* at)
{
    FeedbackVertex v;
    v.position[0] = buffer[*at] / (WINDOW_SIZE / 2.0f) - 1.0f;
    v.position[1] = buffer[*at + 1] / (WINDOW_SIZE / 2.0f) - 1.0f;
    v.position[2] = buffer[*at + 2] * 2.0f - 1.0f;
    for (int i = 0; i < 4; i++) {
        v.color[i] = buffer[*at + 3 + i];
        v.texcoord[i] = buffer[*at + 7 + i];
    }
    *at += 11;
    return v;
}

// Mesa unloads its driver before the process ends, so LeakSanitizer could
// not name the module of the driver's own unreleased caches and the
// suppressions in lsan_mesa.cpp could not match them. Keeping the driver
// loaded lets them match.
void keepDriverLoaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
        const char* name = info->dlpi_name;
        // RTLD_NOLOAD only finds a library that is already loaded, and RTLD_NODELETE then pins it.
        if (name && (std::strstr(name, "_dri.so") || std::strstr(name, "libgallium")))
            dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        // Zero continues the walk over the loaded libraries.
        return 0;
        },
        nullptr);
}

}  // namespace

void glTestContext()
{
    // GLUT is initialised once per process; later calls only reset the state.
    static bool created = false;
    if (!created) {
        int argc = 1;
        char name[] = "kel-output-test";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_RGBA | GLUT_DEPTH);
        glutInitWindowSize(WINDOW_SIZE, WINDOW_SIZE);
        glutCreateWindow(name);
        keepDriverLoaded();
        created = true;
    }
    resetState();
}

std::vector<unsigned char> glRenderedPixels(const std::function<void()>& draw)
{
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw();
    glFinish();
    std::vector<unsigned char> pixels(4 * WINDOW_SIZE * WINDOW_SIZE);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, WINDOW_SIZE, WINDOW_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

std::vector<FeedbackPrimitive> glFeedback(const std::function<void()>& draw)
{
    std::vector<GLfloat> buffer(FEEDBACK_FLOATS);
    // The buffer must be set before feedback mode is entered.
    glFeedbackBuffer(FEEDBACK_FLOATS, GL_3D_COLOR_TEXTURE, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    // Leaving feedback mode returns the number of floats written, negative when they did not fit.
    const GLint used = glRenderMode(GL_RENDER);
    if (used < 0)
        throw std::runtime_error("feedback buffer overflow");

    std::vector<FeedbackPrimitive> primitives;
    for (size_t at = 0; at < size_t(used);) {
        // Tokens and counts are stored as floats among the values. A polygon's token is followed
        // by its corner count; a pass-through's single value is skipped.
        const GLenum token = GLenum(buffer[at++]);
        FeedbackPrimitive primitive{token, {}};
        size_t count = 0;
        if (token == GL_POLYGON_TOKEN)
            count = size_t(buffer[at++]);
        else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN)
            count = 2;
        else if (token == GL_POINT_TOKEN)
            count = 1;
        else if (token == GL_PASS_THROUGH_TOKEN)
            at++;
        for (size_t i = 0; i < count; i++)
            primitive.vertices.push_back(readVertex(buffer, &at));
        primitives.push_back(primitive);
    }
    return primitives;
}
