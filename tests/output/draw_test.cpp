// kelDraw and kelCompileList in a real OpenGL context (Mesa under Xvfb):
// what reaches the pipeline is read back with feedback mode, the state they
// leave with glGet. The exact call sequence is checked in draw_trace_test.cpp.
#include "fixture.h"
#include "gl_context.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The sample model's data, as the tests expect to see it.
const float POSITION[6][3] = {{},           {-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0},
                              {0, 0, 0.75f}};
// Slot 0 is a placeholder: the model's index arrays count from 1, so entry n here is the file's
// nth texture coordinate.
const float TEXCOORD[6][2] = {{}, {0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0.25f}};
// Only z is kept, because the light and the viewer both sit along +z and litColor needs nothing
// else. Entry 4 is the z of the normal (-0.6, 0, 0.8).
const float NORMAL_Z[5] = {0, 1, 0, 0, 0.8f};
// Indexed by triangle number plus one: triangle 0 faces the viewer (1), triangle 1 faces away (-1)
// and triangle 2 is edge-on (0).
const float FACET_Z[4] = {0, 1, -1, 0};
const float RED_DIFFUSE[3] = {1, 0, 0};
const float BLUE_DIFFUSE[3] = {0, 0.25f, 0.75f};
const float CALLER_COLOR[3] = {0.1f, 0.2f, 0.3f};

// Corners in drawing order: groups from the head ("top", then "side").
struct Corner {
    // The triangle number counts from 0, while the other three are 1-based indices into the tables
    // above.
    int triangle, vertex, texcoord, normal;
};
// Corner k of triangle p is entry 3 * p + k. Texture coordinate and normal indices differ from the
// vertex index in most rows, so a draw that used the vertex index for everything would fail the
// comparisons.
const Corner CORNERS[9] = {
    {0, 1, 5, 4}, {0, 2, 3, 1}, {0, 3, 1, 2},  //
    {1, 1, 2, 3}, {1, 3, 5, 4}, {1, 4, 3, 2},  //
    {2, 2, 4, 1}, {2, 5, 1, 2}, {2, 3, 2, 4},
};

// Ordered as the checks run. ModeChecksWarnInOrderAndClearTheirFlag numbers them from 1, so check
// 4 is entry 3.
const char* const DRAW_WARNING[7] = {
    "kelDraw() warning: flat render mode requested with no facet normals defined.\n",
    "kelDraw() warning: smooth render mode requested with no normals defined.\n",
    "kelDraw() warning: texture render mode requested with no texture coordinates defined.\n",
    "kelDraw() warning: flat render mode requested and smooth render mode requested (using smooth).\n",
    "kelDraw() warning: color render mode requested with no materials defined.\n",
    "kelDraw() warning: material render mode requested with no materials defined.\n",
    "kelDraw() warning: color and material render mode requested using only material mode.\n",
};

// Googletest builds a new fixture object per test, so a test may alter or strip its model without
// affecting the next one.
class Draw : public testing::Test {
protected:
    // Current colour, texture coordinate and enable flags belong to the GL context, not to the
    // model, and draws change them. Setting them here gives a known start; CALLER_COLOR matches
    // none of the material colours, so a corner that shows it was sent without a colour.
    void SetUp() override
    {
        glTestContext();
        glDisable(GL_LIGHTING);
        glDisable(GL_COLOR_MATERIAL);
        glColor3fv(CALLER_COLOR);
        glTexCoord4f(0, 0, 0, 1);
    }
    ModelPtr model{fixtureSampleModel()};
};

// Reads exactly three floats from each pointer, so four-component GL values can be passed and
// their last component is ignored. The checks are non-fatal: a mismatch is reported with its place
// and the test goes on.
void expectNear3(const float* actual, const float* expected, const std::string& where)
{
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(actual[i], expected[i], 1e-4) << where << " component " << i;
}

// Runs one kelDraw under feedback and returns the primitives in the order they reached the
// pipeline. State changed by the draw stays set afterwards, which several tests rely on.
std::vector<FeedbackPrimitive> drawn(KelModel* model, uint32_t mode)
{
    return glFeedback([&] { kelDraw(model, mode); });
}

// Lighting by OpenGL's default light 0 (white, from +z, viewer at infinity)
// and the default scene ambient of 0.2: what a corner with this normal's z
// and this material comes out as.
void litColor(const KelMaterial& m, float nz, float out[3])
{
    // A normal turned away from the light gets neither diffuse nor specular. For triangle 1 drawn
    // flat, nz is -1, so only 0.2 * ambient remains.
    const float d = nz > 0 ? nz : 0;
    // With light and viewer both along +z the half vector is +z too, so the specular base is
    // simply nz. The nz > 0 test also avoids pow(0, 0), which would be 1 and add a highlight for a
    // shininess of 0.
    const float s = nz > 0 ? std::pow(nz, m.shininess) : 0;
    for (int i = 0; i < 3; i++)
        out[i] = std::fmin(1.0f, 0.2f * m.ambient[i] + d * m.diffuse[i] + s * m.specular[i]);
}

TEST_F(Draw, FilledModesSendPositionsTextureCoordinatesAndColours)
{
    // The flags say which attributes the mode should send. The last row adds two further bits and
    // still expects plain textured, coloured triangles, so they must neither disturb the output
    // nor be rejected.
    struct Case {
        uint32_t mode;
        bool texture, color;
    } cases[] = {
        {KEL_NONE, false, false},
        {KEL_TEXTURE, true, false},
        {KEL_COLOR, false, true},
        {KEL_TEXTURE | KEL_COLOR | KEL_SMOOTH, true, true},
        {KEL_TEXTURE | KEL_COLOR | 512u | 0x80000000u, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        // An earlier case with KEL_COLOR or KEL_TEXTURE leaves its last values current. Without
        // this reset a later case that sends neither would show those instead of the caller's.
        glColor3fv(CALLER_COLOR);
        glTexCoord4f(0, 0, 0, 1);
        const auto primitives = drawn(model.get(), c.mode);
        // Fatal on purpose: the loops below index by fixed counts and would read past the end of a
        // shorter result.
        ASSERT_EQ(primitives.size(), 3u);
        for (int p = 0; p < 3; p++) {
            ASSERT_EQ(primitives[p].token, GLenum(GL_POLYGON_TOKEN));
            ASSERT_EQ(primitives[p].vertices.size(), 3u);
            for (int k = 0; k < 3; k++) {
                const Corner& corner = CORNERS[3 * p + k];
                const FeedbackVertex& v = primitives[p].vertices[k];
                const std::string where = "corner " + std::to_string(3 * p + k);
                expectNear3(v.position, POSITION[corner.vertex], where);
                // Triangles 0 and 1 belong to the red group and triangle 2 to the blue one;
                // without KEL_COLOR the colour set before the draw must come through unchanged.
                const float* color = !c.color ? CALLER_COLOR : corner.triangle < 2 ? RED_DIFFUSE : BLUE_DIFFUSE;
                expectNear3(v.color, color, where);
                if (c.texture) {
                    EXPECT_FLOAT_EQ(v.texcoord[0], TEXCOORD[corner.texcoord][0]) << where;
                    EXPECT_FLOAT_EQ(v.texcoord[1], TEXCOORD[corner.texcoord][1]) << where;
                } else {
                    // Zero is the coordinate set before the draw, so this shows that nothing was
                    // sent.
                    EXPECT_FLOAT_EQ(v.texcoord[0], 0) << where;
                    EXPECT_FLOAT_EQ(v.texcoord[1], 0) << where;
                }
            }
        }
    }
}

// Under lighting, the colour of each corner shows both the normal that was
// sent with it and the material of its group.
TEST_F(Draw, NormalsAndMaterialsReachTheLighting)
{
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    // The flag tells which normal should have been used: the facet's, one per triangle, or the
    // corner's own.
    struct Case {
        uint32_t mode;
        bool flat;
    } cases[] = {
        {KEL_SMOOTH | KEL_MATERIAL, false},
        {KEL_FLAT | KEL_MATERIAL, true},
        {KEL_FLAT | KEL_SMOOTH | KEL_MATERIAL, false},   // smooth wins
        {KEL_COLOR | KEL_MATERIAL | KEL_SMOOTH, false},  // material wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        // Two of these modes print a warning. The text is tested elsewhere, so here it is captured
        // and dropped.
        CaptureStdout();
        const auto primitives = drawn(model.get(), c.mode);
        GetCapturedStdout();
        ASSERT_EQ(primitives.size(), 3u);
        for (int p = 0; p < 3; p++) {
            ASSERT_EQ(primitives[p].vertices.size(), 3u);
            // Material 0 is not used by these triangles: the first two take material 1 (red), the
            // third material 2 (blue).
            const KelMaterial& material = model->materials[p < 2 ? 1 : 2];
            for (int k = 0; k < 3; k++) {
                const Corner& corner = CORNERS[3 * p + k];
                float expected[3];
                // Flat and smooth give different results at the same corner. Corner 0 has normal 4
                // (z 0.8) but facet z 1, so its diffuse share is 0.8 when smooth and 1 when flat,
                // which shows which of the two won.
                litColor(material, c.flat ? FACET_Z[corner.triangle + 1] : NORMAL_Z[corner.normal], expected);
                expectNear3(primitives[p].vertices[k].color, expected, "corner " + std::to_string(3 * p + k));
            }
        }
    }
    // SetUp switches lighting off as well, so a fatal failure above that skips these lines does
    // not light the following tests.
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
}

TEST_F(Draw, WireframeSendsOneClosedLoopPerTriangle)
{
    // Three triangles with three edges each make nine line segments, reported in corner order.
    const auto primitives = drawn(model.get(), KEL_WIREFRAME | KEL_FLAT | KEL_COLOR);
    ASSERT_EQ(primitives.size(), 9u);
    for (int p = 0; p < 3; p++) {
        for (int s = 0; s < 3; s++) {
            const FeedbackPrimitive& segment = primitives[3 * p + s];
            // Mesa reports the first segment of a loop as a plain line too.
            EXPECT_TRUE(segment.token == GL_LINE_TOKEN || segment.token == GL_LINE_RESET_TOKEN);
            ASSERT_EQ(segment.vertices.size(), 2u);
            const std::string where = "triangle " + std::to_string(p) + " segment " + std::to_string(s);
            expectNear3(segment.vertices[0].position, POSITION[CORNERS[3 * p + s].vertex], where);
            // The modulo closes the loop: triangle 0 has vertices 1, 2, 3, so its segments run
            // 1-2, 2-3 and, for s = 2, back from 3 to 1.
            expectNear3(segment.vertices[1].position, POSITION[CORNERS[3 * p + (s + 1) % 3].vertex], where);
            expectNear3(segment.vertices[0].color, p < 2 ? RED_DIFFUSE : BLUE_DIFFUSE, where);
        }
    }
}

// Lines and points reach the pipeline only under KEL_LINES_POINTS: each
// line as a strip, each point set as points, after the triangles, with
// their own material's colour and the line's texture coordinates.
TEST_F(Draw, LinesAndPointsAreDrawnOnlyWhenAsked)
{
    // The points are listed as 5, 4, out of numerical order, so the test also shows that the index
    // array decides the drawing order.
    static const uint32_t lineVertices[] = {1, 2, 3}, lineTexcoords[] = {1, 2, 3}, pointVertices[] = {5, 4};
    // In each element the second value matches the number of corners or points and the third picks
    // the material: 2 gives the line blue, 1 gives the points red.
    static const KelElement lines[] = {{0, 3, 2}}, pointsets[] = {{0, 2, 1}};
    model->linecount = 1, model->linecornercount = 3, model->pointsetcount = 1, model->pointcount = 2;
    // Heap copies rather than pointers to the static tables, made with malloc to match the
    // std::free that this file uses on model arrays.
    model->lines = static_cast<KelElement*>(std::malloc(sizeof lines));
    model->pointsets = static_cast<KelElement*>(std::malloc(sizeof pointsets));
    model->linevertexidx = static_cast<uint32_t*>(std::malloc(sizeof lineVertices));
    model->linetexcoordidx = static_cast<uint32_t*>(std::malloc(sizeof lineTexcoords));
    model->pointvertexidx = static_cast<uint32_t*>(std::malloc(sizeof pointVertices));
    std::memcpy(model->lines, lines, sizeof lines);
    std::memcpy(model->pointsets, pointsets, sizeof pointsets);
    std::memcpy(model->linevertexidx, lineVertices, sizeof lineVertices);
    std::memcpy(model->linetexcoordidx, lineTexcoords, sizeof lineTexcoords);
    std::memcpy(model->pointvertexidx, pointVertices, sizeof pointVertices);

    // The model now holds a line and points, yet without KEL_LINES_POINTS the count stays at the
    // three triangles.
    EXPECT_EQ(drawn(model.get(), KEL_TEXTURE | KEL_COLOR).size(), 3u);
    const auto primitives = drawn(model.get(), KEL_TEXTURE | KEL_COLOR | KEL_LINES_POINTS);
    // Three triangles, then two segments from the three-corner strip, then two points. The offsets
    // 3 and 5 used below follow from this order.
    ASSERT_EQ(primitives.size(), 3u + 2u + 2u);
    for (int s = 0; s < 2; s++) {
        const FeedbackPrimitive& segment = primitives[3 + s];
        EXPECT_TRUE(segment.token == GL_LINE_TOKEN || segment.token == GL_LINE_RESET_TOKEN);
        ASSERT_EQ(segment.vertices.size(), 2u);
        for (int k = 0; k < 2; k++) {
            const std::string where = "segment " + std::to_string(s) + " corner " + std::to_string(k);
            // Neighbouring segments of a strip share a corner: segment 0 joins line corners 0 and
            // 1, segment 1 joins corners 1 and 2.
            expectNear3(segment.vertices[k].position, POSITION[lineVertices[s + k]], where);
            expectNear3(segment.vertices[k].color, BLUE_DIFFUSE, where);
            EXPECT_FLOAT_EQ(segment.vertices[k].texcoord[0], TEXCOORD[lineTexcoords[s + k]][0]) << where;
        }
    }
    for (int p = 0; p < 2; p++) {
        const FeedbackPrimitive& point = primitives[5 + p];
        EXPECT_EQ(point.token, GLenum(GL_POINT_TOKEN));
        ASSERT_EQ(point.vertices.size(), 1u);
        expectNear3(point.vertices[0].position, POSITION[pointVertices[p]], "point " + std::to_string(p));
        expectNear3(point.vertices[0].color, RED_DIFFUSE, "point " + std::to_string(p));
    }
}

TEST_F(Draw, ModeChecksWarnInOrderAndClearTheirFlag)
{
    // Each variant lacks the data that some checks look for; BARE has no facet normals, normals,
    // texture coordinates or materials.
    enum Variant { SAMPLE, NO_FACETS, NO_MATERIALS, BARE };
    // A failed check clears its flag before later checks run. NO_FACETS with flat and smooth warns
    // 1 but not 4, because flat is already gone; NO_MATERIALS with colour and material warns 5 and
    // 6 but not 7. The draw itself still goes ahead, with 3 primitives filled or 9 in wireframe.
    struct Case {
        Variant variant;
        uint32_t mode;
        std::vector<int> warnings;  // 1-based check numbers
        size_t primitives;
    } cases[] = {
        {SAMPLE, KEL_FLAT | KEL_SMOOTH, {4}, 3},
        {NO_FACETS, KEL_FLAT | KEL_SMOOTH, {1}, 3},
        {NO_MATERIALS, KEL_COLOR | KEL_MATERIAL, {5, 6}, 3},
        {SAMPLE, KEL_COLOR | KEL_MATERIAL, {7}, 3},
        {BARE, 63, {1, 2, 3, 5, 6}, 9},
        {SAMPLE, 63 | 256 | 0x80000000u, {4, 7}, 9},
        {BARE, KEL_WIREFRAME | 256, {}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("variant " + std::to_string(c.variant) + " mode " + std::to_string(c.mode));
        // A new model per case, because the variants free parts of it.
        ModelPtr m(fixtureSampleModel());
        if (c.variant == NO_FACETS || c.variant == BARE) {
            std::free(m->facetnorms);
            // The pointer must be null after the free: the mode check takes null as "not defined",
            // and a stale pointer would be read by the draw.
            m->facetnorms = nullptr;
        }
        if (c.variant == NO_MATERIALS || c.variant == BARE) {
            fixtureRemoveMaterials(m.get());
        }
        if (c.variant == BARE) {
            std::free(m->normals);
            std::free(m->texcoords);
            m->normals = m->texcoords = nullptr;
        }
        std::string expected;
        // Joining the texts and comparing the whole output checks the order of the warnings and
        // that nothing else was printed, not just their presence.
        for (int w : c.warnings)
            expected += DRAW_WARNING[w - 1];
        CaptureStdout();
        const auto primitives = drawn(m.get(), c.mode);
        EXPECT_EQ(GetCapturedStdout(), expected);
        EXPECT_EQ(primitives.size(), c.primitives);
    }
}

TEST_F(Draw, ColorMaterialSwitch)
{
    ModelPtr bare(fixtureSampleModel());
    fixtureRemoveMaterials(bare.get());

    // KEL_COLOR turns the switch on, KEL_MATERIAL turns it off and wins when both are given. With
    // neither, the caller's setting stays, and the same holds when missing materials have cleared
    // the requested bits, hence the pairs of rows with before equal to after.
    struct Case {
        KelModel* model;
        uint32_t mode;
        bool before, after;
    } cases[] = {
        {model.get(), KEL_COLOR, false, true},
        {model.get(), KEL_MATERIAL, true, false},
        {model.get(), KEL_COLOR | KEL_MATERIAL, true, false},
        {model.get(), KEL_NONE, true, true},
        {model.get(), KEL_NONE, false, false},
        {bare.get(), KEL_COLOR | KEL_MATERIAL, true, true},
        {bare.get(), KEL_COLOR, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " before " + std::to_string(c.before));
        c.before ? glEnable(GL_COLOR_MATERIAL) : glDisable(GL_COLOR_MATERIAL);
        CaptureStdout();
        drawn(c.model, c.mode);
        GetCapturedStdout();
        EXPECT_EQ(bool(glIsEnabled(GL_COLOR_MATERIAL)), c.after);
    }
    glDisable(GL_COLOR_MATERIAL);
}

// What a draw leaves set: the last group's material or colour, the normal
// and texture coordinate of the last corner sent.
TEST_F(Draw, LeavesTheLastGroupsMaterialAndTheLastCornersAttributes)
{
    // CORNERS has no triangles for this third group. With blue here too, the material state after
    // the draw is the same whether it was set for this group or for "side".
    model->groups->next->next->material = 2;  // "default", drawn last, takes "blue"
    // A value that differs from the expected one beforehand, so that the shininess check below can
    // only pass if the draw set it.
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 7.0f);
    drawn(model.get(), KEL_SMOOTH | KEL_TEXTURE | KEL_MATERIAL);

    const KelMaterial& blue = model->materials[2];
    for (GLenum face : {GL_FRONT, GL_BACK}) {
        // Four floats, since OpenGL returns RGBA for the colour queries; shininess fills only the
        // first.
        float value[4];
        glGetMaterialfv(face, GL_AMBIENT, value);
        expectNear3(value, blue.ambient, "ambient");
        glGetMaterialfv(face, GL_DIFFUSE, value);
        expectNear3(value, blue.diffuse, "diffuse");
        glGetMaterialfv(face, GL_SPECULAR, value);
        expectNear3(value, blue.specular, "specular");
        glGetMaterialfv(face, GL_SHININESS, value);
        EXPECT_FLOAT_EQ(value[0], blue.shininess);
    }
    float normal[3], texcoord[4];
    glGetFloatv(GL_CURRENT_NORMAL, normal);
    glGetFloatv(GL_CURRENT_TEXTURE_COORDS, texcoord);
    const float lastNormal[3] = {-0.6f, 0, 0.8f};  // normal 4 of triangle 2's last corner
    expectNear3(normal, lastNormal, "normal");
    // The last corner sent is CORNERS[8], which has texture coordinate 2, so (1, 0) must still be
    // current.
    EXPECT_FLOAT_EQ(texcoord[0], TEXCOORD[2][0]);
    EXPECT_FLOAT_EQ(texcoord[1], TEXCOORD[2][1]);

    // A second draw in the other style: the last normal is now the facet normal of triangle 2, and
    // the group's diffuse colour is left as current colour.
    drawn(model.get(), KEL_FLAT | KEL_COLOR);
    float color[4];
    glGetFloatv(GL_CURRENT_COLOR, color);
    expectNear3(color, blue.diffuse, "colour");
    glGetFloatv(GL_CURRENT_NORMAL, normal);
    const float lastFacet[3] = {0.6f, 0.8f, 0};
    expectNear3(normal, lastFacet, "facet normal");
    // KEL_COLOR switched this on, and a draw does not restore it.
    glDisable(GL_COLOR_MATERIAL);
}

TEST_F(Draw, ModelWithoutGroupsSendsNothing)
{
    ModelPtr empty(fixtureSampleModel());
    fixtureRemoveGroups(empty.get());
    EXPECT_TRUE(drawn(empty.get(), KEL_SMOOTH | KEL_TEXTURE | KEL_COLOR).empty());
    // The switch follows from the mode alone: it is set even when there is no group to draw.
    EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
    glDisable(GL_COLOR_MATERIAL);
}

// The fatal checks return only from this helper, not from the calling test. They keep the loops
// within both vectors when the counts differ.
void expectSameFeedback(const std::vector<FeedbackPrimitive>& replayed, const std::vector<FeedbackPrimitive>& direct)
{
    ASSERT_EQ(replayed.size(), direct.size());
    for (size_t p = 0; p < direct.size(); p++) {
        EXPECT_EQ(replayed[p].token, direct[p].token);
        ASSERT_EQ(replayed[p].vertices.size(), direct[p].vertices.size());
        for (size_t k = 0; k < direct[p].vertices.size(); k++) {
            const FeedbackVertex& a = direct[p].vertices[k];
            const FeedbackVertex& b = replayed[p].vertices[k];
            expectNear3(b.position, a.position, "position");
            expectNear3(b.color, a.color, "colour");
            expectNear3(b.texcoord, a.texcoord, "texcoord");
        }
    }
}

// Filled modes are compared through feedback. Mesa's feedback mode drops
// some line loops replayed from a display list (while it renders them), so
// wireframe lists are compared by the pixels they render.
TEST_F(Draw, CompiledListReplaysTheDrawAndWarnsOnlyWhileCompiling)
{
    const uint32_t modes[] = {KEL_NONE, KEL_SMOOTH | KEL_TEXTURE | KEL_COLOR, KEL_FLAT | KEL_WIREFRAME | KEL_COLOR,
                              KEL_FLAT | KEL_SMOOTH | KEL_COLOR | KEL_MATERIAL | KEL_TEXTURE | KEL_WIREFRAME,
                              KEL_FLAT | KEL_SMOOTH | KEL_COLOR | KEL_MATERIAL | KEL_TEXTURE};
    for (uint32_t mode : modes) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const bool wireframe = mode & KEL_WIREFRAME;
        // Gives direct draw and replay the same starting colour and switch, since each run changes
        // them. The result is a pair so that both return paths have one type; only the half that
        // suits the mode is filled.
        auto replay = [&](const std::function<void()>& draw) {
            glColor3fv(CALLER_COLOR);
            glDisable(GL_COLOR_MATERIAL);
            if (wireframe)
                return std::make_pair(std::vector<FeedbackPrimitive>(), glRenderedPixels(draw));
            return std::make_pair(glFeedback(draw), std::vector<unsigned char>());
        };
        CaptureStdout();
        const auto direct = replay([&] { kelDraw(model.get(), mode); });
        const std::string directWarnings = GetCapturedStdout();

        CaptureStdout();
        // Compiling must print the same warnings as drawing directly. Zero is OpenGL's sign that
        // no list could be made, so it ends the test before the list is called.
        const uint32_t list = kelCompileList(model.get(), mode);
        EXPECT_EQ(GetCapturedStdout(), directWarnings);
        ASSERT_NE(list, 0u);
        EXPECT_TRUE(glIsList(list));

        // A list is a snapshot: changing the model afterwards does not reach it.
        model->vertices[3] = 0.25f;
        CaptureStdout();
        const auto replayed = replay([&] { glCallList(list); });
        EXPECT_EQ(GetCapturedStdout(), "");
        // Element 3 is the x of vertex 1, as slot 0 takes elements 0 to 2. It goes back to -0.5
        // because the next mode draws the same model directly.
        model->vertices[3] = -0.5f;
        glDeleteLists(list, 1);
        glDisable(GL_COLOR_MATERIAL);

        if (wireframe) {
            // Pixels are four bytes each, and one counts as lit when its red, green or blue is not
            // zero. Two blank images would also be equal, so a minimum is needed before the
            // comparison means anything.
            size_t lit = 0;
            for (size_t i = 0; i < direct.second.size(); i += 4)
                lit += direct.second[i] || direct.second[i + 1] || direct.second[i + 2];
            EXPECT_GT(lit, 50u);
            EXPECT_TRUE(replayed.second == direct.second);
        } else {
            // Guards against two empty results passing as a match.
            EXPECT_FALSE(direct.first.empty());
            expectSameFeedback(replayed.first, direct.first);
        }
    }
}

TEST_F(Draw, WarningsArePrintedOnEveryDraw)
{
    // Clearing a flag lasts for one call only: the second draw runs the checks again on the full
    // mode and repeats check 7's text.
    CaptureStdout();
    drawn(model.get(), KEL_COLOR | KEL_MATERIAL);
    drawn(model.get(), KEL_COLOR | KEL_MATERIAL);
    EXPECT_EQ(GetCapturedStdout(), std::string(DRAW_WARNING[6]) + DRAW_WARNING[6]);
}

// ---- per-face materials, vertex colours and slot 0 ------------------------------

const char* const NEW_DRAW_WARNING[2] = {
    "kelDraw() warning: per-face material render mode requested with no materials defined.\n",
    "kelDraw() warning: vertex color render mode requested with no vertex colors defined.\n",
};

// Loads a test file into an owning pointer. KEL_TEST_DATA must be a string literal, as it is
// joined to "/output/" at compile time. Whatever the reader prints is discarded to keep the test
// output clear.
ModelPtr readFixture(const char* name)
{
    CaptureStdout();
    ModelPtr model(kelReadOBJ((std::string(KEL_TEST_DATA "/output/") + name).c_str()));
    GetCapturedStdout();
    return model;
}

// Red and blue faces in one group, as exporters write a cube: with the bit
// each face shows its own material, without it the group's (the last
// "usemtl", blue), as it always did.
TEST_F(Draw, TwoMaterialCubeDrawsRedAndBlueFaces)
{
    ModelPtr cube = readFixture("two-materials.obj");
    ASSERT_EQ(cube->trianglecount, 12u);
    const float red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
    for (uint32_t mode : {uint32_t(KEL_COLOR | KEL_FACE_MATERIALS), uint32_t(KEL_COLOR)}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const auto primitives = drawn(cube.get(), mode);
        ASSERT_EQ(primitives.size(), 12u);
        for (size_t p = 0; p < 12; p++) {
            const bool perFace = mode & KEL_FACE_MATERIALS;
            // The first six triangles carry the red material and the last six the blue one.
            // Without the bit the whole group takes blue.
            const float* expected = perFace && p < 6 ? red : blue;
            for (const FeedbackVertex& v : primitives[p].vertices)
                expectNear3(v.color, expected, "triangle " + std::to_string(p));
        }
    }

    // On screen, turned so that faces of both materials face the viewer.
    auto render = [&](uint32_t mode) {
        return glRenderedPixels([&] {
            glPushMatrix();
            glRotatef(30, 1, 0, 0);
            glRotatef(40, 0, 1, 0);
            // Faces are drawn in file order, so without the depth test a later blue face at the
            // back could cover a red one in front.
            glEnable(GL_DEPTH_TEST);
            kelDraw(cube.get(), mode);
            glDisable(GL_DEPTH_TEST);
            glPopMatrix();
        });
    };
    // Channel is 0 for red or 2 for blue, and 2 - channel is the opposite one. A pixel (255, 0, 0)
    // counts for channel 0 only; blended or dark pixels count for neither.
    auto count = [](const std::vector<unsigned char>& pixels, int channel) {
        size_t n = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            n += pixels[i + size_t(channel)] > 200 && pixels[i + size_t(2 - channel)] < 50;
        return n;
    };
    const auto perFace = render(KEL_COLOR | KEL_FACE_MATERIALS);
    EXPECT_GT(count(perFace, 0), 500u);
    EXPECT_GT(count(perFace, 2), 500u);
    const auto perGroup = render(KEL_COLOR);
    // Exactly zero: a single red pixel would mean that a face's own material was used without the
    // bit.
    EXPECT_EQ(count(perGroup, 0), 0u);
    EXPECT_GT(count(perGroup, 2), 1000u);

    // Lit, with the full material of each face.
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const auto lit = drawn(cube.get(), KEL_MATERIAL | KEL_FACE_MATERIALS);
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    ASSERT_EQ(lit.size(), 12u);
    for (size_t p = 0; p < 12; p++) {
        // The mode asks for no normals, so brightness depends on whichever normal is current. Only
        // the presence of one channel and the absence of the other are checked.
        const float* v = lit[p].vertices[0].color;
        EXPECT_TRUE(p < 6 ? v[0] > 0 && v[2] == 0 : v[2] > 0 && v[0] == 0) << "triangle " << p;
    }
    glDisable(GL_COLOR_MATERIAL);
}

TEST_F(Draw, VertexColorsShowAtEveryCorner)
{
    // Three floats for each of six slots, slot 0 included, so that vertex indices can be used
    // directly as in the positions.
    model->colors = static_cast<float*>(std::calloc(3 * 6, sizeof(float)));
    const float colors[6][3] = {{}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}};
    std::memcpy(model->colors, colors, sizeof colors);
    for (uint32_t mode : {uint32_t(KEL_VERTEX_COLORS), uint32_t(KEL_VERTEX_COLORS | KEL_COLOR | KEL_TEXTURE),
                          uint32_t(KEL_VERTEX_COLORS | KEL_WIREFRAME)}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        // Switched off before each mode, so the check after the draw shows that the draw itself
        // turned it on.
        glDisable(GL_COLOR_MATERIAL);
        const auto primitives = drawn(model.get(), mode);
        EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
        if (mode & KEL_WIREFRAME) {
            ASSERT_EQ(primitives.size(), 9u);
            // Segment p starts at corner p, because each triangle gives three segments in corner
            // order.
            for (size_t p = 0; p < 9; p++)
                expectNear3(primitives[p].vertices[0].color, colors[CORNERS[p].vertex], "segment " + std::to_string(p));
            continue;
        }
        ASSERT_EQ(primitives.size(), 3u);
        for (int p = 0; p < 3; p++)
            for (int k = 0; k < 3; k++)
                expectNear3(primitives[p].vertices[k].color, colors[CORNERS[3 * p + k].vertex],
                            "corner " + std::to_string(3 * p + k));
    }

    // Lit with materials, the colours still show: they drive the material.
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const auto lit = drawn(model.get(), KEL_VERTEX_COLORS | KEL_MATERIAL | KEL_SMOOTH);
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    ASSERT_EQ(lit.size(), 3u);
    const float* corner = lit[2].vertices[2].color;  // vertex 3 (blue), normal 4 (z 0.8)
    EXPECT_NEAR(corner[0], 0, 1e-4);
    // With OpenGL's default of colour driving ambient and diffuse, blue comes to about 0.2 + 0.8 *
    // 1 = 1, well above the limit.
    EXPECT_GT(corner[2], 0.5f);
    glDisable(GL_COLOR_MATERIAL);
}

TEST_F(Draw, NewBitsAreClearedWhenTheirDataIsMissing)
{
    ModelPtr bare(fixtureSampleModel());
    fixtureRemoveMaterials(bare.get());
    // The second row shows that the older checks print before the newer ones. In the last, the
    // sample has materials, so the per-face bit passes without a warning.
    struct Case {
        KelModel* model;
        uint32_t mode;
        std::string warnings;
    } cases[] = {
        {bare.get(), KEL_FACE_MATERIALS | KEL_VERTEX_COLORS, std::string(NEW_DRAW_WARNING[0]) + NEW_DRAW_WARNING[1]},
        {bare.get(), KEL_COLOR | KEL_FACE_MATERIALS, std::string(DRAW_WARNING[4]) + NEW_DRAW_WARNING[0]},
        {model.get(), KEL_FACE_MATERIALS | KEL_VERTEX_COLORS, NEW_DRAW_WARNING[1]},
        {model.get(), KEL_FACE_MATERIALS, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        glDisable(GL_COLOR_MATERIAL);
        CaptureStdout();
        const auto primitives = drawn(c.model, c.mode);
        EXPECT_EQ(GetCapturedStdout(), c.warnings);
        EXPECT_EQ(primitives.size(), 3u);
        // The last row also counts here: KEL_FACE_MATERIALS without KEL_COLOR does not request
        // colours by itself.
        EXPECT_FALSE(glIsEnabled(GL_COLOR_MATERIAL));  // no colours left to drive it
    }
}

// A face without normals or texture coordinates, in a file that has both,
// points at element 0 of each array: zeros, on every run.
TEST_F(Draw, CornersWithIndexZeroSendZeros)
{
    ModelPtr model = readFixture("slot-zero.obj");
    // If either array were missing, the draw would clear that mode and send nothing, and the zeros
    // below would prove nothing.
    ASSERT_TRUE(model->normals && model->texcoords);
    // A non-zero normal beforehand, so that reading zero afterwards shows the draw really sent
    // element 0.
    glNormal3f(0.25f, 0.5f, 0.75f);
    const auto primitives = drawn(model.get(), KEL_SMOOTH | KEL_TEXTURE);
    ASSERT_EQ(primitives.size(), 1u);
    for (const FeedbackVertex& v : primitives[0].vertices) {
        EXPECT_EQ(v.texcoord[0], 0.0f);
        EXPECT_EQ(v.texcoord[1], 0.0f);
    }
    float normal[3];
    glGetFloatv(GL_CURRENT_NORMAL, normal);
    const float zero[3] = {0, 0, 0};
    expectNear3(normal, zero, "normal");
}

using DrawDeathTest = Draw;

TEST_F(DrawDeathTest, NullModelOrVerticesAreAssertions)
{
    // This style starts the test program anew for each death check instead of only forking, which
    // suits a process where the GL driver may have started threads. The child runs the test from
    // the top, SetUp included.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The patterns follow the C library's assert message, so they match only in builds where
    // assertions are enabled.
    EXPECT_DEATH(kelDraw(nullptr, KEL_NONE), "Assertion `model' failed\\.");
    EXPECT_DEATH(kelCompileList(nullptr, KEL_NONE), "Assertion `model' failed\\.");
    std::free(model->vertices);
    model->vertices = nullptr;
    EXPECT_DEATH(kelDraw(model.get(), KEL_NONE), "Assertion `model->vertices' failed\\.");
    EXPECT_DEATH(kelCompileList(model.get(), KEL_NONE), "Assertion `model->vertices' failed\\.");
    // Puts a zeroed array of the original size back, so the fixture ends with a complete model.
    // The calls above died in child processes and left this one's model alone.
    model->vertices = static_cast<float*>(std::calloc(3 * 6, sizeof(float)));
}

}  // namespace
