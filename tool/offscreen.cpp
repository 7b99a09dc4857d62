// Framebuffers and the context without a display. Mesa's EGL surfaceless
// platform gives a desktop OpenGL (compatibility) context with no window
// system at all; every frame goes into a multisampled framebuffer object of
// colour and depth renderbuffers and is resolved by a blit, into a plain
// framebuffer to be read or into the window's back buffer.
#define GL_GLEXT_PROTOTYPES 1
#include "offscreen.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

// As many samples as the implementation and the memory budget allow.
static int chooseSamples(int width, int height)
{
    GLint most = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &most);
    // The loop halves the count until the estimate fits: 8192x8192 takes 4 GiB at 8 samples, 2 GiB
    // at 4 and exactly 1 GiB at 2, which is not over the limit, so 2 is kept. One sample is never
    // reduced further, however large the image.
    int samples = std::min<int>(most, MAX_SAMPLES);
    // Colour and depth, four bytes each, per sample.
    while (samples > 1 && static_cast<double>(width) * height * samples * 8 > MAX_SAMPLE_BYTES)
        samples /= 2;
    return std::max(samples, 0);
}

// Needs a current context and a Framebuffer holding no names, since its fields are overwritten
// without being released. The size check fails before anything is made; a later failure goes
// through framebufferClose, so a false return leaves nothing to close.
bool framebufferOpen(Framebuffer& framebuffer, int width, int height, std::string* error)
{
    GLint largest = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
    if (width > largest || height > largest) {
        *error = "the largest image this OpenGL makes is " + std::to_string(largest) + "x" + std::to_string(largest);
        return false;
    }
    framebuffer.width = width;
    framebuffer.height = height;
    framebuffer.samples = chooseSamples(width, height);
    glGenRenderbuffers(1, &framebuffer.color);
    glBindRenderbuffer(GL_RENDERBUFFER, framebuffer.color);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, framebuffer.samples, GL_RGBA8, width, height);
    glGenRenderbuffers(1, &framebuffer.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, framebuffer.depth);
    // Depth takes the same sample count as colour, because a framebuffer whose attachments differ
    // in samples is not complete.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, framebuffer.samples, GL_DEPTH_COMPONENT24, width, height);
    glGenFramebuffers(1, &framebuffer.multisampled);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.multisampled);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, framebuffer.color);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, framebuffer.depth);
    // The status is that of the framebuffer bound now, so it must be taken before the resolved one
    // is bound.
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;

    glGenRenderbuffers(1, &framebuffer.resolvedColor);
    glBindRenderbuffer(GL_RENDERBUFFER, framebuffer.resolvedColor);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glGenFramebuffers(1, &framebuffer.resolved);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.resolved);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, framebuffer.resolvedColor);
    complete = complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The storage calls report a lack of memory only through glGetError. An error still pending
    // from earlier calls in this context also counts as a failure here.
    if (!complete || glGetError() != GL_NO_ERROR) {
        *error = "cannot make a framebuffer of " + std::to_string(width) + "x" + std::to_string(height);
        framebufferClose(framebuffer);
        return false;
    }
    return true;
}

void framebufferBind(const Framebuffer& framebuffer)
{
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.multisampled);
}

// Leaves the read and draw targets on different framebuffers, so both callers rebind the
// multisampled one afterwards. The two rectangles are equal because a multisampled blit cannot
// scale.
static void resolveInto(const Framebuffer& framebuffer, unsigned target)
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer.multisampled);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
    glBlitFramebuffer(0, 0, framebuffer.width, framebuffer.height, 0, 0, framebuffer.width, framebuffer.height,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

Picture framebufferRead(const Framebuffer& framebuffer)
{
    // glReadPixels cannot read multisampled storage, so the samples go into the plain framebuffer
    // first, which then becomes the read target.
    resolveInto(framebuffer, framebuffer.resolved);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer.resolved);
    glFinish();
    Picture picture;
    picture.width = framebuffer.width;
    picture.height = framebuffer.height;
    picture.rgb.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3);
    // The default alignment of 4 pads rows: a width of 5 gives 15 bytes, padded to 16, which would
    // run past a buffer sized without padding. Rows arrive bottom first, as OpenGL orders them.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, picture.width, picture.height, GL_RGB, GL_UNSIGNED_BYTE, picture.rgb.data());
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.multisampled);
    return picture;
}

void framebufferShow(const Framebuffer& framebuffer)
{
    // Target 0 is the window's own framebuffer; swapping its buffers is left to the caller.
    resolveInto(framebuffer, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.multisampled);
}

// Zero names are skipped and the struct is reset, so this works on a half-made framebuffer and
// when called twice. The context that made the names must still be current.
void framebufferClose(Framebuffer& framebuffer)
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (unsigned* name : {&framebuffer.multisampled, &framebuffer.resolved})
        if (*name)
            glDeleteFramebuffers(1, name);
    for (unsigned* name : {&framebuffer.color, &framebuffer.depth, &framebuffer.resolvedColor})
        if (*name)
            glDeleteRenderbuffers(1, name);
    framebuffer = Framebuffer{};
}

bool offscreenOpen(Offscreen& offscreen, std::string* error)
{
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        *error = "EGL has no platform displays";
        return false;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        *error = "no EGL surfaceless display (is Mesa's libegl-mesa0 installed?)";
        return false;
    }
    // Stored before the remaining steps so that offscreenClose can terminate the display if one of
    // them fails.
    offscreen.display = display;
    // The surface type is named because EGL otherwise asks for configurations that support
    // windows, which a surfaceless platform does not have.
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    // EGL creates OpenGL ES contexts unless another API is bound first. eglChooseConfig can
    // succeed with no match, hence the separate test of the count.
    if (!eglBindAPI(EGL_OPENGL_API) || !eglChooseConfig(display, configAttributes, &config, 1, &configs) ||
        configs < 1) {
        *error = "no EGL configuration for desktop OpenGL";
        offscreenClose(offscreen);
        return false;
    }
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        *error = "cannot make an OpenGL context without a surface";
        // offscreen.context is not set yet, so offscreenClose would not destroy this context.
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
        offscreenClose(offscreen);
        return false;
    }
    offscreen.context = context;
    return true;
}

void offscreenClose(Offscreen& offscreen)
{
    if (offscreen.display) {
        // A context that is still current is only marked for destruction, so it is released first.
        eglMakeCurrent(offscreen.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (offscreen.context)
            eglDestroyContext(offscreen.display, offscreen.context);
        eglTerminate(offscreen.display);
    }
    offscreen.display = nullptr;
    offscreen.context = nullptr;
}
