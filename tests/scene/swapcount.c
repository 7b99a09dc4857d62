/* A frame counter that sits outside the program: preloaded into velmaris,
 * it counts the buffer swaps (one per frame) and, when the process ends,
 * writes to the file named by VELMARIS_SWAPCOUNT_FILE the number of frames
 * swapped within the first VELMARIS_SWAPCOUNT_SECONDS (default 10) after
 * the first frame, and that span in seconds. The process may end by exit
 * or by SIGTERM. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <GL/glx.h>

static long frames, framesInSpan;
static double first, last, span = 10.0;

static void onTerm(int signal);

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

void glXSwapBuffers(Display* display, GLXDrawable drawable)
{
    static void (*real)(Display*, GLXDrawable);
    if (!real) {
        const char* seconds = getenv("VELMARIS_SWAPCOUNT_SECONDS");
        if (seconds)
            span = atof(seconds);
        real = (void (*)(Display*, GLXDrawable))dlsym(RTLD_NEXT, "glXSwapBuffers");
        signal(SIGTERM, onTerm);
    }
    real(display, drawable);
    double t = now();
    if (frames++ == 0)
        first = t;
    if (t - first <= span) {
        framesInSpan = frames;
        last = t;
    }
}

static void report(void);

static void onTerm(int signal)
{
    (void)signal;
    report();
    _exit(0);
}

__attribute__((destructor)) static void report(void)
{
    static int written;
    if (written++)
        return;
    const char* path = getenv("VELMARIS_SWAPCOUNT_FILE");
    FILE* out = path ? fopen(path, "w") : NULL;
    if (!out)
        return;
    fprintf(out, "%ld %.3f\n", framesInSpan, last - first);
    fclose(out);
}
