// Every message the library prints, in one place. Format strings take the
// arguments their placeholders name; callers print them with std::printf or
// std::fprintf to the stream noted beside each.
#pragma once

namespace kelmsg {

// Lookups (standard output). Two blanks after the colon.
inline constexpr char findMaterialMissing[] = "kelFindMaterial():  can't find material \"%s\".\n";

// OBJ and MTL readers. Open failures go to standard error, the unknown token
// to standard output; those three end the process with status 1. The
// skipped-face warning goes to standard output and reading goes on.
inline constexpr char readObjOpen[] = "kelReadOBJ() failed: can't open data file \"%s\".\n";
inline constexpr char firstPassUnknownToken[] = "kelFirstPass(): Unknown token \"%s\".\n";
inline constexpr char readObjBadFace[] = "kelReadOBJ() warning: line %u: face with an index out of range skipped.\n";
inline constexpr char readMtlOpen[] = "kelReadMTL() failed: can't open material file \"%s\".\n";

// Normals (standard error).
inline constexpr char vertexWithoutTriangle[] = "kelVertexNormals(): vertex w/o a triangle\n";

// Mode checks (standard output), in the order the checks run: one wording for
// drawing, one for writing.
inline constexpr int modeCheckCount = 7;
inline constexpr const char* drawModeWarnings[modeCheckCount] = {
    "kelDraw() warning: flat render mode requested with no facet normals defined.\n",
    "kelDraw() warning: smooth render mode requested with no normals defined.\n",
    "kelDraw() warning: texture render mode requested with no texture coordinates defined.\n",
    "kelDraw() warning: flat render mode requested and smooth render mode requested (using smooth).\n",
    "kelDraw() warning: color render mode requested with no materials defined.\n",
    "kelDraw() warning: material render mode requested with no materials defined.\n",
    "kelDraw() warning: color and material render mode requested using only material mode.\n",
};
inline constexpr const char* writeModeWarnings[modeCheckCount] = {
    "kelWriteOBJ() warning: flat normal output requested with no facet normals defined.\n",
    "kelWriteOBJ() warning: smooth normal output requested with no normals defined.\n",
    "kelWriteOBJ() warning: texture coordinate output requested with no texture coordinates defined.\n",
    "kelWriteOBJ() warning: flat normal output requested and smooth normal output requested (using smooth).\n",
    "kelWriteOBJ() warning: color output requested with no colors (materials) defined.\n",
    "kelWriteOBJ() warning: material output requested with no materials defined.\n",
    "kelWriteOBJ() warning: color and material output requested outputting only materials.\n",
};

// Writer (standard error; both end the process with status 1).
inline constexpr char writeObjOpen[] = "kelWriteOBJ() failed: can't open file \"%s\" to write.\n";
inline constexpr char writeMtlOpen[] = "kelWriteMTL() failed: can't open file \"%s\".\n";

// PPM reader (standard error). An open failure is the system's report with
// the file name as prefix: "name: reason\n".
inline constexpr char ppmSystemError[] = "%s: %s\n";
inline constexpr char ppmNotRaw[] = "%s: Not a raw PPM file\n";
// Refusals of files that are cut short or describe no sensible image.
inline constexpr char ppmShortHeader[] = "%s: PPM header ends before width, height and maximum value\n";
inline constexpr char ppmBadSize[] = "%s: PPM image size %d x %d is not valid\n";
inline constexpr char ppmBadMaxval[] = "%s: PPM maximum value %d is not within 1 to 65535\n";
inline constexpr char ppmShortPixels[] = "%s: PPM pixel data ends early\n";

}  // namespace kelmsg
