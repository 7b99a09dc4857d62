// kel view: shows a model in a GLUT window that the mouse turns, zooms and
// pans and the keys switch between modes, or renders one frame offscreen
// into a PNG image and exits.
#include "args.h"
#include "commands.h"
#include "image.h"
#include "load.h"
#include "offscreen.h"
#include "progress.h"
#include "render.h"

#include <GL/freeglut.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static const char* const HELP =
    "Usage: kel view [OPTION]... FILE\n"
    "Show the OBJ model FILE in a window, centred and fitted, lit, with its materials,\n"
    "vertex colours and textures; or, with --screenshot, render one frame into a PNG\n"
    "image without any display and exit.\n"
    "\n"
    "      --screenshot OUT.png  render one frame into OUT.png and exit\n"
    "      --size WxH            the window or image size (default 800x600)\n"
    "      --turn X,Y            turn the model X degrees about x, then Y about y\n"
    "      --wireframe           draw the triangles' edges only\n"
    "      --flat                flat shading (one normal per triangle)\n"
    "      --smooth              smooth shading (the default)\n"
    "      --angle DEGREES       smoothing angle of generated normals (default 45);\n"
    "                            replaces the normals the file has\n"
    "      --no-materials        one grey material instead of the model's\n"
    "      --no-colors           without the vertices' colours\n"
    "      --no-textures         without texture images\n"
    "      --progress-delay SECONDS\n"
    "                            on a terminal, show a progress bar on standard\n"
    "                            error for a read that takes longer (default 1)\n"
    "  -h, --help                display this help and exit\n"
    "\n"
    "In the window, left drag turns, right drag or the wheel zooms, middle drag pans;\n"
    "press ? for the keys.\n";

static const char* const KEYS =
    "kel view keys:\n"
    "  w          wireframe on and off\n"
    "  f          flat shading\n"
    "  s          smooth shading\n"
    "  m          materials on and off\n"
    "  c          vertex colours on and off\n"
    "  t          textures on and off\n"
    "  + / -      raise / lower the smoothing angle by 15 degrees\n"
    "  r          reset the view\n"
    "  p          save a screenshot (kel-view-N.png in the current folder)\n"
    "  ?          print these keys\n"
    "  q, Escape  quit\n"
    "Mouse: left drag turns, right drag or the wheel zooms, middle drag pans.\n";

constexpr int DEFAULT_WIDTH = 800;
constexpr int DEFAULT_HEIGHT = 600;
constexpr float DEGREES_PER_PIXEL = 0.5f;
constexpr float ZOOM_PER_PIXEL = 1.01f;
constexpr float ZOOM_PER_WHEEL_STEP = 1.1f;
constexpr float MAX_SMOOTHING_ANGLE = 180;
constexpr long MAX_FRAMES = 1000000;
constexpr float DEGREES_PER_TIMED_FRAME = 1;

struct ViewJob {
    const char* file = nullptr;
    const char* screenshot = nullptr;
    int width = DEFAULT_WIDTH, height = DEFAULT_HEIGHT;
    long frames = 0; // 0: interactive
    double delay = PROGRESS_DELAY_SECONDS;
    ViewSettings settings;
};

static ViewJob parseCommandLine(int argc, char** argv)
{
    ViewJob job;
    job.settings.angle = 45;
    Args args{"view", argc, argv};
    bool optionsDone = false;
    while (!args.done()) {
        const char* arg = args.take();
        if (optionsDone || !isOption(arg)) {
            if (job.file)
                usageError("view", std::string("unexpected argument '") + arg + "'");
            job.file = arg;
        } else if (!std::strcmp(arg, "--")) {
            optionsDone = true;
        } else if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            std::fputs(HELP, stdout);
            std::exit(0);
        } else if (!std::strcmp(arg, "--screenshot")) {
            job.screenshot = args.value(arg);
        } else if (!std::strcmp(arg, "--size")) {
            parseSize("view", arg, args.value(arg), &job.width, &job.height);
        } else if (!std::strcmp(arg, "--turn")) {
            parseFloats("view", arg, args.value(arg), job.settings.turn, 2);
        } else if (!std::strcmp(arg, "--angle")) {
            job.settings.angle = parseFloat("view", arg, args.value(arg));
            job.settings.angleChosen = true;
        } else if (!std::strcmp(arg, "--frames")) {
            const char* text = args.value(arg);
            char* stop = nullptr;
            job.frames = std::strtol(text, &stop, 10);
            if (stop == text || *stop || job.frames < 1 || job.frames > MAX_FRAMES)
                usageError("view", std::string("invalid frame count '") + text + "' for '--frames'");
        } else if (!std::strcmp(arg, PROGRESS_DELAY_OPTION)) {
            job.delay = parseSeconds("view", arg, args.value(arg));
        } else if (!std::strcmp(arg, "--wireframe")) {
            job.settings.wireframe = true;
        } else if (!std::strcmp(arg, "--flat")) {
            job.settings.smooth = false;
        } else if (!std::strcmp(arg, "--smooth")) {
            job.settings.smooth = true;
        } else if (!std::strcmp(arg, "--no-materials")) {
            job.settings.materials = false;
        } else if (!std::strcmp(arg, "--no-colors")) {
            job.settings.colors = false;
        } else if (!std::strcmp(arg, "--no-textures")) {
            job.settings.textures = false;
        } else {
            usageError("view", std::string("unrecognized option '") + arg + "'");
        }
    }
    if (!job.file)
        usageError("view", "missing FILE");
    return job;
}

static KelModel* readModel(const char* path, double delay)
{
    LoadReport report;
    KelModel* model = loadModel(path, true, delay, &report);
    if (!model) {
        std::fprintf(stderr, "kel view: %s\n", report.error.c_str());
        return nullptr;
    }
    if (report.warningcount == 1)
        std::fprintf(stderr, "kel view: %s: 1 warning while reading: %s\n", path, report.warnings[0].c_str());
    else if (report.warningcount > 1)
        std::fprintf(stderr, "kel view: %s: %llu warnings while reading, the first: %s\n", path,
                     static_cast<unsigned long long>(report.warningcount), report.warnings[0].c_str());
    return model;
}

// ---- one frame without a display ----

static int renderScreenshot(const ViewJob& job, KelModel* model)
{
    Offscreen offscreen;
    std::string error;
    if (!offscreenOpen(offscreen, job.width, job.height, &error)) {
        std::fprintf(stderr, "kel view: cannot render offscreen: %s\n", error.c_str());
        return 1;
    }
    Scene scene;
    sceneInit(scene, model, job.file);
    sceneDraw(scene, job.settings, job.width, job.height);
    Picture picture = offscreenRead(offscreen);
    sceneRelease(scene);
    offscreenClose(offscreen);
    if (!writePicture(job.screenshot, picture)) {
        std::fprintf(stderr, "kel view: cannot write %s\n", job.screenshot);
        return 1;
    }
    return 0;
}

// ---- the window ----

// GLUT's callbacks carry no user data: the window's one state.
static struct {
    Scene scene;
    ViewSettings settings;
    ViewSettings initial;
    int width = 0, height = 0;
    int button = -1;
    int lastX = 0, lastY = 0;
    long framesLeft = 0; // of a timed run
    long framesTimed = 0;
    double timingStart = 0;
} window;

static void display()
{
    sceneDraw(window.scene, window.settings, window.width, window.height);
    glutSwapBuffers();
}

// A timed run: the clock starts after the first frame, which records the
// display list; every later frame turns the model a little.
static void timedFrame()
{
    display();
    glFinish();
    if (window.timingStart == 0) {
        window.timingStart = nowSeconds();
        return;
    }
    ++window.framesTimed;
    window.settings.turn[1] += DEGREES_PER_TIMED_FRAME;
    if (--window.framesLeft <= 0) {
        double seconds = nowSeconds() - window.timingStart;
        std::printf("%ld frames in %.2f s: %.1f frames per second\n", window.framesTimed, seconds,
                    window.framesTimed / seconds);
        std::fflush(stdout);
        glutLeaveMainLoop();
    }
}

static void reshape(int width, int height)
{
    window.width = width;
    window.height = height;
    glutPostRedisplay();
}

static void saveScreenshot()
{
    std::string name;
    struct stat info;
    for (int n = 1;; ++n) {
        name = "kel-view-" + std::to_string(n) + ".png";
        if (stat(name.c_str(), &info) != 0)
            break;
    }
    sceneDraw(window.scene, window.settings, window.width, window.height);
    glFinish();
    glReadBuffer(GL_BACK);
    Picture picture = readPixels(window.width, window.height);
    if (writePicture(name, picture))
        std::printf("kel view: saved %s\n", name.c_str());
    else
        std::fprintf(stderr, "kel view: cannot write %s\n", name.c_str());
    std::fflush(stdout);
}

static void keyboard(unsigned char key, int, int)
{
    ViewSettings& settings = window.settings;
    switch (key) {
    case 'q':
    case 27:
        glutLeaveMainLoop();
        return;
    case 'w': settings.wireframe = !settings.wireframe; break;
    case 'f': settings.smooth = false; break;
    case 's': settings.smooth = true; break;
    case 'm': settings.materials = !settings.materials; break;
    case 'c': settings.colors = !settings.colors; break;
    case 't': settings.textures = !settings.textures; break;
    case '+':
    case '=':
    case '-':
        settings.angle += key == '-' ? -SMOOTHING_ANGLE_STEP : SMOOTHING_ANGLE_STEP;
        settings.angle = std::fmin(std::fmax(settings.angle, 0.0f), MAX_SMOOTHING_ANGLE);
        settings.angleChosen = true;
        settings.smooth = true;
        std::printf("kel view: smoothing angle %g\n", settings.angle);
        std::fflush(stdout);
        break;
    case 'r':
        std::memcpy(settings.turn, window.initial.turn, sizeof settings.turn);
        std::memcpy(settings.pan, window.initial.pan, sizeof settings.pan);
        settings.zoom = window.initial.zoom;
        break;
    case 'p': saveScreenshot(); break;
    case '?':
        std::fputs(KEYS, stdout);
        std::fflush(stdout);
        break;
    default: return;
    }
    glutPostRedisplay();
}

static void mouse(int button, int state, int x, int y)
{
    if (state == GLUT_DOWN && (button == 3 || button == 4)) {
        // freeglut reports the wheel as buttons 3 (up) and 4 (down).
        window.settings.zoom *= button == 3 ? ZOOM_PER_WHEEL_STEP : 1 / ZOOM_PER_WHEEL_STEP;
        glutPostRedisplay();
        return;
    }
    window.button = state == GLUT_DOWN ? button : -1;
    window.lastX = x;
    window.lastY = y;
}

static void motion(int x, int y)
{
    int dx = x - window.lastX, dy = y - window.lastY;
    window.lastX = x;
    window.lastY = y;
    ViewSettings& settings = window.settings;
    if (window.button == GLUT_LEFT_BUTTON) {
        settings.turn[1] += dx * DEGREES_PER_PIXEL;
        settings.turn[0] += dy * DEGREES_PER_PIXEL;
    } else if (window.button == GLUT_RIGHT_BUTTON) {
        settings.zoom *= std::pow(ZOOM_PER_PIXEL, static_cast<float>(-dy));
    } else if (window.button == GLUT_MIDDLE_BUTTON) {
        float unit = pixelSize(window.scene, settings, window.height);
        settings.pan[0] += dx * unit;
        settings.pan[1] -= dy * unit;
    } else {
        return;
    }
    glutPostRedisplay();
}

static std::string title(const char* path, const KelModel* model)
{
    return "kel view: " + std::string(path) + " (" + std::to_string(model->vertexcount) + " vertices, " +
           std::to_string(model->trianglecount) + " triangles, " + std::to_string(model->groupcount) +
           " groups, " + std::to_string(model->materialcount) + " materials)";
}

static int runWindow(const ViewJob& job, KelModel* model, const char* program)
{
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        std::fprintf(stderr, "kel view: no display (DISPLAY is not set); use --screenshot OUT.png to render without one\n");
        return 1;
    }
    int glutArgc = 1;
    char* glutArgv[] = {const_cast<char*>(program), nullptr};
    glutInit(&glutArgc, glutArgv);
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(job.width, job.height);
    glutInitWindowPosition(0, 0);
    glutCreateWindow(title(job.file, model).c_str());
    window.settings = job.settings;
    window.initial = job.settings;
    window.width = job.width;
    window.height = job.height;
    sceneInit(window.scene, model, job.file);
    glutDisplayFunc(display);
    glutReshapeFunc(reshape);
    glutKeyboardFunc(keyboard);
    glutMouseFunc(mouse);
    glutMotionFunc(motion);
    if (job.frames > 0) {
        window.framesLeft = job.frames;
        glutIdleFunc(timedFrame);
    }
    glutMainLoop();
    sceneRelease(window.scene);
    return 0;
}

int runView(int argc, char** argv)
{
    ViewJob job = parseCommandLine(argc, argv);
    KelModel* model = readModel(job.file, job.delay);
    if (!model)
        return 1;
    int status = job.screenshot ? renderScreenshot(job, model) : runWindow(job, model, "kel");
    kelDestroy(model);
    return status;
}
