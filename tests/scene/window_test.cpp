// The real window under Xvfb with Mesa: velmaris is started as a user
// starts it, driven with real X input (xdotool), and judged from
// screenshots by what a person would see.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "xwindow.h"

namespace {

const int WIDTH = 500, HEIGHT = 700;
// The clear colour of a fresh window, 0.75 grey.
const Pixel GREY = {191, 191, 191};

static bool near(Pixel a, Pixel b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

static std::string show(Pixel p)
{
    return "(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) + ")";
}

// The stage is the band of rows that are mostly not background; the
// figures, the ball and the ring never fill half a row.
struct Band {
    int top = -1, bottom = -1;
    int height() const { return top < 0 ? 0 : bottom - top + 1; }
};
static Band stageBand(const Image& image, Pixel background)
{
    Band band;
    for (int y = 0; y < image.height; ++y) {
        int covered = 0;
        for (int x = 0; x < image.width; ++x)
            covered += !near(pixelAt(image, x, y), background, 12);
        if (covered * 2 > image.width) {
            if (band.top < 0)
                band.top = y;
            band.bottom = y;
        }
    }
    return band;
}

// The part of the drum's wall that shows in the untouched view: the rows
// of the band, less a margin, and its middle columns.
struct Box {
    int x0, y0, x1, y1;
};
static Box wallBox(const Band& band)
{
    return {80, band.top + 6, 420, band.bottom - 6};
}

static double backgroundShare(const Image& image, Box box, Pixel background)
{
    long bg = 0, all = 0;
    for (int y = box.y0; y <= box.y1; ++y)
        for (int x = box.x0; x <= box.x1; ++x, ++all)
            bg += near(pixelAt(image, x, y), background, 12);
    return all ? static_cast<double>(bg) / all : 0;
}

// Lowest and highest grey level in the box.
static void greyRange(const Image& image, Box box, int* lowest, int* highest)
{
    *lowest = 255;
    *highest = 0;
    for (int y = box.y0; y <= box.y1; ++y)
        for (int x = box.x0; x <= box.x1; ++x) {
            Pixel p = pixelAt(image, x, y);
            *lowest = std::min({*lowest, p.r, p.g, p.b});
            *highest = std::max({*highest, p.r, p.g, p.b});
        }
}

// Groups of columns, between the rows given, that hold strongly coloured
// pixels (the figures' green, yellow and red blocks).
static int colouredGroups(const Image& image, int y0, int y1, long* pixels)
{
    std::vector<bool> column(image.width, false);
    *pixels = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < image.width; ++x) {
            Pixel p = pixelAt(image, x, y);
            if (std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 100) {
                column[x] = true;
                ++*pixels;
            }
        }
    int groups = 0, gap = 1000;
    for (int x = 0; x < image.width; ++x) {
        if (column[x]) {
            if (gap > 8)
                ++groups;
            gap = 0;
        } else {
            ++gap;
        }
    }
    return groups;
}

class SceneWindow : public testing::Test {
protected:
    ScratchDir dir;
    Started program;
    std::string window;

    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        program = startProgram({VELMARIS_PATH}, {}, dir.path + "/stdout.txt", dir.path + "/stderr.txt");
        ASSERT_GT(program.pid, 0) << "velmaris did not start";
        window = findSceneWindow(30);
        ASSERT_FALSE(window.empty()) << "no window titled \"" << SCENE_TITLE << "\" appeared";
        // Wait for the first frames to reach the screen: grey corner, stage.
        shotWhen("start", [](const Image& image) {
            return near(pixelAt(image, 2, 2), GREY, 3) && stageBand(image, GREY).height() > 40;
        });
    }

    void TearDown() override
    {
        bool stillRunning = !waitExit(program, 0);
        stopProgram(program);
        EXPECT_TRUE(stillRunning) << "velmaris ended by itself";
        // The program writes nothing to its standard streams.
        EXPECT_EQ(readFile(dir.path + "/stdout.txt"), "");
        EXPECT_EQ(readFile(dir.path + "/stderr.txt"), "");
    }

    Image shot(const std::string& name)
    {
        // Set VELMARIS_KEEP_SHOTS to a folder to keep a PNG of each shot
        // there for a look.
        Image image = screenshot(window);
        if (const char* keep = std::getenv("VELMARIS_KEEP_SHOTS"))
            screenshot(window, std::string(keep) + "/" + name + ".png");
        EXPECT_EQ(image.width, WIDTH);
        EXPECT_EQ(image.height, HEIGHT);
        return image;
    }

    // Screenshots until one shows what the test waits for (a loaded
    // machine may take a while to draw the next frame); returns the last.
    template <typename Seen>
    Image shotWhen(const std::string& name, Seen seen, double seconds = 10)
    {
        double deadline = nowSeconds() + seconds;
        Image image = shot(name);
        while (!seen(image) && nowSeconds() < deadline) {
            sleepSeconds(0.1);
            image = shot(name);
        }
        return image;
    }
};

TEST_F(SceneWindow, TitleSizeAndWhatTheFirstViewShows)
{
    EXPECT_EQ(windowTitle(window), SCENE_TITLE);
    int width, height;
    windowSize(window, &width, &height);
    EXPECT_EQ(width, WIDTH);
    EXPECT_EQ(height, HEIGHT);

    Image image = shot("first");
    ASSERT_EQ(image.width, WIDTH);
    // Grey background, in the corners and at the sides.
    const int points[][2] = {{2, 2}, {WIDTH - 3, 2}, {2, HEIGHT - 3}, {WIDTH - 3, HEIGHT - 3}, {5, 350}, {495, 300}};
    for (const auto& p : points)
        EXPECT_TRUE(near(pixelAt(image, p[0], p[1]), GREY, 3))
            << "at " << p[0] << "," << p[1] << ": " << show(pixelAt(image, p[0], p[1]));

    // The white ball of radius 2 around (0, 15): an ellipse 50 by 70 pixels
    // about (250, 87), partly hidden by the ring's spheres in front of it.
    long white = 0, inside = 0;
    for (int y = 53; y <= 122; ++y)
        for (int x = 225; x <= 275; ++x) {
            double dx = (x - 250) / 25.0, dy = (y - 87.5) / 35.0;
            if (dx * dx + dy * dy > 1)
                continue;
            ++inside;
            Pixel p = pixelAt(image, x, y);
            white += p.r >= 240 && p.g >= 240 && p.b >= 240;
        }
    EXPECT_GT(white * 4, inside) << white << " white pixels of " << inside;

    // The stage: the drum's side, 4.6 units high (about 80 rows) below the
    // figures, lit from one side.
    Band band = stageBand(image, GREY);
    EXPECT_GT(band.top, 500);
    EXPECT_NEAR(band.height(), 80, 8) << "rows " << band.top << " to " << band.bottom;
    int lowest, highest;
    greyRange(image, wallBox(band), &lowest, &highest);
    EXPECT_GT(highest - lowest, 40) << "a lit wall shades from " << lowest << " to " << highest;

    // The figures stand on it: coloured blocks in several places above.
    long pixels;
    int groups = colouredGroups(image, band.top - 80, band.top, &pixels);
    EXPECT_GE(groups, 3);
    EXPECT_GT(pixels, 300);

    // With no key pressed nothing spins and the background stays grey.
    sleepSeconds(1.0);
    EXPECT_TRUE(near(pixelAt(shot("later"), 2, 2), GREY, 3));
}

TEST_F(SceneWindow, LightingGoesOffAtTheSecondPressOfL)
{
    Band band = stageBand(shot("lit"), GREY);
    ASSERT_GT(band.height(), 40);
    Box wall = wallBox(band);
    int lowest, highest;

    // Lighting is on from the start, so the first press leaves it on.
    typeKeys(window, {"l"});
    sleepSeconds(0.3);
    greyRange(shot("l-once"), wall, &lowest, &highest);
    EXPECT_GT(highest - lowest, 40) << "still lit after one press";

    // The second press switches it off: the wall is flat 0.6 grey.
    typeKeys(window, {"l"});
    Image unlit = shotWhen("l-twice", [&](const Image& image) {
        greyRange(image, wall, &lowest, &highest);
        return highest - lowest < 10;
    });
    greyRange(unlit, wall, &lowest, &highest);
    EXPECT_GE(lowest, 150);
    EXPECT_LE(highest, 156);
    EXPECT_TRUE(near(pixelAt(unlit, 250, (wall.y0 + wall.y1) / 2), {153, 153, 153}, 2));
}

TEST_F(SceneWindow, KeyTwoDrawsTheWallAsLinesAndOneFillsIt)
{
    Band band = stageBand(shot("filled"), GREY);
    ASSERT_GT(band.height(), 40);
    Box wall = wallBox(band);
    EXPECT_LT(backgroundShare(shot("filled"), wall, GREY), 0.3);

    typeKeys(window, {"2"});
    Image lines = shotWhen("lines", [&](const Image& image) { return backgroundShare(image, wall, GREY) > 0.6; });
    EXPECT_GT(backgroundShare(lines, wall, GREY), 0.6) << "the background shows between the wall's lines";

    typeKeys(window, {"1"});
    Image filled = shotWhen("filled-again",
                            [&](const Image& image) { return backgroundShare(image, wall, GREY) < 0.3; });
    EXPECT_LT(backgroundShare(filled, wall, GREY), 0.3);
}

TEST_F(SceneWindow, BackgroundCyclesAfterW)
{
    // Ten presses of w make the spin step -2; the spin falls from 0, the
    // warm palette comes first, then the flip to the cool one at -360.
    typeKeys(window, std::vector<std::string>(10, "w"));
    bool warm = false, cool = false;
    double deadline = nowSeconds() + 60;
    while (!(warm && cool) && nowSeconds() < deadline) {
        Pixel p = pixelAt(screenshot(window), 2, 2);
        if (!warm && p.r > p.b + 20)
            warm = true;
        if (warm && p.b > p.r + 20)
            cool = true;
        sleepSeconds(0.05);
    }
    EXPECT_TRUE(warm) << "no warm background appeared";
    EXPECT_TRUE(cool) << "the cool palette did not follow the warm one";
}

TEST_F(SceneWindow, LeftDragTurnsTheViewAndMiddleButtonResetsIt)
{
    Band before = stageBand(shot("before"), GREY);
    ASSERT_GT(before.height(), 40);

    // Dragging down 200 pixels turns the view 20 degrees about x: the
    // drum's top comes into sight and its band grows.
    drag(window, 1, 250, 200, 250, 400);
    auto isTurned = [&](const Image& image) { return stageBand(image, GREY).height() > before.height() + 60; };
    Band turned = stageBand(shotWhen("turned", isTurned), GREY);
    EXPECT_GT(turned.height(), before.height() + 60) << "rows " << turned.top << " to " << turned.bottom;

    click(window, 2, 250, 400);
    auto isBack = [&](const Image& image) { return std::abs(stageBand(image, GREY).top - before.top) <= 2; };
    Band reset = stageBand(shotWhen("reset", isBack), GREY);
    EXPECT_NEAR(reset.top, before.top, 2);
    EXPECT_NEAR(reset.bottom, before.bottom, 2);
}

TEST_F(SceneWindow, RightDragZoomsTheScene)
{
    Band before = stageBand(shot("before"), GREY);
    ASSERT_GT(before.height(), 40);

    // Up 100 pixels: zoom 1.01 to the power 10; the stage grows with its
    // square, by about 22 percent.
    drag(window, 3, 250, 400, 250, 300);
    auto isZoomed = [&](const Image& image) { return stageBand(image, GREY).height() > before.height() * 1.15; };
    Band zoomed = stageBand(shotWhen("zoomed", isZoomed), GREY);
    double ratio = static_cast<double>(zoomed.height()) / before.height();
    EXPECT_NEAR(ratio, 1.22, 0.06) << before.height() << " rows became " << zoomed.height();

    click(window, 2, 250, 300);
    auto isBack = [&](const Image& image) { return std::abs(stageBand(image, GREY).height() - before.height()) <= 2; };
    Band reset = stageBand(shotWhen("reset", isBack), GREY);
    EXPECT_NEAR(reset.height(), before.height(), 2);
}

TEST_F(SceneWindow, ResizeStretchesTheSameViewCube)
{
    // The view stays the cube of +/-20 whatever the window's shape: in a
    // window 800 by 400 the drum spans the same share of the width (its
    // diameter 300/9 of 40 units) and of the height as at 500 by 700.
    runCommand("xdotool windowsize " + window + " 800 400 2>/dev/null");
    auto resized = [](const Image& image) { return image.width == 800 && image.height == 400; };
    double deadline = nowSeconds() + 10;
    Image image = screenshot(window);
    while (!(resized(image) && stageBand(image, GREY).height() > 20) && nowSeconds() < deadline) {
        sleepSeconds(0.1);
        image = screenshot(window);
    }
    ASSERT_TRUE(resized(image)) << "window is " << image.width << " by " << image.height;
    EXPECT_TRUE(near(pixelAt(image, 2, 2), GREY, 3)) << show(pixelAt(image, 2, 2));

    Band band = stageBand(image, GREY);
    EXPECT_NEAR(band.height(), 80.0 * 400 / 700, 6);
    int row = (band.top + band.bottom) / 2, left = -1, right = -1;
    for (int x = 0; x < image.width; ++x) {
        if (!near(pixelAt(image, x, row), GREY, 12)) {
            if (left < 0)
                left = x;
            right = x;
        }
    }
    EXPECT_NEAR(right - left + 1, 800 * (300.0 / 9) / 40, 8) << "columns " << left << " to " << right;
}

}  // namespace
