// An OpenGL context without any display. Mesa's EGL surfaceless platform
// gives a desktop OpenGL (compatibility) context with no window system at
// all; the frame goes into a framebuffer object of colour and depth
// renderbuffers and is read back from there.
#define GL_GLEXT_PROTOTYPES 1
#include "offscreen.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

bool offscreenOpen(Offscreen& offscreen, int width, int height, std::string* error)
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        *error = "EGL has no platform displays";
        return false;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        *error = "no EGL surfaceless display (is Mesa's libegl-mesa0 installed?)";
        return false;
    }
    offscreen.display = display;
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!eglBindAPI(EGL_OPENGL_API) || !eglChooseConfig(display, configAttributes, &config, 1, &configs) ||
        configs < 1) {
        *error = "no EGL configuration for desktop OpenGL";
        offscreenClose(offscreen);
        return false;
    }
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        *error = "cannot make an OpenGL context without a surface";
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
        offscreenClose(offscreen);
        return false;
    }
    offscreen.context = context;

    glGenRenderbuffers(1, &offscreen.color);
    glBindRenderbuffer(GL_RENDERBUFFER, offscreen.color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glGenRenderbuffers(1, &offscreen.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, offscreen.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glGenFramebuffers(1, &offscreen.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, offscreen.framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, offscreen.color);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, offscreen.depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        *error = "cannot make a framebuffer of that size";
        offscreenClose(offscreen);
        return false;
    }
    offscreen.width = width;
    offscreen.height = height;
    return true;
}

Picture readPixels(int width, int height)
{
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, picture.rgb.data());
    return picture;
}

Picture offscreenRead(const Offscreen& offscreen)
{
    glFinish();
    return readPixels(offscreen.width, offscreen.height);
}

void offscreenClose(Offscreen& offscreen)
{
    if (offscreen.framebuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &offscreen.framebuffer);
        glDeleteRenderbuffers(1, &offscreen.color);
        glDeleteRenderbuffers(1, &offscreen.depth);
        offscreen.framebuffer = 0;
    }
    if (offscreen.display) {
        eglMakeCurrent(offscreen.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (offscreen.context)
            eglDestroyContext(offscreen.display, offscreen.context);
        eglTerminate(offscreen.display);
    }
    offscreen.display = nullptr;
    offscreen.context = nullptr;
}
