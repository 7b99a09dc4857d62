// Leaks that LeakSanitizer finds inside Mesa and the X libraries, which
// keep caches and per-display records until the process ends. Only those
// objects are suppressed; the library's own allocations stay checked.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libGL.so\n"
           "leak:libGLX.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:libGLdispatch.so\n"
           "leak:libX11.so\n"
           "leak:libxcb.so\n"
           "leak:libglut.so\n"
           "leak:_dri.so\n"
           "leak:libgallium\n"
           "leak:libLLVM\n";
}
