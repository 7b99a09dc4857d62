// The OpenGL call stream of a real run: velmaris runs under apitrace on
// the test's private X server, and the dump of the recorded calls must be
// exactly the one-time set-up, reshape, and frame after frame the calls of
// the scene, with their values, in their order. Calls made inside GLUT's
// solid spheres and tori and GLU's cylinder belong to those libraries: each
// is recognised as one span (its shape is checked, its inner values not).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "xwindow.h"

namespace {

// ---- The recorded calls ---------------------------------------------------

struct Call {
    std::string name;
    std::vector<std::string> args;  // values only, as the dump prints them
    std::string text;               // the whole line, for messages
};

// Splits "a = 1, b = {1, 2}, c = X | Y" into its values.
static std::vector<std::string> splitArgs(const std::string& inner)
{
    std::vector<std::string> values;
    int depth = 0;
    std::string current;
    auto finish = [&]() {
        size_t eq = current.find(" = ");
        std::string value = eq == std::string::npos ? current : current.substr(eq + 3);
        size_t b = value.find_first_not_of(' ');
        values.push_back(b == std::string::npos ? "" : value.substr(b));
        current.clear();
    };
    for (size_t i = 0; i < inner.size(); ++i) {
        char c = inner[i];
        if (c == '{' || c == '(')
            ++depth;
        if (c == '}' || c == ')')
            --depth;
        if (c == ',' && depth == 0) {
            finish();
            if (i + 1 < inner.size() && inner[i + 1] == ' ')
                ++i;
            continue;
        }
        current += c;
    }
    if (!current.empty())
        finish();
    return values;
}

// One dump line, such as "57 glTranslatef(x = 0, y = 0, z = 0.5)". Keeps
// the program's OpenGL calls and the buffer swap; drops GLX bookkeeping
// and the calls apitrace itself fakes.
static bool parseLine(const std::string& line, Call& call)
{
    size_t space = line.find(' ');
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])) || space == std::string::npos)
        return false;
    if (line.find("// fake") != std::string::npos)
        return false;
    size_t open = line.find('(', space);
    size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    call.name = line.substr(space + 1, open - space - 1);
    if (call.name.rfind("gl", 0) != 0)
        return false;
    if (call.name.rfind("glX", 0) == 0 && call.name != "glXSwapBuffers")
        return false;
    call.args = splitArgs(line.substr(open + 1, close - open - 1));
    call.text = line;
    return true;
}

static std::vector<Call> readDump(const std::string& dumpText)
{
    std::vector<Call> calls;
    std::istringstream lines(dumpText);
    std::string line;
    Call call;
    while (std::getline(lines, line))
        if (parseLine(line, call))
            calls.push_back(call);
    return calls;
}

// ---- The expected calls -----------------------------------------------------

// One expected step: a call of the program, or a span of calls made inside
// a GLUT solid (strips of indices) or the GLU cylinder, or glutSwapBuffers.
struct Step {
    enum Kind { CALL, SOLID, CYLINDER, SWAP } kind = CALL;
    std::string name;
    std::vector<std::string> args;
    int strips = 0, indices = 0;  // SOLID: glDrawElements count and size
    bool filled = true;           // CYLINDER: fill or line style
    std::string label;            // what the step is, for messages
};

static std::string num(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9g", v);
    return buffer;
}

// The expected stream, built from the scene's description: the values are
// written here independently of the program's code.
struct Expect {
    std::vector<Step> steps;

    void call(const std::string& name, std::vector<std::string> args = {})
    {
        Step s;
        s.name = name;
        s.args = std::move(args);
        s.label = name;
        steps.push_back(s);
    }
    void f3(const std::string& name, double x, double y, double z) { call(name, {num(x), num(y), num(z)}); }
    void translate(double x, double y, double z) { f3("glTranslatef", x, y, z); }
    void scale(double x, double y, double z) { f3("glScalef", x, y, z); }
    void scale(double s) { f3("glScalef", s, s, s); }
    void colour(double r, double g, double b) { call("glColor3f", {num(r), num(g), num(b)}); }
    void rotate(double a, double x, double y, double z) { call("glRotatef", {num(a), num(x), num(y), num(z)}); }
    void push() { call("glPushMatrix"); }
    void pop() { call("glPopMatrix"); }
    void solid(const std::string& label, int strips, int indices)
    {
        Step s;
        s.kind = Step::SOLID;
        s.strips = strips;
        s.indices = indices;
        s.label = label;
        steps.push_back(s);
    }
    // freeglut draws a sphere as one triangle strip per stack and a torus
    // as one per side, with 2 * (slices + 1) or 2 * (rings + 1) indices.
    void sphere(int slices, int stacks) { solid("glutSolidSphere", stacks, 2 * (slices + 1)); }
    void torus(int sides, int rings) { solid("glutSolidTorus", sides, 2 * (rings + 1)); }
    void cylinder(bool filled)
    {
        Step s;
        s.kind = Step::CYLINDER;
        s.filled = filled;
        s.label = "gluCylinder";
        steps.push_back(s);
    }
    void swap()
    {
        Step s;
        s.kind = Step::SWAP;
        s.label = "glutSwapBuffers";
        steps.push_back(s);
    }
};

static void expectSetup(Expect& e)
{
    e.call("glClearColor", {"0", "0", "0", "1"});
    e.call("glLightModelfv", {"GL_LIGHT_MODEL_AMBIENT", "{1, 1, 1, 1}"});
    e.call("glLightfv", {"GL_LIGHT0", "GL_POSITION", "{5, 5, 5, 0}"});
    e.call("glLightfv", {"GL_LIGHT0", "GL_SPECULAR", "{1, 1, 1, 1}"});
    e.call("glLightfv", {"GL_LIGHT0", "GL_DIFFUSE", "{1, 1, 1, 1}"});
    e.call("glLightfv", {"GL_LIGHT0", "GL_SPOT_DIRECTION", "{-1, -1, -1}"});
    e.call("glLightf", {"GL_LIGHT0", "GL_SPOT_CUTOFF", "30"});
    e.call("glLightf", {"GL_LIGHT0", "GL_SPOT_EXPONENT", "100"});
    e.call("glMaterialfv", {"GL_FRONT", "GL_SPECULAR", "{1, 1, 1, 1}"});
    e.call("glMaterialfv", {"GL_FRONT", "GL_SHININESS", "&40"});
    e.call("glColorMaterial", {"GL_FRONT", "GL_AMBIENT_AND_DIFFUSE"});
    e.call("glShadeModel", {"GL_SMOOTH"});
    for (const char* cap : {"GL_CULL_FACE", "GL_COLOR_MATERIAL", "GL_LIGHTING", "GL_LIGHT0", "GL_LIGHT1",
                            "GL_TEXTURE_2D", "GL_DEPTH_TEST", "GL_NORMALIZE"})
        e.call("glEnable", {cap});
}

static void expectReshape(Expect& e, int width, int height)
{
    e.call("glClearColor", {"0.75", "0.75", "0.75", "0"});
    e.call("glViewport", {"0", "0", std::to_string(width), std::to_string(height)});
    e.call("glMatrixMode", {"GL_PROJECTION"});
    e.call("glLoadIdentity");
    e.call("glOrtho", {"-20", "20", "-20", "20", "-20", "20"});
    e.call("glMatrixMode", {"GL_MODELVIEW"});
}

static void expectBlock(Expect& e, double x, double y, double z)
{
    struct Face {
        double r, g, b;
        double corners[4][3];
    };
    static const Face faces[6] = {
        {0.8, 0.2, 0.2, {{0, 0, 0}, {0, 0, -1}, {-1, 0, -1}, {-1, 0, 0}}},
        {0, 0.85, 0, {{0, 0, 0}, {-1, 0, 0}, {-1, -1, 0}, {0, -1, 0}}},
        {1, 0.85, 0, {{0, 0, 0}, {0, -1, 0}, {0, -1, -1}, {0, 0, -1}}},
        {1, 0.85, 0, {{-1, 0, 0}, {-1, 0, -1}, {-1, -1, -1}, {-1, -1, 0}}},
        {1, 0.85, 0, {{0, -1, 0}, {0, -1, -1}, {-1, -1, -1}, {-1, -1, 0}}},
        {0, 0.85, 0, {{0, 0, -1}, {-1, 0, -1}, {-1, -1, -1}, {0, -1, -1}}},
    };
    e.push();
    e.translate(x, y, z);
    for (const Face& f : faces) {
        e.call("glBegin", {"GL_POLYGON"});
        e.colour(f.r, f.g, f.b);
        for (const auto& c : f.corners)
            e.f3("glVertex3f", c[0], c[1], c[2]);
        e.call("glEnd");
    }
    e.pop();
}

// A body part: placement, colour, the argument offset, its own turn and
// scale, the block.
struct PartShape {
    double px, py, pz, angle, ax, ay, az;  // placement
    double r, g, b;
    bool turns;  // heads turn about y before scaling
    double turn;
    double sx, sy, sz;
    double bx;  // block offset along x
    bool eyes;
};
static const PartShape TORSO = {2, -0.1, 1.2, 90, 1, 0, 0, 0, 1, 0.5, false, 0, 0.8, 0.7, 0.5, 0, false};
static const PartShape LEG = {3, 0, 1.2, 90, 1, 0, 0, 1, 0.85, 0.85, false, 0, 0.3, 0.8, 0.3, 0, false};
static const PartShape ARM_A = {3, 0, 5.5, 90, 1, 0, 0, 1, 0, 0, false, 0, 0.2, 0.7, 0.2, 0, false};
static const PartShape ARM_B = {3, -3, -0.7, 190, 1, 0, 0, 1, 0, 0, false, 0, 0.2, 0.7, 0.2, 0, false};
static const PartShape HEAD_A = {3, 0, -1.2, 90, -180, 0, 0, 1, 0.85, 0.85, true, 180, 1, 0.8, 1, -0.1, true};
static const PartShape HEAD_B = {3.9, 0, -1.2, 90, -180, 0, 0, 1, 0.85, 0.85, true, 90, 1, 0.8, 1, -0.1, true};

static void expectPart(Expect& e, const PartShape& p, double x, double y, double z)
{
    e.push();
    e.translate(p.px, p.py, p.pz);
    e.rotate(p.angle, p.ax, p.ay, p.az);
    e.colour(p.r, p.g, p.b);
    e.translate(x, y, z);
    if (p.turns)
        e.rotate(p.turn, 0, 1, 0);
    e.scale(p.sx, p.sy, p.sz);
    expectBlock(e, p.bx, 0, 0);
    if (p.eyes) {
        for (int eye = 0; eye < 2; ++eye) {
            e.colour(1, 1, 1);
            if (eye == 0)
                e.translate(-0.7, -0.6, 0);
            else
                e.translate(0.45, 0, 0);
            e.sphere(10, 10);
            e.push();
            e.colour(0, 0, 0);
            e.translate(0, 0, 0.1);
            e.sphere(10, 10);
            e.pop();
        }
    }
    e.pop();
}

// The checker's own copy of the swing rule: step 0.8 in the flag's
// direction, stored in single precision, then turn at +15 and -15.
struct Swing {
    float angles[4] = {0, 0, 0, 0};  // leg 1, leg 2, arm 1, arm 2
    bool upA[4] = {true, false, true, false};
    bool upB[4] = {true, false, true, false};
};
static float step(float& angle, bool& up)
{
    angle = static_cast<float>(up ? angle + 0.8 : angle - 0.8);
    if (angle >= 15)
        up = false;
    if (angle <= -15)
        up = true;
    return angle;
}

static void expectFigure(Expect& e, Swing& swing, bool variantA, double x, double y, double z)
{
    bool* up = variantA ? swing.upA : swing.upB;
    e.push();
    e.translate(x, y, z);
    e.translate(0, 0.8, 0);
    expectPart(e, variantA ? HEAD_A : HEAD_B, -0.5, -2.45, -0.75);
    expectPart(e, TORSO, 1.5, 0, 0);
    const double offsets[4][3] = {{0.5, -0.8, -0.55}, {0, -0.8, -0.55}, {-0.3, -4.35, -0.6}, {0.7, -4.35, -0.6}};
    for (int limb = 0; limb < 4; ++limb) {
        e.push();
        float angle = step(swing.angles[limb], up[limb]);
        e.translate(0, -0.5, 0);
        e.rotate(angle, 1, 0, 0);
        const PartShape& part = limb < 2 ? LEG : (variantA ? ARM_A : ARM_B);
        expectPart(e, part, offsets[limb][0], offsets[limb][1], offsets[limb][2]);
        e.pop();
    }
    e.pop();
}

// The ring's three colour channels of one frame, from the unseeded
// generator of the same C library the program uses.
struct RingColour {
    double c[3];
};
static RingColour nextRingColour()
{
    RingColour colour;
    for (double& channel : colour.c)
        channel = 1 / (std::rand() % 7 + 1) + 0.2;
    return colour;
}

// One frame with the view untouched (angles 0, zoom 1). The spin is 0
// unless anySpin, which accepts any turn of the ring's spheres.
static void expectFrame(Expect& e, Swing& swing, bool wallFilled, const RingColour& ring, bool anySpin = false)
{
    const double zoom = 1;
    e.call("glClear", {"GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT"});
    e.call("glLoadIdentity");
    e.rotate(0, 1, 0, 0);
    e.rotate(0, 0, 1, 0);
    e.scale(zoom);

    struct Placement {
        bool firstIsRotate;
        double first[4], second[4];
        bool variantA;
        double x, y, z;
    };
    const Placement figures[4] = {
        {false, {0, -10, 0}, {-90, 1, 0, 0}, false, 0, 0, 0.5},
        {true, {-180, 5, 1, 0}, {-7, 4, 10}, true, 8, 7, -10},
        {true, {-80, 10, 1, 0}, {1, -10, 0}, false, -15, 5, -8},
        {true, {-80, 10, 1, 0}, {1, 0, 0}, true, -10, 5, -10.6},
    };
    for (const Placement& f : figures) {
        e.push();
        e.scale(zoom);
        if (f.firstIsRotate) {
            e.rotate(f.first[0], f.first[1], f.first[2], f.first[3]);
            e.translate(f.second[0], f.second[1], f.second[2]);
        } else {
            e.translate(f.first[0], f.first[1], f.first[2]);
            e.rotate(f.second[0], f.second[1], f.second[2], f.second[3]);
        }
        expectFigure(e, swing, f.variantA, f.x, f.y, f.z);
        e.pop();
    }

    // The stage.
    e.push();
    e.scale(static_cast<float>(zoom / 9));
    e.translate(0, -90, 0);
    e.rotate(90, 1, 0, 0);
    e.colour(0, 0, 0);
    e.torus(2, 20);
    e.translate(0, 0, 40);
    e.colour(0.6, 0.6, 0.6);
    e.translate(0, 0, -39);
    e.torus(2, 20);
    e.cylinder(wallFilled);
    e.translate(0, 0, 40);
    e.torus(2, 20);
    e.pop();

    // The ball.
    e.push();
    e.colour(1, 1, 1);
    e.translate(0, 15, 0);
    e.torus(50, 80);
    e.pop();

    // The ring.
    e.rotate(90, 1, 0, 0);
    e.translate(35, 0, 5);
    e.push();
    e.translate(-35, 0, -20);
    const double* c = ring.c;
    e.scale(zoom / 2);
    for (int i = 1; i <= 13; ++i) {
        if (i % 2 == 0)
            e.colour(c[0], c[1], c[2]);
        else
            e.colour(c[1], c[2], c[0]);
        e.rotate(50, 0, 0, 1);
        e.push();
        e.translate(0, 15, 0);
        if (anySpin)
            e.call("glRotatef", {"*", "0", "0", "1"});
        else
            e.rotate(0, 0, 0, 1);
        e.sphere(10, 10);
        e.pop();
    }
    e.pop();
    e.call("glFlush");
    e.swap();
}

// ---- Matching -------------------------------------------------------------

// Numbers as apitrace prints them carry seven significant digits.
static bool sameNumber(const std::string& got, const std::string& want)
{
    char* end1;
    char* end2;
    double a = std::strtod(got.c_str(), &end1);
    double b = std::strtod(want.c_str(), &end2);
    if (*end1 || *end2 || end1 == got.c_str() || end2 == want.c_str())
        return false;
    return std::fabs(a - b) <= 1e-6 * std::fabs(b) + 1e-30 + (b == 0 ? 1e-6 : 0);
}

static std::vector<std::string> listItems(const std::string& text)
{
    std::vector<std::string> items;
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        return items;
    std::istringstream in(text.substr(1, text.size() - 2));
    std::string item;
    while (std::getline(in, item, ','))
        items.push_back(item.substr(item.find_first_not_of(' ')));
    return items;
}

static bool sameValue(const std::string& got, const std::string& want)
{
    if (want == "*" || got == want || sameNumber(got, want))
        return true;
    if (!want.empty() && want[0] == '&' && !got.empty() && got[0] == '&')
        return sameNumber(got.substr(1), want.substr(1));
    std::vector<std::string> g = listItems(got), w = listItems(want);
    if (w.empty() || g.size() != w.size())
        return false;
    for (size_t i = 0; i < g.size(); ++i)
        if (!sameNumber(g[i], w[i]))
            return false;
    return true;
}

static std::string describe(const Step& s)
{
    std::string text = s.label;
    if (s.kind == Step::CALL) {
        text += "(";
        for (size_t i = 0; i < s.args.size(); ++i)
            text += (i ? ", " : "") + s.args[i];
        text += ")";
    } else if (s.kind == Step::SOLID) {
        text += " [" + std::to_string(s.strips) + " strips of " + std::to_string(s.indices) + "]";
    } else if (s.kind == Step::CYLINDER) {
        text += s.filled ? " [filled]" : " [lines]";
    }
    return text;
}

// Matches a GLUT solid at calls[at]: its client arrays on, its strips, off.
static bool matchSolid(const std::vector<Call>& calls, size_t& at, const Step& s, std::string& why)
{
    const char* open[] = {"GL_VERTEX_ARRAY", "GL_NORMAL_ARRAY"};
    for (const char* array : open) {
        if (at >= calls.size() || calls[at].name != "glEnableClientState" || calls[at].args[0] != array) {
            why = std::string("expected glEnableClientState(") + array + ")";
            return false;
        }
        ++at;
    }
    int strips = 0;
    while (at < calls.size() && calls[at].name == "glDrawElements") {
        const Call& c = calls[at];
        if (c.args.size() < 2 || c.args[0] != "GL_TRIANGLE_STRIP" || c.args[1] != std::to_string(s.indices)) {
            why = "strip of the wrong shape";
            return false;
        }
        ++strips;
        ++at;
    }
    if (strips != s.strips) {
        why = "drew " + std::to_string(strips) + " strips";
        return false;
    }
    for (const char* array : open) {
        if (at >= calls.size() || calls[at].name != "glDisableClientState" || calls[at].args[0] != array) {
            why = std::string("expected glDisableClientState(") + array + ")";
            return false;
        }
        ++at;
    }
    return true;
}

// Matches the GLU cylinder: primitives of normals and vertices only (in
// line style GLU also sets normals between its primitives), of the style
// asked for, spanning radius 150 and heights 0 to 40.
static bool matchCylinder(const std::vector<Call>& calls, size_t& at, const Step& s, std::string& why)
{
    int primitives = 0;
    bool inside = false;
    double maxRadius = 0, minZ = 1e9, maxZ = -1e9;
    for (; at < calls.size(); ++at) {
        const Call& c = calls[at];
        if (c.name == "glBegin" && !inside) {
            const std::string& mode = c.args[0];
            bool lines = mode == "GL_LINES" || mode == "GL_LINE_STRIP" || mode == "GL_LINE_LOOP";
            if (s.filled ? mode != "GL_QUAD_STRIP" : !lines) {
                why = "primitive " + mode + " for a " + (s.filled ? "filled" : "line") + " wall";
                return false;
            }
            inside = true;
            ++primitives;
        } else if (c.name == "glEnd" && inside) {
            inside = false;
        } else if (c.name == "glVertex3f" && inside) {
            double x = std::atof(c.args[0].c_str()), y = std::atof(c.args[1].c_str());
            double z = std::atof(c.args[2].c_str());
            maxRadius = std::max(maxRadius, std::hypot(x, y));
            minZ = std::min(minZ, z);
            maxZ = std::max(maxZ, z);
        } else if (c.name != "glNormal3f") {
            break;
        }
    }
    if (inside) {
        why = "primitive not closed by glEnd";
        return false;
    }
    if (primitives == 0) {
        why = "no primitives";
        return false;
    }
    if (std::fabs(maxRadius - 150) > 1e-3 || std::fabs(minZ) > 1e-6 || std::fabs(maxZ - 40) > 1e-4) {
        why = "radius " + num(maxRadius) + ", z from " + num(minZ) + " to " + num(maxZ);
        return false;
    }
    if (s.filled && primitives != 10) {
        why = std::to_string(primitives) + " strips instead of 10 stacks";
        return false;
    }
    return true;
}

// Walks the expected steps along the recorded calls from position at;
// returns "" or a message naming the first difference.
static std::string matchSteps(const std::vector<Call>& calls, size_t& at, const std::vector<Step>& steps)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        size_t start = at;
        std::string why;
        bool ok = true;
        if (s.kind == Step::SOLID) {
            ok = matchSolid(calls, at, s, why);
        } else if (s.kind == Step::CYLINDER) {
            ok = matchCylinder(calls, at, s, why);
        } else if (s.kind == Step::SWAP) {
            // glutSwapBuffers flushes, then swaps.
            ok = at + 1 < calls.size() && calls[at].name == "glFlush" && calls[at + 1].name == "glXSwapBuffers";
            at += 2;
        } else {
            ok = at < calls.size() && calls[at].name == s.name && calls[at].args.size() == s.args.size();
            for (size_t a = 0; ok && a < s.args.size(); ++a)
                ok = sameValue(calls[at].args[a], s.args[a]);
            ++at;
        }
        if (!ok) {
            std::string got = start < calls.size() ? calls[start].text : "(end of the trace)";
            return "step " + std::to_string(i) + ": expected " + describe(s) + (why.empty() ? "" : " (" + why + ")") +
                   "\n  recorded: " + got;
        }
    }
    return "";
}

static int countFrames(const std::vector<Call>& calls)
{
    int frames = 0;
    for (const Call& c : calls)
        frames += c.name == "glXSwapBuffers";
    return frames;
}

// ---- The recording --------------------------------------------------------

// Records velmaris under apitrace: once its window is there, runs input
// (if any), waits until the trace holds about the given number of frames,
// then closes the window (the program ends by itself, and apitrace writes
// out the trace as it exits). Returns the dump's text.
static std::string recordRun(const std::string& dir, int frames, void (*input)(const std::string& window),
                             std::string& failure)
{
    std::string trace = dir + "/velmaris.trace";
    Started tracer = startProgram({"apitrace", "trace", "--api", "gl", "-o", trace, VELMARIS_PATH}, {},
                                  dir + "/out.txt", dir + "/err.txt");
    StopGuard guard{tracer};
    if (tracer.pid <= 0) {
        failure = "apitrace did not start";
        return "";
    }
    std::string window = findSceneWindow(30);
    if (window.empty()) {
        failure = "no window appeared; apitrace said: " + readFile(dir + "/err.txt");
        return "";
    }
    if (input)
        input(window);
    // Each frame's sphere and torus arrays take some 3.5 megabytes in the
    // trace.
    const long enough = frames * (7L << 19);
    double deadline = nowSeconds() + 30;
    while (fileSize(trace) < enough && nowSeconds() < deadline)
        sleepSeconds(0.05);
    runCommand("xdotool windowkill " + window + " 2>/dev/null");
    if (!waitExit(tracer, 30)) {
        failure = "velmaris did not end after its window was closed";
        return "";
    }
    return runCommand("apitrace dump --color=never " + shellQuote(trace) + " 2>/dev/null");
}

// recordRun in a scratch folder of its own, read into calls; failure says
// what went wrong, if anything did.
static std::vector<Call> recordCalls(int frames, void (*input)(const std::string& window), std::string& failure)
{
    ScratchDir dir;
    if (dir.path.empty()) {
        failure = "no scratch folder";
        return {};
    }
    return readDump(recordRun(dir.path, frames, input, failure));
}

TEST(CallStream, SetupReshapeAndFirstFrames)
{
    std::string failure;
    std::vector<Call> calls = recordCalls(12, nullptr, failure);
    ASSERT_TRUE(failure.empty()) << failure;
    std::srand(1);  // the sequence of a generator never seeded

    int frames = countFrames(calls);
    ASSERT_GE(frames, 6) << "the trace holds too few frames";

    Expect e;
    expectSetup(e);
    expectReshape(e, 500, 700);
    Swing swing;
    int checked = std::min(frames, 12);
    for (int frame = 0; frame < checked; ++frame)
        expectFrame(e, swing, true, nextRingColour());
    std::printf("checking set-up, reshape and %d of %d recorded frames\n", checked, frames);
    size_t at = 0;
    std::string mismatch = matchSteps(calls, at, e.steps);
    EXPECT_EQ(mismatch, "");
    // The frames checked include the fifth, whose leg 1 turns at 15.2 for
    // variant B and at 16.0 for variant A.
    EXPECT_GE(checked, 5);
}

// l twice, 2, then w: the keyboard callback switches lighting with its own
// calls, the frames draw the wall in lines from then on, and every idle
// call sets the first warm background colour. Nothing else is sent between
// frames, and every frame keeps its full structure.
static void pressKeys(const std::string& window)
{
    typeKeys(window, {"l", "l", "2", "w"});
}

TEST(CallStream, KeysAndIdleBetweenFrames)
{
    std::string failure;
    std::vector<Call> calls = recordCalls(8, pressKeys, failure);
    ASSERT_TRUE(failure.empty()) << failure;
    std::srand(1);

    size_t lastSwap = 0;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].name == "glXSwapBuffers")
            lastSwap = i;
    size_t at = 0;
    while (at < calls.size() && calls[at].name != "glClear")
        ++at;

    // Walk the frames; collect what comes between them.
    Swing swing;
    std::vector<bool> filled;          // per frame: the wall's style
    std::vector<std::string> between;  // calls outside frames, in order
    std::vector<size_t> betweenFrame;  // the number of frames before each
    while (at <= lastSwap) {
        if (calls[at].name != "glClear") {
            between.push_back(calls[at].name + "(" + (calls[at].args.empty() ? "" : calls[at].args[0]) +
                              (calls[at].args.size() > 1 ? ", ..." : "") + ")");
            betweenFrame.push_back(filled.size());
            if (calls[at].name == "glClearColor") {
                EXPECT_TRUE(sameValue(calls[at].args[0], "0.9") && sameValue(calls[at].args[1], "0.8") &&
                            sameValue(calls[at].args[2], "0.8") && sameValue(calls[at].args[3], "0"))
                    << calls[at].text;
            }
            ++at;
            continue;
        }
        RingColour ring = nextRingColour();
        std::string mismatch;
        bool matched = false;
        for (bool style : {true, false}) {
            Swing trial = swing;
            Expect e;
            expectFrame(e, trial, style, ring, true);
            size_t end = at;
            mismatch = matchSteps(calls, end, e.steps);
            if (mismatch.empty()) {
                swing = trial;
                at = end;
                filled.push_back(style);
                matched = true;
                break;
            }
        }
        ASSERT_TRUE(matched) << "frame " << filled.size() + 1 << ", " << mismatch;
    }
    std::printf("%zu frames, %zu calls between them\n", filled.size(), between.size());

    ASSERT_GE(between.size(), 3u);
    EXPECT_EQ(between[0], "glEnable(GL_LIGHTING)");   // first l: lighting stays on
    EXPECT_EQ(between[1], "glDisable(GL_LIGHTING)");  // second l: off
    for (size_t i = 2; i < between.size(); ++i)
        EXPECT_EQ(between[i], "glClearColor(0.9, ...)") << "call " << i << " between frames";
    // The wall is filled until the 2 key, in lines after it, and switches once.
    ASSERT_FALSE(filled.empty());
    EXPECT_TRUE(filled.front());
    EXPECT_FALSE(filled.back());
    int switches = 0;
    for (size_t i = 1; i < filled.size(); ++i)
        switches += filled[i] != filled[i - 1];
    EXPECT_EQ(switches, 1);
    // The first background colour comes after the switch to lines.
    size_t firstLines = std::find(filled.begin(), filled.end(), false) - filled.begin();
    EXPECT_GE(betweenFrame[2], firstLines);
}

}  // namespace
