// The MTL reader, the lookups of groups and materials, kelDirName and
// kelDestroy.
#include "internal.h"
#include "support.h"

#include <cmath>

using kelreader::ASSIMP_OBJ;
using kelreader::expectInvariants;
using kelreader::Messages;
using kelreader::ReadModel;
using kelreader::TempDir;

namespace {

// A model whose only content is the library `mtl`.
struct Library : ReadModel {
    // Each test hands over library text alone: the OBJ side is the single mtllib line that names
    // it, and the text is read from m.mtl.
    explicit Library(const char* mtl) : ReadModel("mtllib m.mtl\n", mtl) {}
    // i is the slot in the model's list, where 0 is the default material and the library's own
    // start at 1. It is not checked, so i must be below materialcount.
    const KelMaterial& operator[](uint32_t i) const { return model->materials[i]; }
};

// A colour line gives three numbers, so the fourth component has to stay 1 whatever the line
// holds. Values are compared exactly, as the file's numbers and the float literals round alike.
void expectColour(const float colour[4], float r, float g, float b)
{
    EXPECT_EQ(colour[0], r);
    EXPECT_EQ(colour[1], g);
    EXPECT_EQ(colour[2], b);
    EXPECT_EQ(colour[3], 1.0f);
}

TEST(MaterialLibrary, ListsDefaultThenTheMaterialsInFileOrder)
{
    Library lib("# two materials\n"
                "newmtl red\n"
                "Kd 1 0 0\n"
                "Ka 0.1 0.1 0.1\n"
                "Ks 0.5 0.5 0.5\n"
                "Ns 500\n"
                "Ke 1 1 1\nTf 1 1 1\nd 0.5\nillum 2\nmap_Kd red.png\nKx 9 9 9\n"
                "newmtl blue\r\n"
                "Kd 0 0 1 Ka 0.3 0.3 0.3\n");  // what follows the numbers is read as more words
    expectInvariants(lib.model);
    ASSERT_EQ(lib->materialcount, 3u);
    EXPECT_STREQ(lib[0].name, "default");
    // These are the values a material starts with: diffuse 0.8, ambient 0.2, specular 0 and
    // shininess 65. Later tests expect them wherever a line sets nothing.
    expectColour(lib[0].diffuse, 0.8f, 0.8f, 0.8f);
    expectColour(lib[0].ambient, 0.2f, 0.2f, 0.2f);
    expectColour(lib[0].specular, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(lib[0].shininess, 65.0f);

    EXPECT_STREQ(lib[1].name, "red");
    expectColour(lib[1].diffuse, 1.0f, 0.0f, 0.0f);
    expectColour(lib[1].ambient, 0.1f, 0.1f, 0.1f);
    expectColour(lib[1].specular, 0.5f, 0.5f, 0.5f);
    // 500 * 128 / 1000 = 64. The default of 65 has not gone through this scaling.
    EXPECT_EQ(lib[1].shininess, 64.0f);

    EXPECT_STREQ(lib[2].name, "blue");
    expectColour(lib[2].diffuse, 0.0f, 0.0f, 1.0f);
    // Both colours come from one line: after its three numbers Kd stops, and "Ka" is read as the
    // next statement.
    expectColour(lib[2].ambient, 0.3f, 0.3f, 0.3f);
    EXPECT_EQ(lib[2].shininess, 65.0f);
}

TEST(MaterialLibrary, SetsDefaultFromLinesBeforeTheFirstNewmtl)
{
    Library lib("Kd 0.5 0.25 0.125\nNs 250\n");
    ASSERT_EQ(lib->materialcount, 1u);
    expectColour(lib[0].diffuse, 0.5f, 0.25f, 0.125f);
    EXPECT_EQ(lib[0].shininess, 32.0f);
}

TEST(MaterialLibrary, ScalesShininessToTheOpenGLRange)
{
    // A number after Ns is multiplied by 128 / 1000. The bare "Ns" converts the default it finds,
    // 65 * 0.128 = 8.32, while the Ni row stays at 65 because no Ns line touches it.
    const struct {
        const char* line;
        float shininess;
    } cases[] = {
        {"Ns 500", 64.0f}, {"Ns 1000", 128.0f}, {"Ns 0", 0.0f},
        {"Ns 250", 32.0f}, {"Ni 1.5", 65.0f},  // only "Ns" is shininess; "Ni" is the optical density
        {"Ns", 8.32f},                         // no number: the default is converted all the same
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Library lib((std::string("newmtl x\n") + c.line + "\n").c_str());
        EXPECT_FLOAT_EQ(lib[1].shininess, c.shininess);
        // EXPECT_FLOAT_EQ lets results differ by 4 units in the last place; this line asks for the
        // very same float.
        EXPECT_EQ(lib[1].shininess, c.shininess);
    }
}

TEST(MaterialLibrary, KeepsColourNumbersTheLineLacks)
{
    Library lib("newmtl x\nKd 0.1\nKs 0.3 0.4\nKa\n");
    // Numbers replace components from the first on: 0.1 goes into the first, and the other two
    // keep the starting 0.8. A bare Ka changes nothing.
    expectColour(lib[1].diffuse, 0.1f, 0.8f, 0.8f);
    expectColour(lib[1].specular, 0.3f, 0.4f, 0.0f);
    expectColour(lib[1].ambient, 0.2f, 0.2f, 0.2f);
}

// The keys read whole: one number (or three for Ke, a whole number for
// illum) and nothing more on the line; anything else is kept as it stands,
// and so is every key that only begins like one.
TEST(MaterialLibrary, ReadsTheScalarKeysWholeAndKeepsTheRest)
{
    // `field` is a pointer to member, so one loop can check a different float in each row. In the
    // rows that set nothing, `value` is the field's default: 1 for dissolve, 0 for transparency
    // and metallic.
    const struct {
        const char* line;
        uint32_t given;
        float KelMaterial::*field;
        float value;
    } cases[] = {
        {"d 0.5", KEL_GIVEN_DISSOLVE, &KelMaterial::dissolve, 0.5f},
        {"Tr 0.25", KEL_GIVEN_TRANSPARENCY, &KelMaterial::transparency, 0.25f},
        {"Ni 1.5", KEL_GIVEN_IOR, &KelMaterial::ior, 1.5f},
        {"Pr 0.3", KEL_GIVEN_ROUGHNESS, &KelMaterial::roughness, 0.3f},
        {"Pm 1", KEL_GIVEN_METALLIC, &KelMaterial::metallic, 1.0f},
        {"Ps 0.1", KEL_GIVEN_SHEEN, &KelMaterial::sheen, 0.1f},
        {"Pc 0.2", KEL_GIVEN_CLEARCOAT, &KelMaterial::clearcoat, 0.2f},
        {"Pcr 0.4", KEL_GIVEN_CLEARCOATROUGHNESS, &KelMaterial::clearcoatroughness, 0.4f},
        {"aniso 0.5", KEL_GIVEN_ANISOTROPY, &KelMaterial::anisotropy, 0.5f},
        {"d\t1e-1 ", KEL_GIVEN_DISSOLVE, &KelMaterial::dissolve, 0.1f},
        // Kept as they stand, setting nothing.
        {"d -halo 0.5", 0, &KelMaterial::dissolve, 1.0f},
        {"d 0.5 0.6", 0, &KelMaterial::dissolve, 1.0f},
        {"d", 0, &KelMaterial::dissolve, 1.0f},
        {"Tr half", 0, &KelMaterial::transparency, 0.0f},
        {"Pmx 1", 0, &KelMaterial::metallic, 0.0f},
        {"dx 0.5", 0, &KelMaterial::dissolve, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Library lib((std::string("newmtl x\n") + c.line + "\n").c_str());
        EXPECT_EQ(lib[1].given, c.given);
        EXPECT_EQ(lib[1].*c.field, c.value);
        if (c.given)
            EXPECT_EQ(lib[1].extra, nullptr);
        else
            EXPECT_STREQ(lib[1].extra, std::string(c.line).c_str());
    }

    // Material x has both keys in full. In y each line fails for a reason of its own: too few
    // numbers, a fraction, a negative number. In z the words only begin like known keys.
    Library lib("newmtl x\nKe 1 0.5 0.25\nillum 7\n"
                "newmtl y\nKe 1\nillum 2.5\nillum -1\n"
                "newmtl z\nKdx 0 0 0\nNs2 5\nKe2 1 1 1\n");
    EXPECT_EQ(lib[1].given, unsigned(KEL_GIVEN_EMISSIVE | KEL_GIVEN_ILLUM));
    expectColour(lib[1].emissive, 1.0f, 0.5f, 0.25f);
    EXPECT_EQ(lib[1].illum, 7);
    EXPECT_EQ(lib[1].extra, nullptr);
    EXPECT_EQ(lib[2].given, 0u);
    // The 2 is the default illumination model and not a shortened 2.5, as `given` being 0 shows.
    EXPECT_EQ(lib[2].illum, 2);
    EXPECT_STREQ(lib[2].extra, "Ke 1\nillum 2.5\nillum -1");
    // Whole words: neither sets the diffuse colour, the shininess or Ke.
    expectColour(lib[3].diffuse, 0.8f, 0.8f, 0.8f);
    EXPECT_EQ(lib[3].shininess, 65.0f);
    EXPECT_EQ(lib[3].given, 0u);
    EXPECT_STREQ(lib[3].extra, "Kdx 0 0 0\nNs2 5\nKe2 1 1 1");
}

// Map lines: options apart from the file name, which may hold blanks.
TEST(MaterialLibrary, ReadsTextureMapsWithTheirOptions)
{
    Library lib("newmtl x\n"
                "map_Kd -s 2 2 1 t.png\n"
                "map_Ka -o 0.5 -clamp on  my tex.png \n"
                "map_Ks s.png\nmap_Ns n.png\nmap_d -t 1 2 3 a.png\n"
                "bump -bm 0.5 -imfchan l b.png\n"
                "norm n.png\n"
                "disp -mm 0.1 2 d.png\n"
                "map_Pr -texres 512 r.png\n"
                "map_Pm -type sphere -blendu off -blendv off -cc on m.png\n"
                "map_Ke -o -1 e.png\n"
                "newmtl y\n"
                "map_Bump -s 3 first.png\nmap_Bump second.png\n"  // the later line replaces the earlier
                "map_Ka -x 1 a.png\nmap_Ks -s\nmap_Kd -clamp maybe t.png\nmap_d -imfchan q a.png\nmap_Ns\n");
    const KelMaterial& x = lib[1];
    EXPECT_EQ(x.extra, nullptr);
    EXPECT_STREQ(x.texture, "t.png");
    // The file of map_Kd goes to `texture`, so the diffuse map's own `file` stays null while its
    // options are still stored in the map.
    EXPECT_EQ(x.maps[KEL_MAP_DIFFUSE].file, nullptr);
    EXPECT_EQ(x.maps[KEL_MAP_DIFFUSE].options, unsigned(KEL_MAP_OPTION_SCALE));
    EXPECT_EQ(x.maps[KEL_MAP_DIFFUSE].scale[0], 2.0f);
    EXPECT_EQ(x.maps[KEL_MAP_DIFFUSE].scale[2], 1.0f);
    const KelTextureMap& ambient = x.maps[KEL_MAP_AMBIENT];
    EXPECT_STREQ(ambient.file, "my tex.png");
    EXPECT_EQ(ambient.options, unsigned(KEL_MAP_OPTION_OFFSET | KEL_MAP_OPTION_CLAMP));
    EXPECT_EQ(ambient.offset[0], 0.5f);
    // "-o" takes up to three numbers and stops at the first word that is none, here "-clamp"; the
    // missing ones keep their default of 0.
    EXPECT_EQ(ambient.offset[1], 0.0f);
    EXPECT_EQ(ambient.clamp, 1);
    EXPECT_STREQ(x.maps[KEL_MAP_SPECULAR].file, "s.png");
    EXPECT_EQ(x.maps[KEL_MAP_SPECULAR].options, 0u);
    EXPECT_STREQ(x.maps[KEL_MAP_SHININESS].file, "n.png");
    EXPECT_EQ(x.maps[KEL_MAP_DISSOLVE].turbulence[2], 3.0f);
    EXPECT_STREQ(x.maps[KEL_MAP_BUMP].file, "b.png");
    EXPECT_EQ(x.maps[KEL_MAP_BUMP].bumpmultiplier, 0.5f);
    EXPECT_EQ(x.maps[KEL_MAP_BUMP].imfchan, 'l');
    EXPECT_STREQ(x.maps[KEL_MAP_NORMAL].file, "n.png");
    EXPECT_EQ(x.maps[KEL_MAP_DISPLACEMENT].mmbase, 0.1f);
    EXPECT_EQ(x.maps[KEL_MAP_DISPLACEMENT].mmgain, 2.0f);
    EXPECT_EQ(x.maps[KEL_MAP_ROUGHNESS].texres, 512u);
    const KelTextureMap& metallic = x.maps[KEL_MAP_METALLIC];
    EXPECT_STREQ(metallic.type, "sphere");
    EXPECT_EQ(metallic.blendu, 0);
    EXPECT_EQ(metallic.blendv, 0);
    EXPECT_EQ(metallic.colorcorrection, 1);
    // "off" sets its bit just as "on" does, so the bits tell an option that was given from one
    // left at its default.
    EXPECT_EQ(metallic.options, unsigned(KEL_MAP_OPTION_TYPE | KEL_MAP_OPTION_BLENDU | KEL_MAP_OPTION_BLENDV |
                                         KEL_MAP_OPTION_COLORCORRECTION));
    EXPECT_STREQ(x.maps[KEL_MAP_EMISSIVE].file, "e.png");
    EXPECT_EQ(x.maps[KEL_MAP_EMISSIVE].offset[0], -1.0f);

    const KelMaterial& y = lib[2];
    EXPECT_STREQ(y.maps[KEL_MAP_BUMP].file, "second.png");
    // The second map_Bump starts from the defaults again: the scale of 3 from the first line is
    // gone, together with its bit.
    EXPECT_EQ(y.maps[KEL_MAP_BUMP].options, 0u);
    EXPECT_EQ(y.maps[KEL_MAP_BUMP].scale[0], 1.0f);
    EXPECT_EQ(y.texture, nullptr);
    EXPECT_EQ(y.maps[KEL_MAP_AMBIENT].file, nullptr);
    // Five refusals: an unknown option, an option with neither number nor file, a value other than
    // on or off, a letter -imfchan does not know, and no file name. A refused line is kept whole
    // and sets nothing.
    EXPECT_STREQ(y.extra, "map_Ka -x 1 a.png\nmap_Ks -s\nmap_Kd -clamp maybe t.png\nmap_d -imfchan q a.png\nmap_Ns");
}

// "-boost" takes one number, and "map_bump" is map_Bump spelt in lower case.
TEST(MaterialLibrary, ReadsBoostAndTheLowerCaseBumpKey)
{
    Library lib("newmtl x\n"
                "map_Kd -boost 2 t.ppm\n"
                "map_bump -bm 0.5 -boost 1.5 b.png\n"
                "map_Ks -boost s.png\n"        // no number: kept as it is
                "map_Ka -boost 1 2 a.png\n");  // one number, then the file name
    const KelMaterial& x = lib[1];
    EXPECT_STREQ(x.texture, "t.ppm");
    EXPECT_EQ(x.maps[KEL_MAP_DIFFUSE].options, unsigned(KEL_MAP_OPTION_BOOST));
    EXPECT_EQ(x.maps[KEL_MAP_DIFFUSE].boost, 2.0f);
    const KelTextureMap& bump = x.maps[KEL_MAP_BUMP];
    EXPECT_STREQ(bump.file, "b.png");
    EXPECT_EQ(bump.options, unsigned(KEL_MAP_OPTION_BUMPMULTIPLIER | KEL_MAP_OPTION_BOOST));
    EXPECT_EQ(bump.bumpmultiplier, 0.5f);
    EXPECT_EQ(bump.boost, 1.5f);
    EXPECT_EQ(x.maps[KEL_MAP_SPECULAR].file, nullptr);
    // "-boost" takes the 1 and stops, so the 2 begins the file name. With "-s" in its place both
    // numbers would have been taken.
    EXPECT_STREQ(x.maps[KEL_MAP_AMBIENT].file, "2 a.png");
    EXPECT_STREQ(x.extra, "map_Ks -boost s.png");
    EXPECT_EQ(lib[0].maps[KEL_MAP_DIFFUSE].boost, 0.0f);  // the default
}

TEST(MaterialLibrary, NamesAreTheTrimmedRestOfTheLine)
{
    Library lib("newmtl  two words \t\r\nnewmtl\nnewmtl default\n");
    // Three newmtl lines after the default. An empty name and a second "default" still make
    // materials of their own.
    ASSERT_EQ(lib->materialcount, 4u);
    EXPECT_STREQ(lib[1].name, "two words");
    EXPECT_STREQ(lib[2].name, "");
    EXPECT_STREQ(lib[3].name, "default");
    // The built-in material shadows the library's own "default", silently.
    testing::internal::CaptureStdout();
    // The search begins at slot 0 and takes the first match, so slot 3 is not found by this name.
    EXPECT_EQ(kelFindMaterial(lib.model, "default"), 0u);
    EXPECT_EQ(kelFindMaterial(lib.model, "two words"), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(MaterialLibrary, ALaterLibraryReplacesTheMaterials)
{
    kelreader::TempDir dir;
    dir.write("a.mtl", "newmtl a1\nnewmtl a2\n");
    dir.write("b.mtl", "newmtl b1\n");
    KelModel* model = kelReadOBJ(dir.write("m.obj", "mtllib a.mtl\nmtllib b.mtl\n").c_str());
    EXPECT_STREQ(model->mtllib, "b.mtl");
    // Two mtllib lines do not add up as two names on one line do: a1 and a2 are gone, and the
    // count is the default plus b1.
    ASSERT_EQ(model->materialcount, 2u);
    EXPECT_STREQ(model->materials[1].name, "b1");
    kelDestroy(model);
}

TEST(MaterialLibrary, IsOpenedRelativeToABareObjName)
{
    kelreader::TempDir dir;
    dir.write("lib.mtl", "newmtl here\n");
    dir.write("bare.obj", "mtllib lib.mtl\n");
    const auto previous = std::filesystem::current_path();
    // bare.obj has no folder part, so the library name is resolved against the working directory,
    // which has to be the temporary folder during the read.
    std::filesystem::current_path(dir.file(""));
    KelModel* model = kelReadOBJ("bare.obj");
    // Restored before the first ASSERT, which leaves the test when it fails; later tests would
    // then run in the wrong directory.
    std::filesystem::current_path(previous);
    EXPECT_STREQ(model->path, "bare.obj");
    ASSERT_EQ(model->materialcount, 2u);
    EXPECT_STREQ(model->materials[1].name, "here");
    kelDestroy(model);
}

TEST(Lookups, AddGroupPutsNewGroupsFirstAndReturnsExistingOnes)
{
    // An empty OBJ still has its default group, which is why two additions make three.
    ReadModel m("");
    KelGroup* a = kelAddGroup(m.model, "a");
    KelGroup* b = kelAddGroup(m.model, "b");
    EXPECT_EQ(kelAddGroup(m.model, "a"), a);
    EXPECT_EQ(m->groupcount, 3u);
    // New groups are linked in at the head, so the list runs b, a, default. `a` stays valid,
    // because adding b moves no group.
    EXPECT_EQ(m->groups, b);
    EXPECT_EQ(b->next, a);
    EXPECT_STREQ(a->next->name, "default");
    EXPECT_EQ(a->material, 0u);
    EXPECT_EQ(a->trianglecount, 0u);
    EXPECT_EQ(a->triangles, nullptr);
}

TEST(Lookups, CompareNamesExactly)
{
    Library lib("newmtl red\n");
    kelAddGroup(lib.model, "red");
    EXPECT_EQ(kelFindGroup(lib.model, "Red"), nullptr);
    EXPECT_EQ(kelFindGroup(lib.model, "red "), nullptr);
    EXPECT_NE(kelFindGroup(lib.model, "red"), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(kelFindMaterial(lib.model, "red"), 1u);
    // 0 is also the slot of the default material, so the return value alone does not tell a miss
    // from a hit; the printed line does.
    EXPECT_EQ(kelFindMaterial(lib.model, "Red"), 0u);
    EXPECT_EQ(kelFindMaterial(lib.model, "red "), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelFindMaterial():  can't find material \"Red\".\n"
                                                      "kelFindMaterial():  can't find material \"red \".\n");
}

TEST(Lookups, FindMaterialWithoutMaterialsPrintsAndGivesZero)
{
    // Without an mtllib line the model has no materials at all, so even "default" is a miss and is
    // reported.
    ReadModel m("");
    testing::internal::CaptureStdout();
    EXPECT_EQ(kelFindMaterial(m.model, "default"), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelFindMaterial():  can't find material \"default\".\n");
}

TEST(Lookups, MaterialsWithoutANameMatchNothing)
{
    Library lib("newmtl a\nnewmtl b\n");
    // The model owns the name. Setting the pointer to null keeps the string from being released a
    // second time with the model, and the lookup must step over the null to reach b.
    std::free(lib.model->materials[1].name);
    lib.model->materials[1].name = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(kelFindMaterial(lib.model, "b"), 2u);
    EXPECT_EQ(kelFindMaterial(lib.model, "a"), 0u);
    testing::internal::GetCapturedStdout();
}

TEST(MaterialLibrary, KeepsOnlyMaterialsThatReceivedAName)
{
    // The first pass counts the line "nan" as a name; the second reads it
    // as the third number of the Kd line.
    Library lib("newmtl a\nKd 1 2\nnan\n");
    // Room was counted for one more material than the second pass fills, and the count must be
    // that of the filled ones: the default and a.
    ASSERT_EQ(lib.model->materialcount, 2u);
    EXPECT_STREQ(lib[1].name, "a");
    EXPECT_TRUE(std::isnan(lib[1].diffuse[2]));
}

TEST(DirName, KeepsEverythingUpToTheLastSlash)
{
    // Only "/" separates folders: the path with backslashes has no directory part. The slash
    // itself is kept, so a file name can be appended directly.
    const std::pair<const char*, const char*> cases[] = {
        {"models/cube.obj", "models/"},
        {"cube.obj", ""},
        {"/cube.obj", "/"},
        {"a/b/", "a/b/"},
        {"a\\b\\c.obj", ""},
        {"", ""},
    };
    for (const auto& [path, directory] : cases) {
        char* result = kelcore::kelDirName(path);
        EXPECT_STREQ(result, directory) << path;
        std::free(result);
    }
}

// Leaks and double releases show under the sanitizers, which these tests
// run with: each shape of model is released whole and once.
TEST(Destroy, ReleasesModelsOfEveryShape)
{
    // Zeroed memory gives a model whose pointers are null and counts 0, so kelDestroy has to cope
    // without a single part. It comes from calloc because kelDestroy releases the model itself.
    KelModel* bare = static_cast<KelModel*>(std::calloc(1, sizeof(KelModel)));
    kelDestroy(bare);

    Library lib("newmtl a\nnewmtl b\n");
    KelModel* full = kelReadOBJ(
        lib.dir.write("full.obj", "mtllib m.mtl\nv 0 0 0\nvt 0 0\nvn 0 0 1\ng x\nusemtl a\nf 1/1/1 1/1/1 1/1/1\ng y\n")
            .c_str());
    // default, x and y. y gets no face, so a group without triangles is released too.
    EXPECT_EQ(full->groupcount, 3u);
    kelDestroy(full);
}

}  // namespace

namespace {

// The edges of three options: "-mm" with its base alone keeps the default
// gain, "z" is the last of the -imfchan letters, and an illum past
// INT32_MAX is no illumination model (the line is kept as it stands).
TEST(MaterialLibrary, ReadsTheEdgesOfMmImfchanAndIllum)
{
    // 2147483648 is INT32_MAX + 1 and is refused, while b takes 2147483647 itself. After "-mm
    // 0.25" the word "a.png" is no number, so it ends the option and becomes the file name.
    Library lib("newmtl a\nmap_Kd -mm 0.25 a.png\nmap_Ka -imfchan z b.png\nillum 2147483648\n"
                "newmtl b\nillum 2147483647\n");
    const KelMaterial& a = lib[1];
    EXPECT_STREQ(a.texture, "a.png");
    EXPECT_EQ(a.maps[KEL_MAP_DIFFUSE].options, uint32_t(KEL_MAP_OPTION_MM));
    EXPECT_EQ(a.maps[KEL_MAP_DIFFUSE].mmbase, 0.25f);
    EXPECT_EQ(a.maps[KEL_MAP_DIFFUSE].mmgain, 1.0f);
    EXPECT_STREQ(a.maps[KEL_MAP_AMBIENT].file, "b.png");
    EXPECT_EQ(a.maps[KEL_MAP_AMBIENT].options, uint32_t(KEL_MAP_OPTION_IMFCHAN));
    EXPECT_EQ(a.maps[KEL_MAP_AMBIENT].imfchan, 'z');
    EXPECT_EQ(a.illum, 2);
    EXPECT_EQ(a.given & KEL_GIVEN_ILLUM, 0u);
    EXPECT_STREQ(a.extra, "illum 2147483648");
    EXPECT_EQ(lib[2].illum, 2147483647);
    EXPECT_NE(lib[2].given & KEL_GIVEN_ILLUM, 0u);
}

TEST(Keywords, BlenderMaterialsKeepTheirShininessAndTheirOtherLines)
{
    ReadModel m("mtllib m.mtl\n", "# Blender MTL File\n"
                                  "newmtl Material\n"
                                  "Ns 250.000000\n"
                                  "Ka 1.000000 1.000000 1.000000\n"
                                  "Kd 0.800000 0.800000 0.800000\n"
                                  "Ks 0.500000 0.500000 0.500000\n"
                                  "Ke 0.000000 0.000000 0.000000\n"
                                  "Ni 1.450000\n"
                                  "d 1.000000\n"
                                  "illum 2\n"
                                  "map_Kd  textures/wood grain.png \r\n"
                                  "map_Bump -bm 0.5 bump.png\n"
                                  "newmtl Plain\n"
                                  "Kd 1 1 1\n");
    ASSERT_EQ(m->materialcount, 3u);
    const KelMaterial& material = m->materials[1];
    EXPECT_EQ(material.shininess, 32.0f);
    EXPECT_EQ(material.ambient[0], 1.0f);
    EXPECT_EQ(material.specular[2], 0.5f);
    // Blanks and the carriage return at the end are cut off, and the blank inside the name stays.
    EXPECT_STREQ(material.texture, "textures/wood grain.png");
    EXPECT_EQ(material.given, unsigned(KEL_GIVEN_EMISSIVE | KEL_GIVEN_IOR | KEL_GIVEN_DISSOLVE | KEL_GIVEN_ILLUM));
    EXPECT_EQ(material.ior, 1.45f);
    EXPECT_EQ(material.dissolve, 1.0f);
    EXPECT_EQ(material.illum, 2);
    EXPECT_STREQ(material.maps[KEL_MAP_BUMP].file, "bump.png");
    EXPECT_EQ(material.maps[KEL_MAP_BUMP].bumpmultiplier, 0.5f);
    EXPECT_EQ(material.extra, nullptr);
    EXPECT_EQ(m->materials[2].texture, nullptr);
    EXPECT_EQ(m->materials[2].extra, nullptr);
    EXPECT_EQ(m->materials[0].extra, nullptr);
    EXPECT_EQ(m->materials[0].shininess, 65.0f);
}

TEST(Libraries, OneLineMayNameSeveral)
{
    TempDir dir;
    dir.write("a.mtl", "newmtl a1\nKd 1 0 0\n");
    dir.write("b.mtl", "Kd 0.5 0.5 0.5\nnewmtl b1\nnewmtl b2\n");
    const std::string path = dir.write("m.obj", "mtllib a.mtl  b.mtl\nusemtl b2\n");
    KelModel* model = kelReadOBJ(path.c_str());
    ASSERT_EQ(model->materialcount, 4u);
    EXPECT_STREQ(model->materials[1].name, "a1");
    EXPECT_STREQ(model->materials[2].name, "b1");
    EXPECT_STREQ(model->materials[3].name, "b2");
    EXPECT_EQ(model->materials[0].diffuse[0], 0.5f);  // b's lines before its first newmtl
    // There is no "g" line, so `groups` is the default group; usemtl gave it b2, which is slot 3
    // after default, a1 and b1.
    EXPECT_EQ(model->groups->material, 3u);
    EXPECT_STREQ(model->mtllib, "a.mtl  b.mtl");
    kelDestroy(model);

    // A file whose name is the whole rest is that one library.
    dir.write("a.mtl  b.mtl", "newmtl whole\n");
    // The new file's name matches the rest of the line exactly, both blanks included, so the line
    // is no longer split into names.
    model = kelReadOBJ(path.c_str());
    ASSERT_EQ(model->materialcount, 2u);
    EXPECT_STREQ(model->materials[1].name, "whole");
    kelDestroy(model);
}

TEST(Libraries, OneThatCannotBeReadIsAWarningForKelLoadOBJ)
{
    TempDir dir;
    dir.write("b.mtl", "newmtl b1\n");
    const std::string path = dir.write("m.obj", "v 0 0 0\nmtllib a.mtl b.mtl\nusemtl b1\n");
    Messages messages;
    const KelLoadOptions options = messages.options();
    KelModel* model = nullptr;
    ASSERT_EQ(kelLoadOBJ(path.c_str(), &options, &model), KEL_OK);
    // The library is looked for next to the OBJ file, so the message shows that folder and the
    // name. The text ends after one warning: usemtl b1 succeeds, as b.mtl was still read.
    EXPECT_EQ(messages.text, "W kelLoadOBJ() warning: " + path + ":2: can't open material file \"" + dir.file("") +
                                 "a.mtl\": No such file or directory.\n");
    ASSERT_EQ(model->materialcount, 2u);
    // b1 is in slot 1, so the missing library takes up no slot.
    EXPECT_EQ(model->groups->material, 1u);
    kelDestroy(model);
}

TEST(Libraries, AssimpsCubeWithAMissingLibraryLoads)
{
    const std::string path = std::string(ASSIMP_OBJ) + "/cube_mtllib_after_g.obj";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    Messages messages;
    const KelLoadOptions options = messages.options();
    KelModel* model = nullptr;
    ASSERT_EQ(kelLoadOBJ(path.c_str(), &options, &model), KEL_OK);
    EXPECT_EQ(messages.text, "W kelLoadOBJ() warning: " + path + ":2: can't open material file \"" + ASSIMP_OBJ +
                                 "/cube_mtllib_after_g.mat\": No such file or directory.\n"
                                 "W kelLoadOBJ() warning: " +
                                 path + ":3: can't find material \"MyMaterial\".\n");
    EXPECT_EQ(model->vertexcount, 8u);
    EXPECT_EQ(model->trianglecount, 12u);
    // The default material exists even when no library could be opened, so groups and triangles
    // can still refer to slot 0.
    EXPECT_EQ(model->materialcount, 1u);
    kelDestroy(model);
}

}  // namespace
