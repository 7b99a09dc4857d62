// kel view: shows a model in a GLUT window that the mouse turns, zooms and
// pans and the keys switch between modes (reloading the file when it
// changes, with --watch), or renders models offscreen into images and exits.
#include "args.h"
#include "commands.h"
#include "files.h"
#include "image.h"
#include "offscreen.h"
#include "output.h"
#include "progress.h"
#include "read_model.h"
#include "render.h"
#include "safe_write.h"

#include <GL/freeglut.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Ids that tie the rows of OPTIONS to the cases of parseCommandLine. Their order does not follow
// the table (TURN comes first here, after ELEVATION there), so a new option needs an id, a row and
// a case, in no matching position.
enum ViewOption {
    SCREENSHOT,
    SIZE,
    TURN,
    AZIMUTH,
    ELEVATION,
    UP,
    BACKGROUND,
    WIREFRAME,
    FLAT,
    SMOOTH,
    ANGLE,
    NO_MATERIALS,
    NO_COLORS,
    NO_TEXTURES,
    WATCH,
    FRAMES,
    FORCE,
    PROGRESS_DELAY,
    NO_MAP,
    STRICT
};

// A row with a null name is a heading for the rows below it. Its id of 0 is also SCREENSHOT's
// value, so the missing name marks a heading, not the id.
static const Option OPTIONS[] = {
    {SCREENSHOT, "--screenshot", "OUT",
     "render one frame into the image OUT and exit; its extension picks the format (png, jpg, jpeg, bmp, "
     "tga, ppm; PNG for '-', standard output, and for a device); with several FILEs, OUT is a folder (each FILE's name with "
     ".png) or a pattern in which {} stands for each FILE's name without its extension"},
    {SIZE, "--size", "WxH", "the window or image size (default 800x600; at most 8192x8192)"},
    {0, nullptr, nullptr, "Camera:"},
    {AZIMUTH, "--azimuth", "DEGREES", "look from DEGREES to the right of the front, about the up axis (default 35)"},
    {ELEVATION, "--elevation", "DEGREES", "look from DEGREES above, -90 to 90 (default 25)"},
    {TURN, "--turn", "X,Y", "turn the model X degrees about x, then Y about y (--turn 0,0 looks at the front)"},
    {UP, "--up", "AXIS", "the model's axis that points up: +y (the default), +z, +x, -y, -z or -x"},
    {0, nullptr, nullptr, "Drawing:"},
    {BACKGROUND, "--background", "COLOR", "#RRGGBB, or R,G,B from 0 to 1 (default #333340)"},
    {WIREFRAME, "--wireframe", nullptr, "draw the triangles' edges only"},
    {FLAT, "--flat", nullptr, "flat shading (one normal per triangle)"},
    {SMOOTH, "--smooth", nullptr, "smooth shading (the default)"},
    {ANGLE, "--angle", "DEGREES",
     "smoothing angle of generated normals, 0 to 180 (default 45); replaces the normals the file has"},
    {NO_MATERIALS, "--no-materials", nullptr, "one grey material instead of the model's"},
    {NO_COLORS, "--no-colors", nullptr, "without the vertices' colours"},
    {NO_TEXTURES, "--no-textures", nullptr, "without texture images"},
    {0, nullptr, nullptr, "Window:"},
    {WATCH, "--watch", nullptr, "read the file again whenever it changes"},
    {FRAMES, "--frames", "N", "draw N frames (1 to 1000000), turning the model, print the frame rate and exit"},
    {0, nullptr, nullptr, "Files:"},
    {FORCE, "--force", nullptr, "write a screenshot even over a model, material library or texture it reads"},
    sharedOption(PROGRESS_DELAY, PROGRESS_DELAY_OPTION),
    sharedOption(NO_MAP, NO_MAP_OPTION),
    sharedOption(STRICT, STRICT_OPTION),
};

// What the mouse does in the window: one line, shown by --help and by the ?
// key's list.
static const char* const MOUSE_HELP = "Mouse: left drag turns, right drag or the wheel zooms, middle drag pans.\n";

// Stands above SPEC because statics of one file are constructed in order of definition: SPEC takes
// CLOSING.c_str(), which needs the string built first and unchanged afterwards.
static const std::string CLOSING = std::string("In the window, press ? for the keys.\n") + MOUSE_HELP +
                                   "Exit status: 0, 1 when a file cannot be read or written, 2 for a bad command\n"
                                   "line.\n";

static const CommandSpec SPEC = commandSpec(
    "view", "[OPTION]... FILE...",
    "Show the OBJ model FILE in a window, centred and framed, seen from the front\n"
    "right and above, lit by a headlight and a fill light, with its materials,\n"
    "vertex colours and textures and anti-aliased edges; or, with --screenshot,\n"
    "render one frame of each FILE into an image without any display and exit.\n",
    OPTIONS, CLOSING.c_str());

static const char* const KEYS = "kel view keys:\n"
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
                                "  q, Escape  quit\n";

constexpr int DEFAULT_WIDTH = 800;
constexpr int DEFAULT_HEIGHT = 600;
// A drag of 100 pixels turns the model by 50 degrees.
constexpr float DEGREES_PER_PIXEL = 0.5f;
// Zoom steps multiply, so equal drags up and down cancel out. 70 pixels upwards give 1.01^70,
// about twice the size.
constexpr float ZOOM_PER_PIXEL = 1.01f;
constexpr float ZOOM_PER_WHEEL_STEP = 1.1f;
// The upper limit for both --angle and the + key.
constexpr float MAX_SMOOTHING_ANGLE = 180;
constexpr long MAX_FRAMES = 1000000;
constexpr float DEGREES_PER_TIMED_FRAME = 1;
constexpr unsigned WATCH_MILLISECONDS = 300;
// planScreenshots replaces this mark with a literal length of 2, which has to change along with
// it.
constexpr const char* PATTERN_MARK = "{}";

// The parsed command line. It outlives the window's main loop in runView, since the callbacks
// reach it through window.job. The char pointers are borrowed, and shots[i] is the image of
// files[i] when a screenshot is asked for.
struct ViewJob {
    std::vector<const char*> files;
    const char* screenshot = nullptr;
    std::vector<std::string> shots;  // one per file
    ImageFormat format = ImageFormat::PNG;
    int width = DEFAULT_WIDTH, height = DEFAULT_HEIGHT;
    long frames = 0;  // 0: interactive
    bool watch = false;
    bool force = false;
    double delay = PROGRESS_DELAY_SECONDS;
    FileAccess access = FileAccess::MAP;
    bool strict = false;
    ViewSettings settings;
};

// Gives the number that ViewSettings::up uses: the index in AXES, where a negative axis is its
// positive one plus 3. "Z" becomes "+z" and gives 2; "-z" gives 5.
static int parseUp(const char* text)
{
    static const char* const AXES[] = {"+x", "+y", "+z", "-x", "-y", "-z"};
    std::string axis = text;
    if (axis.size() == 1)
        axis = "+" + axis;
    for (char& c : axis)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < 6; ++i)
        if (axis == AXES[i])
            return i;
    // The function has no value to return from here on, so it relies on usageError ending the
    // command.
    usageError(SPEC.name, std::string("invalid axis '") + text + "' for '--up': expected +x, +y, +z, -x, -y or -z");
}

// The name that stands for a model in its image's name: "cube.v2.obj" gives "cube.v2", and
// standard input gives "stdin". A leading dot starts no extension, so ".obj" stays whole instead
// of becoming empty.
static std::string stemOf(const std::string& path)
{
    std::string name = lastComponent(isStream(path.c_str()) ? std::string("stdin") : path);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

static bool isFolder(const std::string& path)
{
    struct stat info;
    // A trailing slash is enough, even where nothing exists yet, so "out/" is planned as a folder
    // and a missing one is left to the check in renderScreenshots.
    return (!path.empty() && path.back() == '/') || (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

// The image of each file: OUT itself for one file; for several, a name in
// the folder OUT or OUT's pattern with {} replaced. The format comes from
// the extension; an unknown one, or two files that would share an image,
// is a usage error.
static void planScreenshots(ViewJob& job)
{
    std::string out = job.screenshot;
    // The mark is looked for before the folder test, so a name with {} is a pattern even if a
    // folder of that name exists.
    bool pattern = out.find(PATTERN_MARK) != std::string::npos;
    bool folder = !pattern && isFolder(out);
    if (job.files.size() > 1 && !pattern && !folder)
        usageError(SPEC.name,
                   "several FILEs need '--screenshot' to name a folder or a pattern with {}, not '" + out + "'");
    for (const char* file : job.files) {
        std::string shot = out;
        // With "out/{}.png", models/cube.obj is rendered into out/cube.png.
        if (pattern)
            shot.replace(shot.find(PATTERN_MARK), 2, stemOf(file));
        else if (folder)
            shot = (out.back() == '/' ? out : out + "/") + stemOf(file) + ".png";
        // Folders are dropped from the names, so a/cube.obj and b/cube.obj both give cube.png.
        // Without this check the second image would replace the first.
        for (const std::string& other : job.shots)
            if (other == shot)
                usageError(SPEC.name, "two FILEs would both be rendered into '" + shot + "'");
        job.shots.push_back(shot);
    }
    // A stream, a device or a FIFO with no extension of a format gets PNG.
    struct stat info;
    bool special = isStream(job.screenshot) ||
                   (stat(job.screenshot, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode));
    // One format serves the whole job, taken from the first image. shots[0] exists because
    // parseCommandLine refuses an empty file list before it calls this.
    job.format = formatOf(job.shots[0]);
    if (job.format == ImageFormat::NONE && special)
        job.format = ImageFormat::PNG;
    if (job.format == ImageFormat::NONE)
        usageError(SPEC.name, "unknown image format of '" + job.shots[0] + "' for '--screenshot': expected " +
                                  knownImageExtensions());
}

static ViewJob parseCommandLine(int argc, char** argv)
{
    ViewJob job;
    // Replaces the 90 degrees that ViewSettings starts with. angleChosen stays false, so this
    // angle applies to models without normals and leaves normals read from a file alone.
    job.settings.angle = 45;
    Args args{SPEC, argc, argv};
    const char* name = SPEC.name;
    // Options are applied in the order given and a later one overwrites an earlier one: --flat
    // --smooth ends smooth. --turn, --azimuth and --elevation share settings.turn, so --turn 0,0
    // --azimuth 35 gives {0, -35}.
    for (Parsed parsed; nextArgument(args, &parsed);) {
        if (!parsed.option) {
            job.files.push_back(parsed.value);
            continue;
        }
        const char* option = parsed.option->name;
        const char* value = parsed.value;
        ViewSettings& settings = job.settings;
        switch (parsed.option->id) {
        case SCREENSHOT: job.screenshot = value; break;
        case SIZE: parseSize(name, option, value, &job.width, &job.height); break;
        case TURN: parseFloats(name, option, value, settings.turn, 2); break;
        // Looking from the right means turning the model to the left, hence the sign: 35 is stored
        // as -35, which is also the default.
        case AZIMUTH: settings.turn[1] = -parseFloat(name, option, value); break;
        case ELEVATION: settings.turn[0] = parseFloatWithin(name, option, value, -90, 90); break;
        case UP: settings.up = parseUp(value); break;
        case BACKGROUND: parseColor(name, option, value, settings.background); break;
        case WIREFRAME: settings.wireframe = true; break;
        case FLAT: settings.smooth = false; break;
        case SMOOTH: settings.smooth = true; break;
        // angleChosen makes the scene generate normals even over those the file has. Shading is
        // left as it was, so --flat --angle 60 still draws flat.
        case ANGLE:
            settings.angle = parseFloatWithin(name, option, value, 0, MAX_SMOOTHING_ANGLE);
            settings.angleChosen = true;
            break;
        case NO_MATERIALS: settings.materials = false; break;
        case NO_COLORS: settings.colors = false; break;
        case NO_TEXTURES: settings.textures = false; break;
        case WATCH: job.watch = true; break;
        case FRAMES: job.frames = parseCount(name, option, value, 1, MAX_FRAMES); break;
        case FORCE: job.force = true; break;
        case PROGRESS_DELAY: job.delay = parseSeconds(name, option, value); break;
        case NO_MAP: job.access = FileAccess::READ; break;
        case STRICT: job.strict = true; break;
        }
    }
    // Has to come before planScreenshots, which reads the first planned image, and before runView
    // takes files[0].
    if (job.files.empty())
        usageError(name, "missing FILE");
    if (job.screenshot)
        planScreenshots(job);
    else if (job.files.size() > 1)
        usageError(name, std::string("unexpected argument '") + job.files[1] +
                             "': the window shows one FILE (use --screenshot for several)");
    return job;
}

// Reads a model and reports what went wrong or was odd about it. The caller gets either null, with
// the message already printed, or a model with at least one vertex that it must pass to
// kelDestroy.
static KelModel* readModel(const char* path, double delay, FileAccess access, bool strict)
{
    LoadReport report;
    KelModel* model = loadModel(path, true, delay, &report, access, strict);
    if (!model) {
        sayLoadFailure(path, report);
        return nullptr;
    }
    sayLoadWarnings(report);
    // Vertices are the test, not triangles: a bare point cloud can still be drawn as dots.
    if (model->vertexcount == 0) {
        sayError(path, "nothing to draw");
        kelDestroy(model);
        return nullptr;
    }
    return model;
}

// ---- frames without a display ----

static bool saveImage(const std::string& path, const Picture& picture, ImageFormat format)
{
    std::string bytes, error;
    // The image is encoded in memory first, so a failure here leaves an existing file at path
    // untouched.
    if (!encodePicture(picture, format, &bytes)) {
        sayError(path, "cannot encode the image");
        return false;
    }
    if (!writeWhole(path, bytes, &error)) {
        sayError(path, "cannot write: " + error);
        return false;
    }
    return true;
}

// Renders file into shot; false when it cannot be read or written.
static bool renderOne(const ViewJob& job, const char* file, const std::string& shot, const Framebuffer& framebuffer)
{
    KelModel* model = readModel(file, job.delay, job.access, job.strict);
    if (!model)
        return false;
    // The textures a model names are known once it has been read, so this check cannot join those
    // renderScreenshots makes beforehand. --force skips both.
    bool good = job.force || !writesOverInput(shot, texturesOf(model, file));
    if (good) {
        // Each file gets a fresh Scene, so no display list, texture or normals angle carries over
        // from the model before.
        Scene scene;
        framebufferBind(framebuffer);
        sceneInit(scene, model, file);
        sceneDraw(scene, job.settings, job.width, job.height);
        Picture picture = framebufferRead(framebuffer);
        sceneRelease(scene);
        good = saveImage(shot, picture, job.format);
    }
    // Reached on the refused path too, so the model is freed whether or not it was drawn.
    kelDestroy(model);
    return good;
}

static int renderScreenshots(const ViewJob& job)
{
    // Nothing is read when an image cannot be written, or would be written
    // over one of the files read.
    for (const std::string& shot : job.shots)
        if (!outputFolderExists(shot))
            return 1;
    if (!job.force) {
        // Inputs of all files are gathered before any image is compared, since the image of one
        // model could land on the source of another.
        std::vector<InputFile> inputs;
        for (const char* file : job.files)
            for (const InputFile& input : filesBeforeReading(file))
                inputs.push_back(input);
        for (const std::string& shot : job.shots)
            if (writesOverInput(shot, inputs))
                return 1;
    }
    Offscreen offscreen;
    Framebuffer framebuffer;
    std::string error;
    // The framebuffer needs the OpenGL context that offscreenOpen sets up, so it is opened second
    // and closed first. The failure branch serves both calls, so offscreenClose also runs after an
    // offscreenOpen that failed.
    if (!offscreenOpen(offscreen, &error) || !framebufferOpen(framebuffer, job.width, job.height, &error)) {
        sayError("", "cannot render offscreen: " + error);
        offscreenClose(offscreen);
        return 1;
    }
    int status = 0;
    // A file that fails sets the status to 1 and the remaining ones are still rendered.
    for (size_t i = 0; i < job.files.size(); ++i)
        if (!renderOne(job, job.files[i], job.shots[i], framebuffer))
            status = 1;
    framebufferClose(framebuffer);
    offscreenClose(offscreen);
    return status;
}

// ---- the window ----

// GLUT's callbacks carry no user data: the window's one state.
static struct {
    const ViewJob* job = nullptr;
    KelModel* model = nullptr;
    Scene scene;
    Framebuffer framebuffer;
    ViewSettings settings;
    ViewSettings initial;
    int width = 0, height = 0;
    // The button held during a drag, or -1 for none; motion ignores the pointer when it is -1.
    int button = -1;
    int lastX = 0, lastY = 0;
    long framesLeft = 0;  // of a timed run
    long framesTimed = 0;
    // 0 means the clock of a timed run has not started.
    double timingStart = 0;
    struct stat watched;  // the file as last read
} window;

// Keeps the framebuffer at the window's size.
static void fitFramebuffer()
{
    if (window.framebuffer.multisampled && window.framebuffer.width == window.width &&
        window.framebuffer.height == window.height)
        return;
    // The old framebuffer is released before one of the new size is made. The sizes are raised to
    // at least 1, since a window can be reported with a side of 0.
    framebufferClose(window.framebuffer);
    std::string error;
    if (!framebufferOpen(window.framebuffer, std::max(window.width, 1), std::max(window.height, 1), &error)) {
        sayError("", "cannot draw: " + error);
        glutLeaveMainLoop();
    }
}

static void drawFrame()
{
    // Comes before the bind, because it may replace the framebuffer that is to be drawn into.
    fitFramebuffer();
    framebufferBind(window.framebuffer);
    sceneDraw(window.scene, window.settings, window.width, window.height);
}

static void display()
{
    drawFrame();
    framebufferShow(window.framebuffer);
    glutSwapBuffers();
}

// A timed run: the clock starts after the first frame, which records the
// display list; every later frame turns the model a little.
static void timedFrame()
{
    display();
    // OpenGL may queue commands and return early; waiting here makes the clock measure finished
    // frames, not submitted ones.
    glFinish();
    if (window.timingStart == 0) {
        window.timingStart = nowSeconds();
        return;
    }
    ++window.framesTimed;
    window.settings.turn[1] += DEGREES_PER_TIMED_FRAME;
    // The untimed first frame returns above without counting, so --frames 100 calls this 101 times
    // and divides 100 frames by the time measured.
    if (--window.framesLeft <= 0) {
        double seconds = nowSeconds() - window.timingStart;
        std::printf("%ld frames in %.2f s: %.1f frames per second\n", window.framesTimed, seconds,
                    window.framesTimed / seconds);
        flushOutput();
        glutLeaveMainLoop();
    }
}

static void reshape(int width, int height)
{
    // Only the size is noted. The next drawFrame adapts the framebuffer, so several resizes before
    // a redraw cost one reallocation.
    window.width = width;
    window.height = height;
    glutPostRedisplay();
}

static void saveScreenshot()
{
    std::string name;
    struct stat info;
    // Takes the lowest number whose name stat cannot find: with kel-view-1.png and kel-view-3.png
    // present, the next is kel-view-2.png.
    for (int n = 1;; ++n) {
        name = "kel-view-" + std::to_string(n) + ".png";
        if (stat(name.c_str(), &info) != 0)
            break;
    }
    // Draws again instead of reading the last frame, so the image has the current settings and
    // window size even if a redraw is still pending.
    drawFrame();
    Picture picture = framebufferRead(window.framebuffer);
    if (saveImage(name, picture, ImageFormat::PNG))
        std::printf("kel view: saved %s\n", name.c_str());
    flushOutput();
}

static void keyboard(unsigned char key, int, int)
{
    ViewSettings& settings = window.settings;
    switch (key) {
    case 'q':
    case 27: glutLeaveMainLoop(); return;
    case 'w': settings.wireframe = !settings.wireframe; break;
    case 'f': settings.smooth = false; break;
    case 's': settings.smooth = true; break;
    case 'm': settings.materials = !settings.materials; break;
    case 'c': settings.colors = !settings.colors; break;
    case 't': settings.textures = !settings.textures; break;
    case '+':
    // On many keyboards = is the + key without Shift, so both raise the angle.
    case '=':
    case '-':
        settings.angle += key == '-' ? -SMOOTHING_ANGLE_STEP : SMOOTHING_ANGLE_STEP;
        // Starting from 45, three presses of - reach 0 and further ones stay there.
        settings.angle = std::fmin(std::fmax(settings.angle, 0.0f), MAX_SMOOTHING_ANGLE);
        settings.angleChosen = true;
        // The angle shows in smooth shading alone, so changing it also leaves flat shading.
        settings.smooth = true;
        std::printf("kel view: smoothing angle %g\n", settings.angle);
        flushOutput();
        break;
    case 'r':
        // Turn, pan and zoom go back to what the command line gave. Shading, materials and the
        // other modes keep their present state.
        std::memcpy(settings.turn, window.initial.turn, sizeof settings.turn);
        std::memcpy(settings.pan, window.initial.pan, sizeof settings.pan);
        settings.zoom = window.initial.zoom;
        break;
    case 'p': saveScreenshot(); break;
    case '?':
        std::fputs(KEYS, stdout);
        std::fputs(MOUSE_HELP, stdout);
        flushOutput();
        break;
    default: return;
    }
    glutPostRedisplay();
}

static void mouse(int button, int state, int x, int y)
{
    // A wheel step arrives as a press and a release; acting on the press alone counts it once.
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
    // The last position moves along with each event, so dx and dy are steps since the previous
    // event, not since the button went down.
    window.lastX = x;
    window.lastY = y;
    ViewSettings& settings = window.settings;
    if (window.button == GLUT_LEFT_BUTTON) {
        settings.turn[1] += dx * DEGREES_PER_PIXEL;
        settings.turn[0] += dy * DEGREES_PER_PIXEL;
    } else if (window.button == GLUT_RIGHT_BUTTON) {
        settings.zoom *= std::pow(ZOOM_PER_PIXEL, static_cast<float>(-dy));
    } else if (window.button == GLUT_MIDDLE_BUTTON) {
        // Scales the pan by the current zoom and window height, so the model's centre keeps up
        // with the pointer. Window y grows downwards and the image's y upwards, hence the minus
        // for dy.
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
    return "kel view: " + escapeText(path) + " (" + std::to_string(model->vertexcount) + " vertices, " +
           std::to_string(model->trianglecount) + " triangles, " + std::to_string(model->groupcount) + " groups, " +
           std::to_string(model->materialcount) + " materials)";
}

// Inode and device catch a file replaced by a rename; size and the nanosecond time catch one
// rewritten in place, even within the same second.
static bool sameState(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// --watch: reads the file again once it has changed and stayed the same for
// one more look; a read that fails keeps the model shown. The file is read,
// never mapped: a writer that cuts it shorter during the read makes a
// failed read, not the end of the window.
static void watchFile(int)
{
    // GLUT timers fire once, so each call sets the next one, first of all, because most paths
    // below return early.
    glutTimerFunc(WATCH_MILLISECONDS, watchFile, 0);
    static struct stat pending;
    static bool changed = false;
    struct stat now;
    const char* path = window.job->files[0];
    // A file that is missing for a moment, as while an editor replaces it, counts as no change and
    // restarts the wait.
    if (stat(path, &now) != 0 || sameState(now, window.watched)) {
        changed = false;
        return;
    }
    // One look notes the new state and the next, 300 ms later, must find the same. A file still
    // growing differs at each look and puts the read off.
    if (!changed || !sameState(now, pending)) {
        pending = now;
        changed = true;
        return;
    }
    changed = false;
    // Noted before the read, so a write during it is seen as a new change. A version that fails to
    // load is also not tried again until the file changes.
    window.watched = now;
    KelModel* model = readModel(path, window.job->delay, FileAccess::READ, window.job->strict);
    if (!model)
        return;
    sceneRelease(window.scene);
    kelDestroy(window.model);
    window.model = model;
    // A fresh Scene forgets the old list and normals angle, so the new model is recorded anew.
    // window.settings is untouched, which keeps the view and modes across a reload.
    window.scene = Scene{};
    sceneInit(window.scene, model, path);
    glutSetWindowTitle(title(path, model).c_str());
    std::printf("kel view: read %s again\n", escapeText(path).c_str());
    flushOutput();
    glutPostRedisplay();
}

static int runWindow(const ViewJob& job, KelModel* model, const char* program)
{
    // Checked before glutInit, which ends the process itself when it cannot open a display.
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        sayError("", "no display (DISPLAY is not set); use --screenshot OUT.png to render without one");
        return 1;
    }
    int glutArgc = 1;
    // GLUT sees the program name alone, so it cannot take any of the command's options as its own.
    char* glutArgv[] = {const_cast<char*>(program), nullptr};
    glutInit(&glutArgc, glutArgv);
    // By default freeglut exits the process when the window closes; this makes glutMainLoop
    // return, so the code after it runs.
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(job.width, job.height);
    glutInitWindowPosition(0, 0);
    glutCreateWindow(title(job.files[0], model).c_str());
    window.job = &job;
    window.model = model;
    window.settings = job.settings;
    window.initial = job.settings;
    window.width = job.width;
    window.height = job.height;
    // Needs the context that glutCreateWindow made current, since it uploads the textures.
    sceneInit(window.scene, model, job.files[0]);
    glutDisplayFunc(display);
    glutReshapeFunc(reshape);
    glutKeyboardFunc(keyboard);
    glutMouseFunc(mouse);
    glutMotionFunc(motion);
    if (job.watch) {
        if (stat(job.files[0], &window.watched) != 0)
            std::memset(&window.watched, 0, sizeof window.watched);
        glutTimerFunc(WATCH_MILLISECONDS, watchFile, 0);
    }
    if (job.frames > 0) {
        window.framesLeft = job.frames;
        // The idle callback draws frame after frame without waiting for events.
        glutIdleFunc(timedFrame);
    }
    glutMainLoop();
    sceneRelease(window.scene);
    framebufferClose(window.framebuffer);
    return 0;
}

int runView(int argc, char** argv)
{
    ViewJob job = parseCommandLine(argc, argv);
    if (job.screenshot)
        return renderScreenshots(job);
    KelModel* model = readModel(job.files[0], job.delay, job.access, job.strict);
    if (!model)
        return 1;
    int status = runWindow(job, model, "kel");
    // After a --watch reload window.model is the new model and the first is already destroyed.
    // When runWindow returned before opening a window, window.model is still null and the model
    // read above is the one to free.
    kelDestroy(window.model ? window.model : model);
    return status;
}
