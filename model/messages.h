// Every message the library prints, in one place. Format strings take the
// arguments their placeholders name; callers print them with std::printf or
// std::fprintf to the stream noted beside each.
#pragma once

#include <cstddef>

namespace kelmsg {

// Lookups (standard output). Two blanks after the colon.
inline constexpr char findMaterialMissing[] = "kelFindMaterial():  can't find material \"%s\".\n";

// kelReadOBJ and its MTL reader. Open failures go to standard error, the
// unknown token to standard output; those end the process with status 1.
// The skipped-face warning goes to standard output and reading goes on.
inline constexpr char readObjOpen[] = "kelReadOBJ() failed: can't open data file \"%s\".\n";
inline constexpr char firstPassUnknownToken[] = "kelFirstPass(): Unknown token \"%s\".\n";
inline constexpr char readObjBadFace[] = "kelReadOBJ() warning: line %u: face with an index out of range skipped.\n";
// A face with texture coordinate or normal indices in a file without vt or
// vn lines is kept without them; the same warning for kelLoadOBJ below.
inline constexpr char readObjIndicesDropped[] =
    "kelReadOBJ() warning: line %u: face with %s indices but no %s lines; kept without them.\n";
inline constexpr char droppedTexcoords[] = "texture coordinate";
inline constexpr char droppedNormals[] = "normal";
inline constexpr char droppedBoth[] = "texture coordinate and normal";
inline constexpr char droppedTexcoordLines[] = "vt";
inline constexpr char droppedNormalLines[] = "vn";
inline constexpr char droppedBothLines[] = "vt or vn";
// Statements of objects, smoothing groups, lines and points that are
// skipped (standard output; reading goes on). The kelLoadOBJ wording
// follows below.
inline constexpr char readObjBadSmoothing[] =
    "kelReadOBJ() warning: line %u: smoothing group \"%s\" is neither a number nor off; skipped.\n";
inline constexpr char readObjShortLine[] = "kelReadOBJ() warning: line %u: line with fewer than two corners skipped.\n";
inline constexpr char readObjBadLine[] = "kelReadOBJ() warning: line %u: line with an index out of range skipped.\n";
// A line with texture indices in a file without vt lines is kept without
// them, as a face is.
inline constexpr char readObjLineTexcoordsDropped[] =
    "kelReadOBJ() warning: line %u: line with texture coordinate indices but no vt lines; kept without them.\n";
inline constexpr char readObjEmptyPoints[] = "kelReadOBJ() warning: line %u: point statement without points skipped.\n";
inline constexpr char readObjBadPoint[] = "kelReadOBJ() warning: line %u: point with an index out of range skipped.\n";
inline constexpr char readMtlOpen[] = "kelReadMTL() failed: can't open material file \"%s\".\n";
// The same refusals with their cause, for files that open but are no file
// that can be read ("is a directory", "is not a regular file", "is too
// large"), both to standard error with status 1. Running out of memory
// prints the third and aborts.
inline constexpr char readObjOpenCause[] = "kelReadOBJ() failed: can't open data file \"%s\": %s.\n";
inline constexpr char readMtlOpenCause[] = "kelReadMTL() failed: can't open material file \"%s\": %s.\n";
inline constexpr char readObjMemory[] = "kelReadOBJ() failed: out of memory.\n";
// The cause of both refusals (and of kelLoadOBJ's) for a regular file that
// is cut shorter, grows or is written to while it is read.
inline constexpr char causeChanged[] = "changed while being read";

// kelLoadOBJ and kelLoadOBJMemory, through the message callback (standard
// error without one). Each names the file (the label "(memory)" for a
// buffer) and, where there is one, the line. Errors end the read with the
// result code noted; warnings let it go on.
inline constexpr char loadOpen[] = "kelLoadOBJ() failed: can't open data file \"%s\": %s.\n";  // KEL_ERROR_OPEN
inline constexpr char loadStreamLimit[] =
    "kelLoadOBJ() failed: %s: more than %zu bytes from a pipe.\n";                       // KEL_ERROR_LIMIT
inline constexpr char loadCountLimit[] = "kelLoadOBJ() failed: %s: more than %u %s.\n";  // KEL_ERROR_LIMIT
inline constexpr char loadMemory[] = "kelLoadOBJ() failed: %s: out of memory.\n";        // KEL_ERROR_MEMORY
inline constexpr char loadCancelled[] = "kelLoadOBJ() failed: %s: cancelled.\n";         // KEL_ERROR_CANCELLED
inline constexpr char loadUnknownToken[] = "kelLoadOBJ() failed: %s:%u: unknown token \"%s\".\n";  // KEL_ERROR_SYNTAX
inline constexpr char loadBadFace[] = "kelLoadOBJ() warning: %s:%u: face with an index out of range skipped.\n";
inline constexpr char loadIndicesDropped[] =
    "kelLoadOBJ() warning: %s:%u: face with %s indices but no %s lines; kept without them.\n";
inline constexpr char loadBadSmoothing[] =
    "kelLoadOBJ() warning: %s:%u: smoothing group \"%s\" is neither a number nor off; skipped.\n";
inline constexpr char loadShortLine[] = "kelLoadOBJ() warning: %s:%u: line with fewer than two corners skipped.\n";
inline constexpr char loadBadLine[] = "kelLoadOBJ() warning: %s:%u: line with an index out of range skipped.\n";
inline constexpr char loadLineTexcoordsDropped[] =
    "kelLoadOBJ() warning: %s:%u: line with texture coordinate indices but no vt lines; kept without them.\n";
inline constexpr char loadEmptyPoints[] = "kelLoadOBJ() warning: %s:%u: point statement without points skipped.\n";
inline constexpr char loadBadPoint[] = "kelLoadOBJ() warning: %s:%u: point with an index out of range skipped.\n";
// Statements kelLoadOBJ cannot read whole (kelReadOBJ reads them as it
// always has, without a word): a number that does not convert, the words a
// statement leaves on its line, a face of fewer than three readable
// references, a line of bytes that cannot be text, and a statement the
// library does not model. Words are shown as kelCopyForMessage shows them,
// at most shownWordBytes of them.
inline constexpr char loadBadNumber[] =
    "kelLoadOBJ() warning: %s:%u: \"%s\" is not a number; it and the numbers after it read as 0.\n";
inline constexpr char loadTrailingWords[] =
    "kelLoadOBJ() warning: %s:%u: \"%s\" after the statement is not read; the rest of the line skipped.\n";
inline constexpr char loadShortFace[] =
    "kelLoadOBJ() warning: %s:%u: face with fewer than three readable references skipped.\n";
inline constexpr char loadNotTextLine[] = "kelLoadOBJ() warning: %s:%u: line of bytes that cannot be text skipped.\n";
inline constexpr char loadUnknownStatement[] =
    "kelLoadOBJ() warning: %s:%u: statement \"%s\" is not one kel reads; skipped.\n";
inline constexpr size_t shownWordBytes = 40;
// A text whose first bytes are mostly no text (KEL_ERROR_SYNTAX).
inline constexpr char loadNotText[] = "kelLoadOBJ() failed: %s: not an OBJ text file.\n";
// With KEL_LOAD_STRICT the first warning ends the read (KEL_ERROR_PARSE):
// its text, with this in place of loadWarningHead.
inline constexpr char loadWarningHead[] = "kelLoadOBJ() warning: ";
inline constexpr char loadFailedHead[] = "kelLoadOBJ() failed: ";
inline constexpr char loadMissingMaterial[] = "kelLoadOBJ() warning: %s:%u: can't find material \"%s\".\n";
inline constexpr char loadLibraryOpen[] = "kelLoadOBJ() warning: %s:%u: can't open material file \"%s\": %s.\n";
// An "mtllib" line whose name can name no file is skipped, with one of the
// two reasons; kelReadOBJ's warning goes to standard output. Names in
// messages show a NUL byte as \0.
inline constexpr char readObjLibrarySkipped[] = "kelReadOBJ() warning: line %u: material library \"%s\" %s; skipped.\n";
inline constexpr char loadLibrarySkipped[] = "kelLoadOBJ() warning: %s:%u: material library \"%s\" %s; skipped.\n";
inline constexpr char libraryNamesNoFile[] = "names no file";
inline constexpr char libraryHoldsNul[] = "holds a NUL byte";
inline constexpr char memoryLabel[] = "(memory)";

// Normals (standard error).
inline constexpr char vertexWithoutTriangle[] = "kelVertexNormals(): vertex w/o a triangle\n";

// Mode checks, in the order the checks run: one wording for drawing, one
// for writing with kelWriteOBJ (both on standard output) and one for
// kelSaveOBJ (through its message callback). The last two are the checks of
// per-face materials and vertex colours, after the seven original ones.
inline constexpr int modeCheckCount = 9;
inline constexpr const char* drawModeWarnings[modeCheckCount] = {
    "kelDraw() warning: flat render mode requested with no facet normals defined.\n",
    "kelDraw() warning: smooth render mode requested with no normals defined.\n",
    "kelDraw() warning: texture render mode requested with no texture coordinates defined.\n",
    "kelDraw() warning: flat render mode requested and smooth render mode requested (using smooth).\n",
    "kelDraw() warning: color render mode requested with no materials defined.\n",
    "kelDraw() warning: material render mode requested with no materials defined.\n",
    "kelDraw() warning: color and material render mode requested using only material mode.\n",
    "kelDraw() warning: per-face material render mode requested with no materials defined.\n",
    "kelDraw() warning: vertex color render mode requested with no vertex colors defined.\n",
};
// The writer's wording, for an operation named `op`.
#define KEL_OUTPUT_MODE_WARNINGS(op)                                                                            \
    {                                                                                                           \
        op "() warning: flat normal output requested with no facet normals defined.\n",                         \
            op "() warning: smooth normal output requested with no normals defined.\n",                         \
            op "() warning: texture coordinate output requested with no texture coordinates defined.\n",        \
            op "() warning: flat normal output requested and smooth normal output requested (using smooth).\n", \
            op "() warning: color output requested with no colors (materials) defined.\n",                      \
            op "() warning: material output requested with no materials defined.\n",                            \
            op "() warning: color and material output requested outputting only materials.\n",                  \
            op "() warning: per-face material output requested with no materials defined.\n",                   \
            op "() warning: vertex color output requested with no vertex colors defined.\n",                    \
    }
inline constexpr const char* writeModeWarnings[modeCheckCount] = KEL_OUTPUT_MODE_WARNINGS("kelWriteOBJ");
inline constexpr const char* saveModeWarnings[modeCheckCount] = KEL_OUTPUT_MODE_WARNINGS("kelSaveOBJ");
inline constexpr const char* gltfModeWarnings[modeCheckCount] = KEL_OUTPUT_MODE_WARNINGS("kelSaveGLTF");
#undef KEL_OUTPUT_MODE_WARNINGS

// Writer (standard error; each ends the process with status 1). A file that
// cannot be opened names only the file; a later failure (a write, the
// flush, the sync, the close or the rename over the old file) names the
// file and the system's description of the cause.
inline constexpr char writeObjOpen[] = "kelWriteOBJ() failed: can't open file \"%s\" to write.\n";
inline constexpr char writeMtlOpen[] = "kelWriteMTL() failed: can't open file \"%s\".\n";
inline constexpr char writeObjFailed[] = "kelWriteOBJ() failed: can't write file \"%s\": %s.\n";
inline constexpr char writeMtlFailed[] = "kelWriteMTL() failed: can't write file \"%s\": %s.\n";

// kelSaveOBJ (through its message callback, standard error by default),
// for the OBJ file and the material library alike: the file and the cause.
inline constexpr char saveOpen[] = "kelSaveOBJ() failed: can't open file \"%s\" to write: %s.\n";
inline constexpr char saveFailed[] = "kelSaveOBJ() failed: can't write file \"%s\": %s.\n";
// The progress callback asked to stop (KEL_ERROR_CANCELLED); names the OBJ file.
inline constexpr char saveCancelled[] = "kelSaveOBJ() failed: %s: cancelled.\n";
// A material index past the model's materials (KEL_ERROR_INPUT), in both
// savers' words: the file, then the element with its 0-based number, or
// the group with its name.
inline constexpr char saveBadMaterial[] = "kelSaveOBJ() failed: %s: %s %u has a material out of range.\n";
inline constexpr char saveBadGroupMaterial[] = "kelSaveOBJ() failed: %s: group \"%s\" has a material out of range.\n";

// kelSaveGLTF (through its message callback, standard error by default):
// textures that are left out (the material keeps its
// colour) and one failure, naming the file and the cause.
inline constexpr char gltfTextureUnreadable[] = "kelSaveGLTF() warning: can't read texture \"%s\": %s.\n";
inline constexpr char gltfTextureOutside[] =
    "kelSaveGLTF() warning: texture \"%s\" lies outside the model's folder: left out.\n";
inline constexpr char gltfTextureFormat[] =
    "kelSaveGLTF() warning: texture \"%s\" is not a PNG, JPEG or PPM image: left out.\n";
inline constexpr char gltfTextureDamaged[] = "kelSaveGLTF() warning: texture \"%s\" is a damaged %s image: left out.\n";
inline constexpr char gltfTextureTooLarge[] =
    "kelSaveGLTF() warning: texture \"%s\" has too many pixels to pack with another map: left out.\n";
inline constexpr char gltfOpen[] = "kelSaveGLTF() failed: can't open file \"%s\" to write: %s.\n";  // KEL_ERROR_OPEN
inline constexpr char gltfFailed[] = "kelSaveGLTF() failed: can't write file \"%s\": %s.\n";        // KEL_ERROR_WRITE
inline constexpr char gltfNoPositions[] =
    "kelSaveGLTF() failed: %s: the model has no vertex positions.\n";  // KEL_ERROR_INPUT
inline constexpr char gltfBadIndex[] =
    "kelSaveGLTF() failed: %s: %s %u has an index out of range.\n";  // KEL_ERROR_INPUT
inline constexpr char gltfBadMaterial[] =
    "kelSaveGLTF() failed: %s: %s %u has a material out of range.\n";  // KEL_ERROR_INPUT
inline constexpr char gltfBadGroupMaterial[] =
    "kelSaveGLTF() failed: %s: group \"%s\" has a material out of range.\n";                          // KEL_ERROR_INPUT
inline constexpr char gltfNotFinite[] = "kelSaveGLTF() failed: %s: %s %u is not a finite number.\n";  // KEL_ERROR_INPUT
inline constexpr char gltfTooLarge[] =
    "kelSaveGLTF() failed: %s: more than %llu bytes in one GLB file.\n";            // KEL_ERROR_LIMIT
inline constexpr char gltfCancelled[] = "kelSaveGLTF() failed: %s: cancelled.\n";   // KEL_ERROR_CANCELLED
inline constexpr char gltfMemory[] = "kelSaveGLTF() failed: %s: out of memory.\n";  // KEL_ERROR_MEMORY
inline constexpr char gltfSimplifyRange[] =
    "kelSaveGLTF() failed: %s: the simplify ratio must be above 0 and at most 1, the error 0 or more.\n";  // KEL_ERROR_INPUT

// PPM reader (standard error). An open failure is the system's report with
// the file name as prefix: "name: reason\n".
inline constexpr char ppmSystemError[] = "%s: %s\n";
inline constexpr char ppmNotRaw[] = "%s: Not a raw PPM file\n";
// Refusals of files that are cut short or describe no sensible image.
inline constexpr char ppmShortHeader[] = "%s: PPM header ends before width, height and maximum value\n";
inline constexpr char ppmBadSize[] = "%s: PPM image size %d x %d is not valid\n";
inline constexpr char ppmBadMaxval[] = "%s: PPM maximum value %d is not within 1 to 65535\n";
inline constexpr char ppmShortPixels[] = "%s: PPM pixel data ends early\n";

// kelLoadGLTF and kelLoadGLTFMemory, through the load options' callback
// (standard error without one). Each names the file ("(memory)" for a
// buffer). Errors end the read with the result code noted; each warning is
// given once per kind, and the read goes on.
inline constexpr char gltfLoadOpen[] = "kelLoadGLTF() failed: can't open file \"%s\": %s.\n";  // KEL_ERROR_OPEN
inline constexpr char gltfLoadUnavailable[] =
    "kelLoadGLTF() failed: %s: this build of the library has no glTF reader (it needs simdjson).\n";  // KEL_ERROR_OPEN
inline constexpr char gltfLoadNotGltf[] = "kelLoadGLTF() failed: %s: not a glTF file.\n";           // KEL_ERROR_SYNTAX
inline constexpr char gltfLoadBadContainer[] = "kelLoadGLTF() failed: %s: broken GLB file: %s.\n";  // KEL_ERROR_SYNTAX
inline constexpr char gltfLoadBadJson[] =
    "kelLoadGLTF() failed: %s: the JSON does not parse: %s.\n";  // KEL_ERROR_SYNTAX
inline constexpr char gltfLoadVersion[] =
    "kelLoadGLTF() failed: %s: asset version \"%s\" is not glTF 2.\n";  // KEL_ERROR_SYNTAX
// A field of an element that glTF 2.0 does not allow: the
// array, the element's index and what is wrong with it.
inline constexpr char gltfLoadInvalid[] = "kelLoadGLTF() failed: %s: %s %llu: %s.\n";  // KEL_ERROR_SYNTAX
inline constexpr char gltfLoadRequired[] =
    "kelLoadGLTF() failed: %s: required extension \"%s\" is not supported.\n";  // KEL_ERROR_SYNTAX
inline constexpr char gltfLoadBufferOpen[] =
    "kelLoadGLTF() failed: %s: can't open buffer \"%s\": %s.\n";  // KEL_ERROR_OPEN
inline constexpr char gltfLoadBufferOutside[] =
    "kelLoadGLTF() failed: %s: buffer \"%s\" lies outside the file's folder.\n";  // KEL_ERROR_OPEN
inline constexpr char gltfLoadNoFolder[] =
    "kelLoadGLTF() failed: %s: buffer \"%s\" is a file, and no folder was given to read it from.\n";  // KEL_ERROR_OPEN
inline constexpr char gltfLoadLimit[] = "kelLoadGLTF() failed: %s: more than %llu %s.\n";             // KEL_ERROR_LIMIT
inline constexpr char gltfLoadMemory[] = "kelLoadGLTF() failed: %s: out of memory.\n";  // KEL_ERROR_MEMORY
inline constexpr char gltfLoadCancelled[] = "kelLoadGLTF() failed: %s: cancelled.\n";   // KEL_ERROR_CANCELLED
inline constexpr char gltfLoadLeftOut[] = "kelLoadGLTF() warning: %s: %u %s left out; the static pose is read.\n";
inline constexpr char gltfLoadExtensionLeftOut[] = "kelLoadGLTF() warning: %s: extension \"%s\" is not read.\n";
inline constexpr char gltfLoadLatin1[] =
    "kelLoadGLTF() warning: %s: the JSON is not valid UTF-8; its other bytes are read as Latin-1.\n";
inline constexpr char gltfLoadTexcoord3[] =
    "kelLoadGLTF() warning: %s: texture coordinates of three components; the third is left out.\n";
inline constexpr char gltfLoadRotation[] =
    "kelLoadGLTF() warning: %s: texture transforms' rotation left out (MTL has no option for it).\n";
inline constexpr char gltfLoadTexcoordSet[] =
    "kelLoadGLTF() warning: %s: textures on texture coordinates past the first set are mapped with the first.\n";
inline constexpr char gltfLoadNoScene[] =
    "kelLoadGLTF() warning: %s: no scene; the nodes that are no node's child are read.\n";
inline constexpr char gltfLoadImageOutside[] =
    "kelLoadGLTF() warning: %s: image \"%s\" lies outside the file's folder: left out.\n";
inline constexpr char gltfLoadAlphaMask[] =
    "kelLoadGLTF() warning: %s: alpha mode MASK and its cutoff left out (MTL has no option for them).\n";
inline constexpr char gltfLoadOcclusion[] =
    "kelLoadGLTF() warning: %s: occlusion textures left out (MTL has no map for them).\n";
inline constexpr char gltfLoadAlphaDropped[] =
    "kelLoadGLTF() warning: %s: vertex colours' alpha left out (the model keeps red, green and blue).\n";
// What is wrong in gltfLoadInvalid, and the kinds of gltfLoadLimit and gltfLoadLeftOut.
inline constexpr char gltfLoadOutOfRange[] = "names an element that does not exist";
inline constexpr char gltfLoadWrongType[] = "has a field of the wrong type";
inline constexpr char gltfLoadMissingField[] = "lacks a required field";
inline constexpr char gltfLoadBadValue[] = "has a value glTF 2.0 does not allow";
inline constexpr char gltfLoadPastEnd[] = "reads past the end of its data";
inline constexpr char gltfLoadNotLoaded[] = "has no data";
inline constexpr char gltfLoadIndexRange[] = "has an index past the end of its vertices";
inline constexpr char gltfLoadOwnAncestor[] = "is its own ancestor";
inline constexpr char gltfLoadTooDeep[] = "lies too deep in the node tree";
inline constexpr char gltfLoadNotFinite[] = "has a number that is not finite";
inline constexpr char gltfLoadNoDecode[] = "has compressed data that does not decode";
inline constexpr char gltfLoadBadDataUri[] = "has a data: URI that does not decode";
inline constexpr char gltfLoadBadScheme[] = "has a URI of a scheme the library does not follow";
inline constexpr char gltfLoadNodeVisits[] = "node instances";
inline constexpr char gltfLoadVertices[] = "vertices";
inline constexpr char gltfLoadPrimitiveCorners[] = "corners in one primitive";
inline constexpr char gltfLoadSkins[] = "skins";
inline constexpr char gltfLoadAnimations[] = "animations";
inline constexpr char gltfLoadCameras[] = "cameras";
inline constexpr char gltfLoadLights[] = "lights";
inline constexpr char gltfLoadMorphTargets[] = "morph targets";

// kelLoadOBJ and kelLoadOBJMemory handed a glTF file (KEL_ERROR_SYNTAX).
inline constexpr char loadIsGltf[] = "kelLoadOBJ() failed: %s: is a glTF file; read it with kelLoadGLTF.\n";

// The tokenizer's kernel named by the environment variable KEL_KERNEL, at
// the first read of the process (standard error; it reads on with the base
// kernel).
inline constexpr char kernelUnknown[] =
    "kel warning: KEL_KERNEL=\"%s\" names no kernel (base, avx2, avx512); reading with the base kernel.\n";
inline constexpr char kernelCannotRun[] =
    "kel warning: KEL_KERNEL=\"%s\" names a kernel this processor cannot run; reading with the base kernel.\n";

}  // namespace kelmsg
