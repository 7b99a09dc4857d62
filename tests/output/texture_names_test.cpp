// What a material's texture name stands for, under the command's rules and
// the glTF writer's (model/shared/texture_names.h): the file names tried,
// in order, and where each is looked for.
#include "shared/texture_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using kelshared::COMMAND_TEXTURE_RULES;
using kelshared::GLTF_TEXTURE_RULES;
using kelshared::textureCandidates;
using kelshared::textureIn;
using testing::ElementsAre;

TEST(TextureNames, AreTriedAsTheCommandAndTheGltfWriterEachReadThem)
{
    struct Case {
        const char* name;
        std::vector<std::string> command;  // as written, slashes, last word
        std::vector<std::string> gltf;     // slashes, a drive's file beside
    };
    const Case cases[] = {
        {"wood.jpg", {"wood.jpg", "wood.jpg", "wood.jpg"}, {"wood.jpg"}},
        {"maps\\wood.jpg", {"maps\\wood.jpg", "maps/wood.jpg", "maps/wood.jpg"}, {"maps/wood.jpg"}},
        {"-s 2 2 1 .\\wood.jpg",
         {"-s 2 2 1 .\\wood.jpg", "-s 2 2 1 ./wood.jpg", "./wood.jpg"},
         {"-s 2 2 1 ./wood.jpg"}},
        {"C:\\maps\\wood.jpg", {"C:\\maps\\wood.jpg", "C:/maps/wood.jpg", "C:/maps/wood.jpg"}, {"wood.jpg"}},
        {"d:wood.jpg", {"d:wood.jpg", "d:wood.jpg", "d:wood.jpg"}, {"wood.jpg"}},
        {"/abs/wood\tgrain.jpg",
         {"/abs/wood\tgrain.jpg", "/abs/wood\tgrain.jpg", "grain.jpg"},
         {"/abs/wood\tgrain.jpg"}},
        {"1:wood.jpg", {"1:wood.jpg", "1:wood.jpg", "1:wood.jpg"}, {"1:wood.jpg"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textureCandidates(c.name, COMMAND_TEXTURE_RULES), c.command) << c.name;
        EXPECT_EQ(textureCandidates(c.name, GLTF_TEXTURE_RULES), c.gltf) << c.name;
    }
}

TEST(TextureNames, AreLookedForInTheFolderUnlessAbsolute)
{
    EXPECT_EQ(textureIn("models/", "maps/wood.jpg"), "models/maps/wood.jpg");
    EXPECT_EQ(textureIn("", "wood.jpg"), "wood.jpg");
    EXPECT_EQ(textureIn("models/", "/abs/wood.jpg"), "/abs/wood.jpg");
    EXPECT_EQ(textureIn("models/", ""), "models/");
}
