// The exact OpenGL calls of kelDraw and kelCompileList, recorded with
// apitrace from the draw_trace program and read back with "apitrace dump".
#include "fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#ifndef KEL_DRAW_TRACE
#error "KEL_DRAW_TRACE names the draw_trace program"
#endif

namespace {

using Calls = std::vector<std::string>;

// Traces draw_trace with these arguments and returns, per action, the calls
// between its two markers, without their call numbers.
std::vector<Calls> traceActions(const std::string& arguments, size_t actions)
{
    // The directory must outlive both commands, since the second reads the trace the first wrote;
    // it goes when the function returns.
    ScratchDir scratch;
    const std::string trace = scratch.file("draw.trace");
    // The program's path is joined in as a string literal, so the macro must expand to a quoted
    // string. The arguments stay outside the single quotes so that the shell splits them into one
    // word per action.
    fixtureRunCommand("apitrace trace -o '" + trace + "' '" KEL_DRAW_TRACE "' " + arguments + " 2>&1");
    std::istringstream dump(fixtureRunCommand("apitrace dump --color=never '" + trace + "'"));

    // Sized up front, so an action that made no calls yields an empty list and result[i] exists
    // even when the dump is empty.
    std::vector<Calls> result(actions);
    // The 1-based number of the action being read, 0 between actions.
    int open = 0;
    for (std::string line; std::getline(dump, line);) {
        // A call's line starts with its number and a space: "12 glEnd()" is kept as "glEnd()".
        // Lines without a space hold no call.
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string call = line.substr(space + 1);
        int token = 0;
        // Token 2 opens the second action and -2 closes it. The markers themselves are not
        // recorded.
        if (std::sscanf(call.c_str(), "glPassThrough(token = %d)", &token) == 1) {
            open = token > 0 ? token : 0;
            continue;
        }
        // Drops the calls made outside the markers, such as window setup, and those of actions
        // beyond the number asked for.
        if (open > 0 && size_t(open) <= actions)
            result[size_t(open) - 1].push_back(call);
    }
    return result;
}

std::string vec(std::initializer_list<double> values)
{
    // A default stream prints up to six significant digits and no trailing zeros, so 1.0 comes out
    // as "1" and 0.25 as "0.25", the form the dump is compared in.
    std::ostringstream out;
    out << "{";
    const char* separator = "";
    for (double v : values) {
        out << separator << v;
        separator = ", ";
    }
    out << "}";
    return out.str();
}

// The sample model's data as apitrace prints it.
std::string V(int i)
{
    // Entry 0 is a placeholder, because the model's elements count from 1. The values must stay in
    // step with fixtureSampleModel.
    static const char* const p[] = {
        "", "{-0.5, -0.5, 0}", "{0.5, -0.5, 0}", "{0.5, 0.5, 0}", "{-0.5, 0.5, 0}", "{0, 0, 0.75}"};
    return std::string("glVertex3fv(v = ") + p[i] + ")";
}
std::string N(int i)
{
    static const char* const n[] = {"", "{0, 0, 1}", "{0, 1, 0}", "{1, 0, 0}", "{-0.6, 0, 0.8}"};
    return std::string("glNormal3fv(v = ") + n[i] + ")";
}
// Facet normals go through the same OpenGL call as vertex normals. F(1) and N(1) are even the same
// text, so only F(2) and F(3) show which array was followed.
std::string F(int i)
{
    static const char* const f[] = {"", "{0, 0, 1}", "{0, 0, -1}", "{0.6, 0.8, 0}"};
    return std::string("glNormal3fv(v = ") + f[i] + ")";
}
std::string T(int i)
{
    static const char* const t[] = {"", "{0, 0}", "{1, 0}", "{1, 1}", "{0, 1}", "{0.5, 0.25}"};
    return std::string("glTexCoord2fv(v = ") + t[i] + ")";
}
// The order of the four calls is part of what the tests compare.
Calls material(std::initializer_list<double> ka, std::initializer_list<double> kd, std::initializer_list<double> ks,
               const char* shininess)
{
    return {"glMaterialfv(face = GL_FRONT_AND_BACK, pname = GL_AMBIENT, params = " + vec(ka) + ")",
            "glMaterialfv(face = GL_FRONT_AND_BACK, pname = GL_DIFFUSE, params = " + vec(kd) + ")",
            "glMaterialfv(face = GL_FRONT_AND_BACK, pname = GL_SPECULAR, params = " + vec(ks) + ")",
            std::string("glMaterialf(face = GL_FRONT_AND_BACK, pname = GL_SHININESS, param = ") + shininess + ")"};
}
// Materials 1, 2 and 0 of the sample, with the alpha of 1 that the fixture adds to each colour.
const Calls RED = material({0.25, 0, 0, 1}, {1, 0, 0, 1}, {0.5, 0.5, 0.5, 1}, "128");
const Calls BLUE = material({0, 0, 0.125, 1}, {0, 0.25, 0.75, 1}, {0, 0, 0, 1}, "0");
const Calls DEFAULT = material({0.2, 0.2, 0.2, 1}, {0.8, 0.8, 0.8, 1}, {0, 0, 0, 1}, "65");
const std::string BEGIN_TRIANGLES = "glBegin(mode = GL_TRIANGLES)";
const std::string BEGIN_LOOP = "glBegin(mode = GL_LINE_LOOP)";
const std::string END = "glEnd()";

// Lets a whole material such as RED stand beside lists of single calls in one expected sequence.
Calls join(std::initializer_list<Calls> parts)
{
    Calls all;
    for (const Calls& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(DrawTrace, FilledSmoothTexturedMaterialsOneBeginPerGroup)
{
    // Groups are drawn from the head of the list: "top", "side", "default". Triangle 0 has
    // vertices 1 2 3, normals 4 1 2 and texture coordinates 5 3 1, hence N(4), T(5), V(1) for its
    // first corner. The empty "default" group still applies its material and opens and closes a
    // glBegin.
    const Calls expected = join({
        {"glDisable(cap = GL_COLOR_MATERIAL)"},
        RED,
        {BEGIN_TRIANGLES,
         N(4),
         T(5),
         V(1),
         N(1),
         T(3),
         V(2),
         N(2),
         T(1),
         V(3),  //
         N(3),
         T(2),
         V(1),
         N(4),
         T(5),
         V(3),
         N(2),
         T(3),
         V(4),
         END},
        BLUE,
        {BEGIN_TRIANGLES, N(1), T(4), V(2), N(2), T(1), V(5), N(4), T(2), V(3), END},
        DEFAULT,
        {BEGIN_TRIANGLES, END},
    });
    // 0x100 and above change nothing; KEL_FLAT gives way to KEL_SMOOTH.
    const auto actions = traceActions("sample d22 d" + std::to_string(22 | 1 | 256 | 0x80000000u), 2);
    EXPECT_EQ(actions[0], expected);
    EXPECT_EQ(actions[1], expected);
}

TEST(DrawTrace, WireframeFlatColourOneLoopPerTriangle)
{
    // Each triangle sends one facet normal ahead of its three corners. The colour is the group's
    // diffuse one, sent once per group. As loops belong to triangles, the empty "default" group
    // leaves only its colour.
    const Calls expected = {
        "glEnable(cap = GL_COLOR_MATERIAL)",
        "glColor3fv(v = {1, 0, 0})",
        BEGIN_LOOP,
        F(1),
        V(1),
        V(2),
        V(3),
        END,
        BEGIN_LOOP,
        F(2),
        V(1),
        V(3),
        V(4),
        END,
        "glColor3fv(v = {0, 0.25, 0.75})",
        BEGIN_LOOP,
        F(3),
        V(2),
        V(5),
        V(3),
        END,
        "glColor3fv(v = {0.8, 0.8, 0.8})",
    };
    EXPECT_EQ(traceActions("sample d41", 1)[0], expected);
}

TEST(DrawTrace, CompiledListRecordsTheSameCalls)
{
    // The word "nothing" is a third action: it does not start with "c", so it draws, with mode 0
    // as no digits follow. Its calls fall outside the two actions kept.
    const auto actions = traceActions("sample d63 c63 nothing", 2);
    // Must stop the test here, because the indexing and the iterator range below need at least
    // three calls.
    ASSERT_GE(actions[1].size(), 3u);
    const Calls& compiled = actions[1];
    EXPECT_EQ(compiled[0], "glGenLists(range = 1) = 1");
    EXPECT_EQ(compiled[1], "glNewList(list = 1, mode = GL_COMPILE)");
    EXPECT_EQ(compiled.back(), "glEndList()");
    // Without the first two calls and the last, the list's content must equal the direct drawing.
    EXPECT_EQ(Calls(compiled.begin() + 2, compiled.end() - 1), actions[0]);
    // Rules out a match between two recordings that are empty or nearly so.
    EXPECT_GT(actions[0].size(), 20u);
}

// Each triangle's own material, applied inside the group's glBegin only
// where it changes, across groups too; the empty "default" group applies
// nothing.
TEST(DrawTrace, PerFaceMaterialsOnlyWhereTheMaterialChanges)
{
    // In "faces", triangle 1 has material 2, so blue comes in the middle of "top". Triangle 2 in
    // "side" has material 2 as well, so blue is not sent again.
    const Calls expected = join({
        {"glDisable(cap = GL_COLOR_MATERIAL)", BEGIN_TRIANGLES},
        RED,
        {N(4), V(1), N(1), V(2), N(2), V(3)},
        BLUE,
        {N(3), V(1), N(4), V(3), N(2), V(4), END},
        {BEGIN_TRIANGLES, N(1), V(2), N(2), V(5), N(4), V(3), END},
        {BEGIN_TRIANGLES, END},
    });
    const auto actions = traceActions("faces d" + std::to_string(KEL_SMOOTH | KEL_MATERIAL | KEL_FACE_MATERIALS) +
                                          " d" + std::to_string(KEL_COLOR | KEL_FACE_MATERIALS | KEL_WIREFRAME),
                                      2);
    EXPECT_EQ(actions[0], expected);
    EXPECT_EQ(actions[1], (Calls{
                              "glEnable(cap = GL_COLOR_MATERIAL)",
                              "glColor3fv(v = {1, 0, 0})",
                              BEGIN_LOOP,
                              V(1),
                              V(2),
                              V(3),
                              END,
                              "glColor3fv(v = {0, 0.25, 0.75})",
                              BEGIN_LOOP,
                              V(1),
                              V(3),
                              V(4),
                              END,
                              BEGIN_LOOP,
                              V(2),
                              V(5),
                              V(3),
                              END,
                          }));
}

// A colour per corner, after its texture coordinate and before its position.
TEST(DrawTrace, VertexColorsOnePerCorner)
{
    // vec({1 / 8.0}) gives "{0.125}"; cutting off the braces leaves the number formatted as
    // elsewhere, so C(1) reads {0.125, 0, 0.125}.
    auto C = [](int i) {
        return "glColor3fv(v = {" + vec({i / 8.0}).substr(1, vec({i / 8.0}).size() - 2) + ", 0, 0.125})";
    };
    // No group colour or material is sent, and no normals, as the mode asks for neither smooth nor
    // flat shading.
    const Calls expected = {
        "glEnable(cap = GL_COLOR_MATERIAL)",
        BEGIN_TRIANGLES,
        T(5),
        C(1),
        V(1),
        T(3),
        C(2),
        V(2),
        T(1),
        C(3),
        V(3),
        T(2),
        C(1),
        V(1),
        T(5),
        C(3),
        V(3),
        T(3),
        C(4),
        V(4),
        END,
        BEGIN_TRIANGLES,
        T(4),
        C(2),
        V(2),
        T(1),
        C(5),
        V(5),
        T(2),
        C(3),
        V(3),
        END,
        BEGIN_TRIANGLES,
        END,
    };
    EXPECT_EQ(traceActions("faces d" + std::to_string(KEL_TEXTURE | KEL_VERTEX_COLORS), 1)[0], expected);
    // Without the bits, the model with colours and mixed materials draws as the sample always did.
    EXPECT_EQ(traceActions("faces d41", 1)[0], traceActions("sample d41", 1)[0]);
}

TEST(DrawTrace, WithoutGroupsOnlyTheColourMaterialSwitch)
{
    // 7 is 4 + 2 + 1 and has neither the 8 nor the 16 that the other two actions set, so not even
    // the switch is sent.
    const auto actions = traceActions("nogroups d16 d8 d7", 3);
    EXPECT_EQ(actions[0], Calls{"glDisable(cap = GL_COLOR_MATERIAL)"});
    EXPECT_EQ(actions[1], Calls{"glEnable(cap = GL_COLOR_MATERIAL)"});
    EXPECT_EQ(actions[2], Calls{});
}

}  // namespace
