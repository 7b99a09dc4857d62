/*
 * kel - a small library for Wavefront OBJ and MTL models.
 *
 * This header is the whole public interface and its manual. A caller reads
 * a model, edits it in place, writes it back or draws it, and finally
 * destroys it:
 *
 *     KelModel* model = kelReadOBJ("data/ship.obj");
 *     kelCenterAndFit(model);                 // centred, largest size 2
 *     kelFacetNormals(model);                 // before kelVertexNormals
 *     kelVertexNormals(model, 90.0f);         // smooth below 90 degrees
 *     kelDraw(model, KEL_SMOOTH | KEL_MATERIAL);
 *     kelWriteOBJ(model, "out/ship.obj", KEL_SMOOTH | KEL_MATERIAL);
 *     kelDestroy(model);
 *
 * Conventions
 *
 *   Vector arrays are flat float arrays, three floats per element (x, y, z)
 *   for vertices, normals and facet normals, two (u, v) for texture
 *   coordinates (and three, red, green, blue, for vertex colours). They are
 *   1-based: n elements take n + 1 slots and slot 0 names no element; the
 *   library fills it with zeros wherever it makes an array, so a corner
 *   whose index is 0 draws and writes the same way every time. Element i of
 *   `vertices` starts at vertices[3 * i].
 *   Triangle, material and group-list arrays are 0-based. The index 0 in a
 *   triangle names no element.
 *
 *   A model owns everything reachable from it: strings are private copies,
 *   arrays are allocated with the malloc family, and kelDestroy releases
 *   all of it. An operation that replaces one of the model's arrays releases
 *   the array it replaces.
 *
 *   Messages begin with the operation's name and "()". Warnings and failed
 *   material lookups go to standard output and the operation goes on. An OBJ
 *   or MTL file that cannot be opened is reported on standard error and ends
 *   the process with exit status 1. The application's interface (kelLoadOBJ,
 *   kelLoadOBJMemory, kelSaveOBJ, kelSaveGLTF) never ends the process: it
 *   returns a KelResult and hands its messages to a callback. Preconditions on
 *   pointers ("model", "model->vertices") are checked in every build where
 *   an operation lists them after "Requires:": a failed one names the
 *   expression on standard error and aborts. kelScale, kelTranslate and
 *   kelFindMaterial check no pointer: their needs are stated as
 *   "Unchecked:" and are the caller's.
 *
 *   Numbers are read in the C form ("1.5", never "1,5") whatever the
 *   process's locale; no operation changes the locale.
 *
 *   Calling order: kelReadOBJ; kelFacetNormals before kelVertexNormals;
 *   normals (read or generated) before kelSphereTexture; kelCenterAndFit
 *   before kelPlanarTexture when coordinates within 0..1 are wanted; then
 *   kelDraw, kelCompileList or kelWriteOBJ as often as wanted; kelDestroy
 *   last. A model is used by one thread at a time.
 *
 * Each operation below is its contract: what it takes, what it gives, its
 * messages and what it requires. How the saves keep files whole is
 * docs/saving.md, the OBJ text the writer makes docs/writing.md, and what
 * the glTF reader and writer make of each other's format docs/gltf.md (the
 * pages of the project's source tree); docs/glossary.md gives the words
 * these comments use in a sense of their own.
 */
#ifndef KEL_H
#define KEL_H

#include <stddef.h>
#include <stdint.h>

/* KEL_VERSION_MAJOR, KEL_VERSION_MINOR, KEL_VERSION_PATCH: the version of
 * the library this header belongs to, as numbers (1, 0, 0 for 1.0.0), for
 * tests in the preprocessor. */
#include "kel_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------ */

/* One triangle. Corners are in winding order; indices are 1-based into the
 * model's vector arrays, 0 where the triangle has none of that kind. */
typedef struct KelTriangle {
    uint32_t vertexidx[3];   /* into vertices */
    uint32_t normalidx[3];   /* into normals; 0 when none */
    uint32_t texcoordidx[3]; /* into texcoords; 0 when none */
    uint32_t facetidx;       /* into facetnorms; 0 until kelFacetNormals */
    uint32_t material;       /* the material of the "usemtl" in force where the
                              * face was read (it stays in force across "g"
                              * lines); 0 before any. Used by KEL_FACE_MATERIALS. */
} KelTriangle;

/* One texture map of a material: its file and the options written before
 * the file on its line ("map_Kd -s 2 2 1 -clamp on t.png"). An option that
 * the line does not give keeps the default noted here, and its bit in
 * `options` stays clear; the writer writes exactly the options whose bit is
 * set, in this record's order. */
typedef struct KelTextureMap {
    char* file;              /* the file name as written, blanks inside it kept
                              * ("my tex.png"), without the blanks around it;
                              * NULL when the material has no such map */
    uint32_t options;        /* KEL_MAP_OPTION_* bits of the options given */
    float scale[3];          /* -s u v w; default 1, 1, 1 */
    float offset[3];         /* -o u v w; default 0, 0, 0 */
    float turbulence[3];     /* -t u v w; default 0, 0, 0 */
    float bumpmultiplier;    /* -bm; default 1 */
    float mmbase;            /* -mm base gain; default 0 */
    float mmgain;            /*   default 1 */
    uint8_t clamp;           /* -clamp on|off, 1 for on; default 0 */
    uint8_t blendu;          /* -blendu on|off; default 1 */
    uint8_t blendv;          /* -blendv on|off; default 1 */
    uint8_t colorcorrection; /* -cc on|off; default 0 */
    char imfchan;            /* -imfchan r|g|b|m|l|z, the letter; default 0 */
    uint32_t texres;         /* -texres N; default 0 */
    char* type;              /* -type sphere|cube_top|..., the word; NULL when not given */
    float boost;             /* -boost, the sharpening of the map's mip-maps; default 0 */
} KelTextureMap;

/* The option bits of KelTextureMap.options. Numbers after -s, -o and -t
 * that the line leaves out keep their defaults (v and w of "-s 2" stay 1). */
enum {
    KEL_MAP_OPTION_SCALE = 1,             /* -s */
    KEL_MAP_OPTION_OFFSET = 2,            /* -o */
    KEL_MAP_OPTION_TURBULENCE = 4,        /* -t */
    KEL_MAP_OPTION_BUMPMULTIPLIER = 8,    /* -bm */
    KEL_MAP_OPTION_MM = 16,               /* -mm */
    KEL_MAP_OPTION_CLAMP = 32,            /* -clamp */
    KEL_MAP_OPTION_BLENDU = 64,           /* -blendu */
    KEL_MAP_OPTION_BLENDV = 128,          /* -blendv */
    KEL_MAP_OPTION_COLORCORRECTION = 256, /* -cc */
    KEL_MAP_OPTION_IMFCHAN = 512,         /* -imfchan */
    KEL_MAP_OPTION_TEXRES = 1024,         /* -texres */
    KEL_MAP_OPTION_TYPE = 2048,           /* -type */
    KEL_MAP_OPTION_BOOST = 4096           /* -boost */
};

/* The maps of a material, indices of KelMaterial.maps, with their MTL keys.
 * The file of map_Kd stays in KelMaterial.texture, where it has always
 * been: maps[KEL_MAP_DIFFUSE] holds only its options, and its `file` is
 * always NULL. */
enum {
    KEL_MAP_DIFFUSE = 0,      /* map_Kd (options only) */
    KEL_MAP_AMBIENT = 1,      /* map_Ka */
    KEL_MAP_SPECULAR = 2,     /* map_Ks */
    KEL_MAP_SHININESS = 3,    /* map_Ns */
    KEL_MAP_DISSOLVE = 4,     /* map_d */
    KEL_MAP_BUMP = 5,         /* map_Bump, and its other spellings bump and
                                * map_bump; written back as map_Bump */
    KEL_MAP_NORMAL = 6,       /* norm */
    KEL_MAP_DISPLACEMENT = 7, /* disp */
    KEL_MAP_ROUGHNESS = 8,    /* map_Pr */
    KEL_MAP_METALLIC = 9,     /* map_Pm */
    KEL_MAP_EMISSIVE = 10,    /* map_Ke */
    KEL_MAP_COUNT = 11
};

/* The bits of KelMaterial.given: which of the scalar keys and Ke the
 * material's lines gave. A key not given keeps the default noted at its
 * field, and the writer leaves it out. */
enum {
    KEL_GIVEN_EMISSIVE = 1,             /* Ke */
    KEL_GIVEN_DISSOLVE = 2,             /* d */
    KEL_GIVEN_TRANSPARENCY = 4,         /* Tr */
    KEL_GIVEN_IOR = 8,                  /* Ni */
    KEL_GIVEN_ILLUM = 16,               /* illum */
    KEL_GIVEN_ROUGHNESS = 32,           /* Pr */
    KEL_GIVEN_METALLIC = 64,            /* Pm */
    KEL_GIVEN_SHEEN = 128,              /* Ps */
    KEL_GIVEN_CLEARCOAT = 256,          /* Pc */
    KEL_GIVEN_CLEARCOATROUGHNESS = 512, /* Pcr */
    KEL_GIVEN_ANISOTROPY = 1024         /* aniso */
};

/* One material. Colours are red, green, blue, alpha. */
typedef struct KelMaterial {
    char* name;        /* "default" for element 0 */
    float diffuse[4];  /* MTL Kd; default 0.8, 0.8, 0.8, 1 */
    float ambient[4];  /* MTL Ka; default 0.2, 0.2, 0.2, 1 */
    float specular[4]; /* MTL Ks; default 0, 0, 0, 1 */
    float emissive[4]; /* MTL Ke (KEL_GIVEN_EMISSIVE); default 0, 0, 0, 1.
                          * Read and written, not drawn. */
    float shininess;   /* OpenGL range 0..128 (MTL Ns * 128 / 1000); default 65 */
    char* texture;     /* the file name of map_Kd as written, after its
                          * options (see maps), without the blanks around it;
                          * NULL when there is none */
    char* extra;       /* every other line of the material that the reader does
                          * not interpret, verbatim and in order, joined by
                          * newlines; NULL when there is none. A line runs from
                          * its key to its end, without the line end; comments
                          * and blank lines are not kept. */

    /* Read from their keys; each is written back only when its bit in
     * `given` is set. A key whose number does not read (or a map line whose
     * options do not) is kept in `extra` instead, as a key the library does
     * not know is. */
    uint32_t given;                    /* KEL_GIVEN_* bits */
    float dissolve;                    /* d, opacity 0..1; default 1 */
    float transparency;                /* Tr, as written (many files mean 1 - d by it,
                                  * some mean d); default 0 */
    float ior;                         /* Ni, optical density; default 1 */
    int32_t illum;                     /* illum, the illumination model; default 2 */
    float roughness;                   /* Pr; default 1 */
    float metallic;                    /* Pm; default 0 */
    float sheen;                       /* Ps; default 0 */
    float clearcoat;                   /* Pc, its thickness; default 0 */
    float clearcoatroughness;          /* Pcr; default 0 */
    float anisotropy;                  /* aniso; default 0 */
    KelTextureMap maps[KEL_MAP_COUNT]; /* by KEL_MAP_* index */
} KelMaterial;

/* One "l" or "p" statement: a polyline of `count` corners (at least 2),
 * or a set of `count` points (at least 1), whose entries are first ..
 * first + count - 1 of the model's line or point index arrays. */
typedef struct KelElement {
    uint32_t first;
    uint32_t count;
    uint32_t material; /* the "usemtl" in force where it was read; 0 before any */
} KelElement;

/* One object, as an "o" line starts it: a run of the elements that follow
 * it in the file, up to the next "o" line. Triangles, lines and point
 * sets are each stored in file order, so an object's elements of each kind
 * are one run of consecutive records: triangles firsttriangle ..
 * firsttriangle + trianglecount - 1, and so on. Objects follow each other
 * without gaps: object i + 1 starts where object i ends, in every array.
 *
 * In a file with "o" lines, the elements before the first one make an
 * object named "default"; an "o" line followed by no element before the
 * next one (or the end) makes no object. Two "o" lines of the same name
 * make two objects. The object of a triangle t is the one whose triangle
 * run holds t. Object names are the rest of the line without the blanks
 * around it ("Cube" for "o Cube"). */
typedef struct KelObject {
    char* name;
    uint32_t firsttriangle;
    uint32_t trianglecount;
    uint32_t firstline;
    uint32_t linecount;
    uint32_t firstpointset;
    uint32_t pointsetcount;
} KelObject;

/* A change of the smoothing group: triangles firsttriangle onwards, up to
 * the next entry's firsttriangle, are in smoothing group `group`. Entries
 * are in increasing firsttriangle order, each with a group other than the
 * one before it; triangles before the first entry are in none. Group 0 is
 * none ("s 0" and "s off"): such a triangle is faceted. Smoothing groups
 * apply to faces only. */
typedef struct KelSmoothing {
    uint32_t firsttriangle;
    uint32_t group;
} KelSmoothing;

/* One group: a named set of triangles with one material. Lines and points
 * belong to objects, not to groups. */
typedef struct KelGroup {
    char* name;             /* unique within the model */
    uint32_t trianglecount; /* entries in triangles */
    uint32_t* triangles;    /* 0-based indices into the model's triangles */
    uint32_t material;      /* index into the model's materials; 0 for a new group */
    struct KelGroup* next;  /* the rest of the list, or NULL */
} KelGroup;

/* One face of more than three corners, as the file wrote it: its
 * cornercount - 2 triangles are the consecutive records firsttriangle
 * onwards (the reader's cut of it: a fan when it is convex, ear clipping
 * otherwise), and its corners, in the file's order, are corners of those
 * triangles (see KelModel.polygoncorners), so that every index a triangle
 * corner holds (vertex, texture coordinate, normal, and its triangle's
 * facet normal) is the index of the polygon's corner. A face of three
 * corners has no record: it is its triangle. */
typedef struct KelPolygon {
    uint32_t firsttriangle;
    uint32_t cornercount; /* at least 4 */
} KelPolygon;

/* An image that the file a model was read from holds inside itself (a
 * GLB's buffer or a data: URI of a glTF file), which no file beside it
 * has. A material's map names it by `name`, as it would name a file;
 * kelSaveGLTF embeds it again, the kel command draws it and writes it as
 * a file beside an OBJ file's library. */
typedef struct KelImage {
    char* name;     /* unique within the model: the image's own name
                               * in the file, made a file name ("wood.png"),
                               * or "FILE_N.png" (.jpg, ...) after the file
                               * the model was read from and the image's
                               * index there */
    char* mimetype; /* "image/png", "image/jpeg", ...; as the file
                               * says it, or from the bytes */
    size_t size;    /* bytes at data */
    unsigned char* data;
} KelImage;

/* A model as read from an OBJ file. */
typedef struct KelModel {
    char* path;   /* the path it was read from */
    char* mtllib; /* material library of the last "mtllib" line, or NULL */

    uint32_t vertexcount;
    float* vertices; /* 3 * (vertexcount + 1) floats; always present */

    uint32_t normalcount;
    float* normals; /* 3 * (normalcount + 1) floats, or NULL */

    uint32_t texcoordcount;
    float* texcoords; /* 2 * (texcoordcount + 1) floats, or NULL */

    uint32_t facetnormcount; /* 0, or trianglecount once computed */
    float* facetnorms;       /* 3 * (facetnormcount + 1) floats, or NULL */

    uint32_t trianglecount;
    KelTriangle* triangles; /* in the order they were read */

    uint32_t materialcount; /* the built-in "default" included; 0 without a library */
    KelMaterial* materials; /* element 0 is "default", or NULL */

    uint32_t groupcount; /* the "default" group included */
    KelGroup* groups;    /* head of the list: the group named most recently first */

    float origin[3]; /* 0, 0, 0; not used by the library */

    float* colors; /* 3 * (vertexcount + 1) floats, red, green, blue per
                               * vertex, 1-based like vertices; NULL unless a "v"
                               * line of the file carries a colour (six numbers).
                               * Vertices without one get 1, 1, 1. */

    /* Objects, smoothing groups, lines and points. All of them are runs
     * over arrays kept in file order, so they cost nothing per triangle:
     * a model without "o", "s", "l" and "p" lines has all counts 0 and
     * all arrays NULL. */
    uint32_t objectcount; /* 0 when the file has no "o" line */
    KelObject* objects;   /* in file order; together they cover every
                               * triangle, line and point set, or NULL */

    uint32_t smoothingcount;
    KelSmoothing* smoothing; /* where the smoothing group changes, in
                               * triangle order; NULL: every triangle in none */

    uint32_t linecount; /* "l" statements */
    KelElement* lines;  /* in file order; corners in the line arrays */
    uint32_t linecornercount;
    uint32_t* linevertexidx;   /* linecornercount vertex indices (1-based) */
    uint32_t* linetexcoordidx; /* linecornercount texture coordinate indices,
                               * 0 for a corner without one; NULL when no
                               * corner of any line has one */

    uint32_t pointsetcount;   /* "p" statements */
    KelElement* pointsets;    /* in file order; points in pointvertexidx */
    uint32_t pointcount;      /* points of all of them */
    uint32_t* pointvertexidx; /* pointcount vertex indices (1-based) */

    /* The faces of more than three corners (see KelPolygon), which
     * KEL_POLYGONS writes whole. Nothing is recorded per triangle: a model
     * whose faces are all triangles has polygoncount 0 and both arrays
     * NULL, and every triangle that no polygon holds is a face of its own.
     * Polygons are in triangle order, each holding its own run of
     * triangles. Corner k of polygon p is the corner `slot % 3` of triangle
     * p.firsttriangle + slot / 3, where `slot` is, when polygoncorners is
     * NULL, the fan's: 0 for corner 0, 1 for corner 1 and 3 * (k - 2) + 2
     * for every later one (corner 2 of triangle k - 2); otherwise
     * polygoncorners holds one slot per corner of every polygon, polygon
     * after polygon (those of polygon p start after the cornercount of the
     * polygons before it), as the reader makes it when it cut a face by ear
     * clipping and kelFlipWinding when it reverses faces. It is NULL exactly
     * when every slot would be the fan's. */
    uint32_t polygoncount;
    KelPolygon* polygons;     /* in triangle order, or NULL */
    uint32_t* polygoncorners; /* the corners' slots, or NULL: every polygon's
                               * triangles are its fan */

    /* Images held in the model itself (kelLoadGLTF of a file that embeds
     * them); 0 and NULL for every other model. Owned by the model and
     * released by kelDestroy. */
    uint32_t imagecount;
    KelImage* images;
} KelModel;

/* ------------------------------------------------------------------------
 * Mode flags, for kelDraw, kelCompileList, kelWriteOBJ and kelSaveOBJ
 *
 * Combine with |. Before drawing or writing, the mode is checked against the
 * model in this order; each failed check prints one warning and clears one
 * flag, for that call only:
 *   1. KEL_FLAT without facet normals          -> KEL_FLAT cleared
 *   2. KEL_SMOOTH without normals              -> KEL_SMOOTH cleared
 *   3. KEL_TEXTURE without texture coordinates -> KEL_TEXTURE cleared
 *   4. KEL_FLAT together with KEL_SMOOTH       -> KEL_FLAT cleared
 *   5. KEL_COLOR without materials             -> KEL_COLOR cleared
 *   6. KEL_MATERIAL without materials          -> KEL_MATERIAL cleared
 *   7. KEL_COLOR together with KEL_MATERIAL    -> KEL_COLOR cleared
 *   8. KEL_FACE_MATERIALS without materials    -> KEL_FACE_MATERIALS cleared
 *   9. KEL_VERTEX_COLORS without colors        -> KEL_VERTEX_COLORS cleared
 * Data counts as present when its array is not NULL. KEL_LINES_POINTS has
 * no check: a model without lines or points draws none, and neither has
 * KEL_POLYGONS: a model without polygons writes its triangles. Bits of 1024
 * and above are ignored.
 * ------------------------------------------------------------------------ */
enum {
    KEL_NONE = 0,            /* positions only */
    KEL_FLAT = 1,            /* one normal per triangle, from facetnorms */
    KEL_SMOOTH = 2,          /* one normal per corner, from normals */
    KEL_TEXTURE = 4,         /* one texture coordinate per corner */
    KEL_COLOR = 8,           /* glColor per group from its material's diffuse colour */
    KEL_MATERIAL = 16,       /* the group's material; the writer writes usemtl and the MTL file */
    KEL_WIREFRAME = 32,      /* line loops instead of filled triangles (drawing only) */
    KEL_FACE_MATERIALS = 64, /* with KEL_COLOR or KEL_MATERIAL: each triangle's own
                              * material instead of its group's, applied where
                              * it changes; the writer writes a usemtl line
                              * wherever it changes within a group */
    KEL_VERTEX_COLORS = 128, /* a colour per corner from colors, which then drives
                              * the material (GL_COLOR_MATERIAL); the writer
                              * writes "v x y z r g b" */
    KEL_LINES_POINTS = 256,  /* drawing only: the model's lines and points too,
                              * after its triangles (the writer always writes
                              * them) */
    KEL_POLYGONS = 512       /* writing only (kelWriteOBJ, kelSaveOBJ): each
                              * polygon of the model as one face, its corners
                              * in their order, instead of its triangles;
                              * drawing and kelSaveGLTF send triangles */
};

/* ------------------------------------------------------------------------
 * Results and options of the application interface (kelLoadOBJ,
 * kelLoadOBJMemory, kelLoadGLTF, kelLoadGLTFMemory, kelSaveOBJ, kelSaveGLTF)
 *
 * The three option records, KelLoadOptions, KelSaveOptions and
 * KelGLTFOptions, share the meaning of their common fields, and are
 * described here in one order: `message` and `user` (where the messages
 * go), `progress` (how far the operation has come; a non-zero return
 * cancels it), `flags` (the operation's bits), then the record's own
 * (`threads`; `decimals` and `library`; `simplifyratio` and
 * `simplifyerror`). In each record the fields stand in the order they were
 * added: a C caller's positional initialiser ({callback, user, ...}) and
 * a program built against an earlier kel rely on that order and layout.
 * Zero a record whole ({0}) and set its fields by name.
 * ------------------------------------------------------------------------ */

typedef enum KelResult {
    KEL_OK = 0,              /* success */
    KEL_ERROR_OPEN = 1,      /* a file cannot be opened or is not one that can be read */
    KEL_ERROR_SYNTAX = 2,    /* the file is not OBJ (or, for kelLoadGLTF, glTF)
                              * the library can read */
    KEL_ERROR_MEMORY = 3,    /* an allocation failed */
    KEL_ERROR_LIMIT = 4,     /* a count passes the records' limits */
    KEL_ERROR_CANCELLED = 5, /* the progress callback asked to stop */
    KEL_ERROR_WRITE = 6,     /* a write, flush, sync, close or rename failed */
    KEL_ERROR_INPUT = 7,     /* the model cannot be written in the format asked
                              * for (kelSaveGLTF: no positions, or an index
                              * that passes its array; both savers: a
                              * material index that passes the materials) */
    KEL_ERROR_PARSE = 8      /* a strict load (KEL_LOAD_STRICT) met a statement
                              * it cannot read whole: its first warning */
} KelResult;

/* How serious a message is. */
typedef enum KelSeverity {
    KEL_SEVERITY_WARNING = 0, /* the operation goes on */
    KEL_SEVERITY_ERROR = 1    /* the operation fails with the result it returns */
} KelSeverity;

/* Receives one message: a whole line of text, ending in a newline. */
typedef void (*KelMessageCallback)(void* user, KelSeverity severity, const char* text);

/* Receives how far an operation has come: `done` out of `total` (bytes of
 * text for the loads, data lines for kelSaveOBJ); a non-zero return cancels.
 *
 * Signals. No operation of the library may be called from a signal handler,
 * and a handler must not leave a load or save by longjmp (its memory, its
 * threads and, for a save, its unnamed files would be left behind). To stop
 * an operation on a signal, let the handler set a flag (volatile
 * sig_atomic_t, or a lock-free atomic) and the progress callback return it:
 * the operation then ends at its next call with KEL_ERROR_CANCELLED. A
 * handler installed without SA_RESTART does no harm: the library repeats
 * the reads and writes a signal interrupts. */
typedef int (*KelProgressCallback)(void* user, uint64_t done, uint64_t total);

/* Options of kelLoadOBJ and kelLoadOBJMemory. All zero means the defaults.
 * Both callbacks are called on the thread that called the load, never at the
 * same time. */
typedef struct KelLoadOptions {
    uint32_t threads;             /* the most threads to read with; 0: every core
                                  * the process may run on (its affinity mask).
                                  * Texts under 1 MiB are read on one thread.
                                  * The model is the same at every count. */
    KelMessageCallback message;   /* every warning, and the error of a failed load,
                                  * in the order of the file's lines, once the
                                  * reading is done; NULL: standard error */
    KelProgressCallback progress; /* called as the text is read, about every MiB,
                                  * and once before and after: `done` runs from 0
                                  * to `total`, the size in bytes of the file or
                                  * the buffer (a text read in chunks is read in
                                  * two passes, each of which covers half; one
                                  * read on one thread mostly in one). It
                                  * never falls, at any thread count: a
                                  * text whose chunks do not read as the whole
                                  * text does is read again whole, and `done`
                                  * waits meanwhile. It is `total` at the last
                                  * call. A non-zero return cancels the load.
                                  * NULL: none */
    void* user;                   /* passed to both callbacks */
    uint32_t flags;               /* KEL_LOAD_ bits; 0: none */
} KelLoadOptions;

/* The bits of KelLoadOptions.flags.
 *
 * KEL_LOAD_MAP: kelLoadOBJ maps a regular file of more than 0 bytes into
 * memory instead of reading it a window at a time: no copy is made, the
 * text takes no anonymous memory (only the page of its last byte), and a
 * read on many cores is faster (docs/reading.md gives the figures). The model, the messages and the progress are the same
 * as without the bit. The price: a file that another process cuts shorter
 * while it is read raises SIGBUS in the reading thread, on the pages it
 * lost, which ends the process unless the caller handles that signal; and
 * bytes another process writes into the file meanwhile may be read as they
 * are, without "changed while being read". Pipes, FIFOs, files whose size
 * says 0 and material libraries are read as without the bit, and
 * kelLoadOBJMemory ignores it. For programs that read files nobody
 * rewrites, or that handle SIGBUS (the kel command reports "changed while
 * being read" and exits with status 1).
 *
 * KEL_LOAD_STRICT: the first warning of the load, in line order, is its
 * failure instead: the load returns KEL_ERROR_PARSE, makes no model and
 * hands the callback that one message, with "failed" in place of
 * "warning" and its file and line kept:
 *     kelLoadOBJ() failed: NAME:LINE: face with fewer than three readable references skipped.
 * Every warning of kelLoadOBJ's list counts, those of the material
 * libraries too; a load without warnings is the same as without the bit.
 * kelLoadGLTF and kelLoadGLTFMemory take the bit alike: their first
 * warning, "kelLoadGLTF() failed: NAME: ...", is their failure.
 * For programs that must not take a file that reads only in part. */
enum {
    KEL_LOAD_MAP = 1,
    KEL_LOAD_STRICT = 2,
    /* kelLoadGLTF, kelLoadGLTFMemory: follow buffer URIs that lead out of
     * the file's folder (an absolute path, or ".." past it, judged from the
     * name alone), as KEL_GLTF_ANY_FOLDER lets the writer. Without it such
     * a buffer fails the read and such an image is left out. */
    KEL_LOAD_ANY_FOLDER = 4
};

/* Options of kelSaveOBJ: message and user, progress, then decimals and
 * library (the order above). All zero means the defaults. Both callbacks
 * are called on the thread that called the save. */
typedef struct KelSaveOptions {
    KelMessageCallback message;   /* NULL: messages go to standard error */
    void* user;                   /* passed to both callbacks */
    int decimals;                 /* 0 (or less): the shortest form that reads
                                  * back to the same float ("1e-07", "-0",
                                  * "0.1"); N: N decimals, as "%.Nf" writes
                                  * them in the C locale */
    KelProgressCallback progress; /* called once before anything is written,
                                  * then after about every MiB written, then
                                  * once when both files are complete and
                                  * synced, just before they take the old
                                  * ones' place. `done` counts the data lines
                                  * written, out of `total`, the data lines
                                  * of the save: the vertex, normal, texture
                                  * coordinate and face lines of the OBJ file
                                  * (a polygon under KEL_POLYGONS counting as
                                  * its triangles)
                                  * and the materials of the library (0 for
                                  * a model with none of them). It never
                                  * falls, and is `total` at the last call. A
                                  * non-zero return at any call, the last
                                  * included, cancels the save. NULL: none */
    const char* library;          /* with KEL_MATERIAL, the path to write the
                                  * material library to, as given, whether or
                                  * not the model names one; the "mtllib" line
                                  * names its last path component, so for the
                                  * pair to read back it names a file in the
                                  * OBJ file's folder. NULL: the library of
                                  * the model's mtllib, beside the OBJ file
                                  * (and none beside a target that is no
                                  * regular file) */
} KelSaveOptions;

/* ------------------------------------------------------------------------
 * Reading and releasing
 * ------------------------------------------------------------------------ */

/* Reads the OBJ file `filename` into a new model that the caller owns.
 *
 * Inputs: a regular file, read a window at a time by every core the process
 * may run on (never mapped); a pipe, a FIFO or a regular file whose size
 * says 0 (the files of /proc), read once to its end, at most 4 GiB. A
 * folder, a device or anything else is refused before a byte of it is
 * read. A UTF-8 byte order mark is skipped; a text that begins with a
 * UTF-16 one (either byte order) is decoded to UTF-8 first. What each line
 * means, and how the file is read: docs/reading.md.
 * Results: the model, never NULL. A file cut shorter, grown or written
 * meanwhile fails, "changed while being read"; one renamed over or removed
 * (an editor's atomic save) keeps the bytes read, and reads. Warnings go to
 * standard output, in line order ("kelReadOBJ() warning: line N: ..."):
 * a face or line with an index out of range, indices of a kind the file has
 * no lines of, a bad smoothing group, a short line, points without points
 * or out of range, a library name that names no file or holds a NUL byte
 * (docs/reading.md lists them word for word), and kelFindMaterial's.
 * Failures end the process with status 1, on standard error unless said:
 *     kelReadOBJ() failed: can't open data file "NAME".
 *     kelReadOBJ() failed: can't open data file "NAME": CAUSE.
 *         (CAUSE "is a directory", "is not a regular file", "is too large",
 *         "changed while being read", or the system's)
 *     kelFirstPass(): Unknown token "WORD".     (standard output: a word
 *         that begins with "v" but is none of v, vn, vt and vp)
 *     kelReadMTL() failed: can't open material file "PATH".
 *     kelReadMTL() failed: can't open material file "PATH": CAUSE.
 *         (a library that cannot be read: a folder, a device, a FIFO, which
 *         is never waited for, or a file that changed while it was read)
 * Running out of memory prints "kelReadOBJ() failed: out of memory." and
 * aborts. Requires: filename. */
KelModel* kelReadOBJ(const char* filename);

/* The application's way in: reads `filename` as kelReadOBJ does, to the
 * same model (but for faces of fewer than three readable references, which
 * it skips), and never ends the process.
 * Inputs: as kelReadOBJ; `options` may be NULL (the defaults). A regular
 * file is read a window at a time on every thread count, so that the text
 * takes a window per thread, not its size (KEL_LOAD_MAP maps it instead).
 * Results: KEL_OK and the new model in *model; or the failure's code, with
 * everything it made released and *model NULL. The model, the messages and
 * the progress are the same at every thread count. How the file is read,
 * and every warning below explained: docs/reading.md.
 * Messages name the file and, where there is one, the line, and go to the
 * options' callback (standard error without one), in line order:
 *   KEL_ERROR_OPEN       kelLoadOBJ() failed: can't open data file "NAME": CAUSE.
 *                        (CAUSE as kelReadOBJ's, or "changed while being read")
 *   KEL_ERROR_SYNTAX     kelLoadOBJ() failed: NAME:LINE: unknown token "WORD".
 *                        kelLoadOBJ() failed: NAME: not an OBJ text file.
 *                        (of its first 4 KiB, 256 bytes or more, over a
 *                        quarter are control bytes or bytes of no UTF-8)
 *   KEL_ERROR_PARSE      with KEL_LOAD_STRICT, the first warning, "failed"
 *                        in place of "warning".
 *   KEL_ERROR_LIMIT      kelLoadOBJ() failed: NAME: more than N bytes from a pipe.
 *                        kelLoadOBJ() failed: NAME: more than N KIND.
 *   KEL_ERROR_MEMORY     kelLoadOBJ() failed: NAME: out of memory.
 *   KEL_ERROR_CANCELLED  kelLoadOBJ() failed: NAME: cancelled.
 * Warnings ("kelLoadOBJ() warning: NAME:LINE: ...", the load goes on):
 * kelReadOBJ's, "can't find material", "can't open material file" (the
 * model keeps the "default" material alone), and one for every statement
 * that does not read whole: a word that is not a number, words after a
 * statement, a face of fewer than three readable references, a line of
 * bytes that cannot be text, a statement kel does not read.
 * Requires: filename, model. */
KelResult kelLoadOBJ(const char* filename, const KelLoadOptions* options, KelModel** model);

/* Reads `size` bytes of OBJ text at `data` (the caller's, left as they are)
 * as kelLoadOBJ reads a file of those bytes in the folder `folder`, where
 * material libraries are looked up; with a NULL folder none are read (the
 * model keeps the "mtllib" name, and has no materials). The model's path is
 * the folder with a '/' after it, or "" without one; messages name the text
 * "(memory)". Bytes that do not end in a line feed are copied once. Results
 * and messages as kelLoadOBJ. Requires: model, and data unless size is 0. */
KelResult kelLoadOBJMemory(const void* data, size_t size, const char* folder, const KelLoadOptions* options,
                           KelModel** model);

/* Reads the glTF 2.0 file `filename`, a GLB (binary) or a JSON .gltf file,
 * told by its bytes whatever its name, into a new model that the caller
 * owns: every node of the default scene that has a mesh one object in
 * world space, its primitives triangles, lines and point sets, its
 * materials MTL materials, the images it embeds in `images`. What goes
 * where, what is left out with which warning, and the extensions read are
 * docs/gltf.md's ("Reading"). Never ends the process; results and
 * ownership as kelLoadOBJ: KEL_OK with *model set, or the failure's code
 * with *model NULL and one message through options->message (standard
 * error without one). The arrays are filled on up to options->threads
 * threads (0: every core the process may run on); the model and the
 * messages are the same at every count. With KEL_LOAD_MAP a regular file is mapped, with kelLoadOBJ's price (a file
 * cut shorter meanwhile raises SIGBUS); buffers outside the file's folder
 * are followed only with KEL_LOAD_ANY_FOLDER. Failures (ARRAY, WHAT and
 * the limits of KIND: docs/gltf.md):
 *   KEL_ERROR_OPEN     kelLoadGLTF() failed: can't open file "NAME": CAUSE.
 *                      kelLoadGLTF() failed: NAME: can't open buffer "URI": CAUSE.
 *                      kelLoadGLTF() failed: NAME: buffer "URI" lies outside the file's folder.
 *                      kelLoadGLTF() failed: NAME: buffer "URI" is a file, and no folder was given to read it from.
 *                      kelLoadGLTF() failed: NAME: this build of the library has no glTF reader (it needs simdjson).
 *   KEL_ERROR_SYNTAX   kelLoadGLTF() failed: NAME: not a glTF file.
 *                      kelLoadGLTF() failed: NAME: broken GLB file: WHAT.
 *                      kelLoadGLTF() failed: NAME: the JSON does not parse: WHAT.
 *                      kelLoadGLTF() failed: NAME: asset version "V" is not glTF 2.
 *                      kelLoadGLTF() failed: NAME: required extension "EXT" is not supported.
 *                      kelLoadGLTF() failed: NAME: ARRAY N: WHAT.
 *   KEL_ERROR_LIMIT    kelLoadGLTF() failed: NAME: more than N KIND.
 *   KEL_ERROR_MEMORY   kelLoadGLTF() failed: NAME: out of memory.
 *   KEL_ERROR_CANCELLED kelLoadGLTF() failed: NAME: cancelled.
 *   KEL_ERROR_PARSE    with KEL_LOAD_STRICT, its first warning, with "failed"
 *                      in place of "warning".
 * The progress callback hears of the read before (done 0) and after it
 * (done = total, the file's size). The model's path is `filename`. A file
 * that kelLoadOBJ is given instead fails there with
 *     kelLoadOBJ() failed: NAME: is a glTF file; read it with kelLoadGLTF.
 * Requires: filename, model. */
KelResult kelLoadGLTF(const char* filename, const KelLoadOptions* options, KelModel** model);

/* Reads `size` bytes of a GLB or glTF JSON file at `data` (the caller's,
 * left as they are) as kelLoadGLTF reads such a file in the folder
 * `folder`, where buffers and images named by file are looked for; with a
 * NULL folder a buffer named by file fails the read. The model's path is
 * the folder with a '/' after it, or "" without one; messages name the
 * bytes "(memory)". Results and messages as kelLoadGLTF. Requires: model,
 * and data unless size is 0. */
KelResult kelLoadGLTFMemory(const void* data, size_t size, const char* folder, const KelLoadOptions* options,
                            KelModel** model);

/* Releases the model and everything it owns (its objects' names, the
 * line and point arrays, the polygons, every material's map files and
 * types, and its images, included).
 * The model must not be used afterwards. Requires: model. */
void kelDestroy(KelModel* model);

/* ------------------------------------------------------------------------
 * Lookups
 * ------------------------------------------------------------------------ */

/* Returns the group named exactly `name` (byte for byte), or NULL.
 * Requires: model. */
KelGroup* kelFindGroup(KelModel* model, const char* name);

/* Returns the group named `name`, creating it first (at the head of the
 * list, with material 0 and no triangles) when there is none. Never NULL.
 * Requires: model. */
KelGroup* kelAddGroup(KelModel* model, const char* name);

/* Returns the lowest index of the material named exactly `name`. When no
 * material has that name, prints
 *     kelFindMaterial():  can't find material "name".
 * to standard output and returns 0. Unchecked: model, name, and
 * model->materials when the model has materials. */
uint32_t kelFindMaterial(KelModel* model, const char* name);

/* ------------------------------------------------------------------------
 * Geometry
 *
 * The size of a model on an axis is |max| + |min| of its coordinates on that
 * axis: the sum of the absolute extents, which equals max - min only when
 * the range contains 0.
 * ------------------------------------------------------------------------ */

/* Moves the model so that the centre of its bounding box is the origin, then
 * scales it by 2 / (its largest size) and returns that factor. A model with
 * no vertices is left alone; one whose sizes are all 0 is only centred;
 * both return 1. Requires: model, model->vertices. */
float kelCenterAndFit(KelModel* model);

/* Writes the model's size on x, y and z into `dimensions`; (0, 0, 0) for a
 * model with no vertices. Requires: model, model->vertices, dimensions. */
void kelMeasure(const KelModel* model, float dimensions[3]);

/* Multiplies every vertex by `factor`. Unchecked: model, and
 * model->vertices when the model has vertices; nothing is checked first. */
void kelScale(KelModel* model, float factor);

/* Adds `offset` to every vertex. Unchecked: model, offset, and
 * model->vertices when the model has vertices; nothing is checked first. */
void kelTranslate(KelModel* model, const float offset[3]);

/* Reverses the winding of every triangle (corners 0 and 2 swap their vertex
 * indices, and their normal and texture indices when the model has normals
 * or texture coordinates) and negates every normal and facet normal. Every
 * polygon's corners are reversed too (the last first), each still the
 * triangle corner it was: polygoncorners is made anew, one slot per corner
 * (aborting as the library's allocation does when memory runs out), and
 * released again when every polygon turns out to be its fan, so that
 * applying it twice restores the model. Requires: model. */
void kelFlipWinding(KelModel* model);

/* ------------------------------------------------------------------------
 * Normals
 * ------------------------------------------------------------------------ */

/* Computes one unit normal per triangle, (p1 - p0) x (p2 - p0), into a new
 * facetnorms array (replacing any), and points each triangle's facetidx at
 * its own: triangle i gets facet normal i + 1. A triangle of zero area gets
 * a not-a-number normal. Requires: model, model->vertices. */
void kelFacetNormals(KelModel* model);

/* Computes smooth normals per corner into a new normals array (replacing
 * any) and sets every corner's normalidx. A polygon's corner takes the
 * normal of the triangle corner it stands at (KelModel.polygoncorners),
 * where the triangles of a bent face may give one vertex two. At each vertex, the facets whose
 * normal lies within `angle` degrees of the facet of the vertex's
 * highest-numbered triangle share one averaged normal; every other facet
 * keeps a copy of its own facet normal there. The array lists the normals
 * of vertex 1 first, then those of vertex 2, and so on.
 * For each vertex that no triangle uses, prints
 *     kelVertexNormals(): vertex w/o a triangle
 * to standard error. Requires: model, model->facetnorms from the latest
 * kelFacetNormals, and at most 1431655765 triangles (a third of 2^32, so
 * that a normal per corner can be counted). */
void kelVertexNormals(KelModel* model, float angle);

/* Computes normals per corner from the smoothing groups, as exporters mean
 * them, into a new normals array (replacing any) and sets every corner's
 * normalidx: the corners of triangles that share a vertex and a smoothing
 * group other than 0 share one normal, the normalised sum of those
 * triangles' facet normals; the three corners of a triangle in no group
 * share its own facet normal. Each triangle adds its facet normal once to
 * each normal it uses (once, too, when it names one vertex at two
 * corners); triangles of zero area (a not-a-number facet normal) add
 * nothing, and a sum of length 0 gives a not-a-number normal, as a triangle
 * of zero area has. The sums are taken in triangle order in single
 * precision and normalised as kelFacetNormals normalises. Normals are
 * numbered in the order the
 * corners first need them, triangle by triangle, corner 0 first. A model
 * without smoothing groups thus gets flat normals, one per triangle, and a
 * polygon's corners those of the triangle corners they stand at.
 * Requires: model, model->facetnorms from the latest kelFacetNormals. */
void kelSmoothingNormals(KelModel* model);

/* ------------------------------------------------------------------------
 * Texture coordinates
 * ------------------------------------------------------------------------ */

/* Generates one texture coordinate per vertex by projecting onto the x-z
 * plane: u from x, v from z, scaled by 2 / (largest size) and mapped from
 * -1..1 to 0..1 (so fit the model with kelCenterAndFit first). Replaces the
 * texcoords array and points every grouped triangle's corners, and every
 * line corner, at the coordinates of their vertices; a model without
 * vertices gets an empty
 * array (texcoordcount 0). Polygons' corners are triangle corners and
 * follow. Requires: model, model->vertices. */
void kelPlanarTexture(KelModel* model);

/* Generates one sphere-map texture coordinate per normal: u from the
 * normal's angle about the x axis, v from its angle to +x, both divided by
 * pi. Replaces the texcoords array and points every grouped triangle's
 * corners at the coordinates of their normals; lines, which have no
 * normals, lose their texture indices (linetexcoordidx becomes NULL).
 * Polygons' corners are triangle corners and follow. Requires: model,
 * model->normals. */
void kelSphereTexture(KelModel* model);

/* ------------------------------------------------------------------------
 * Vertex merging
 * ------------------------------------------------------------------------ */

/* Merges a 1-based array of *count vectors: each vector, in order, is
 * compared with the vectors kept so far, and joins the first one that lies
 * closer than `epsilon` on every axis; otherwise it is kept as a new one.
 * The result is exactly that of this scan; the work is a sort of the
 * vectors by the cells of a grid and a few passes over them, close to
 * linear in *count for any input, with scratch memory of about twice the
 * array, released before returning. Returns a new array (the caller frees
 * it) whose slots 1..*count hold the kept vectors in order of first
 * appearance and whose element 0 is zero-filled, and sets *count to their
 * number. The x component of every input vector is overwritten with the
 * slot number of its kept vector, as a float. An epsilon of 0 or less
 * merges nothing. Requires: vectors, count, and *count <= 16777216 (2^24,
 * the largest count a float slot number holds exactly). */
float* kelMergeVectors(float* vectors, uint32_t* count, float epsilon);

/* Merges the model's vertices as kelMergeVectors does, replaces the vertex
 * array with one of exactly the kept vertices and re-points every
 * triangle's vertexidx, and every line and point index, at them. Polygons'
 * corners are triangle corners and follow; a polygon whose corners merge
 * into fewer than three distinct vertices leaves the record (every
 * triangle stays, and such a face is written as its triangles), and both
 * polygon arrays are released when none is left. When the model has vertex colours, the
 * colors array is replaced likewise by one of exactly the kept vertices'
 * colours: each kept vertex keeps the colour of its first occurrence.
 * Element 0 of both new arrays is zero-filled. Normals, texture coordinates
 * and facet normals are not merged. Works for any vertex count.
 * Requires: model, model->vertices. Unchecked: every vertexidx lies in
 * 0..vertexcount (as every model the readers make has it). */
void kelMergeVertices(KelModel* model, float epsilon);

/* ------------------------------------------------------------------------
 * Drawing (an OpenGL context must be current; no glBegin may be open)
 * ------------------------------------------------------------------------ */

/* Draws the model in immediate mode, group by group from the head of the
 * list, after the mode checks above. KEL_COLOR or KEL_VERTEX_COLORS enables
 * GL_COLOR_MATERIAL, otherwise KEL_MATERIAL disables it. KEL_MATERIAL sets
 * each group's material (glMaterial: ambient, diffuse, specular,
 * shininess) and KEL_COLOR its diffuse colour (glColor3fv) before the group;
 * with KEL_FACE_MATERIALS they come from each triangle's own material
 * instead, sent inside the group's glBegin only where the material differs
 * from the one sent last. Per corner it sends, as the mode asks, the normal
 * (KEL_SMOOTH; KEL_FLAT sends one per triangle first), the texture
 * coordinate, the vertex colour (KEL_VERTEX_COLORS) and the position. A
 * corner whose index is 0 sends element 0 of its array, which is zero.
 * Filled mode sends one glBegin(GL_TRIANGLES) per group; KEL_WIREFRAME one
 * GL_LINE_LOOP per triangle. With KEL_LINES_POINTS, after the groups, each
 * line is one GL_LINE_STRIP and each point set one GL_POINTS, in file order,
 * with the line's texture coordinates (KEL_TEXTURE), vertex colours
 * (KEL_VERTEX_COLORS) and their element's material or colour (KEL_MATERIAL,
 * KEL_COLOR, sent before its glBegin where it differs from the one sent
 * last); lines and points send no normal. Without KEL_LINES_POINTS nothing
 * of them is sent. KEL_POLYGONS changes nothing: polygons are drawn as
 * their triangles. Leaves the matrices and all other state to
 * the caller; what it sets (colour, material, normal, texture coordinate)
 * stays set. Requires: model, model->vertices. */
void kelDraw(const KelModel* model, uint32_t mode);

/* Records what kelDraw sends for this model and mode into a new display
 * list and returns its name. The caller owns the list. Warnings are printed
 * once, while compiling. Requires: model, model->vertices. */
uint32_t kelCompileList(const KelModel* model, uint32_t mode);

/* ------------------------------------------------------------------------
 * Writing
 * ------------------------------------------------------------------------ */

/* Writes the model to the OBJ file `filename` (replaced if it exists) and,
 * under KEL_MATERIAL when the model names a material library, all its
 * materials to an MTL file beside it, under the last path component of the
 * library's name. The mode chooses what is written: KEL_SMOOTH the normals,
 * KEL_FLAT the facet normals in their place, KEL_TEXTURE the texture
 * coordinates, KEL_VERTEX_COLORS each vertex's colour, KEL_MATERIAL the
 * materials (KEL_FACE_MATERIALS: each triangle's own), KEL_POLYGONS each
 * polygon as one face; objects, smoothing groups, lines and points are
 * always written. Mode problems are warnings (the mode checks above).
 * What is written reads back as it was through kelReadOBJ: the same
 * groups, objects and materials, and for every triangle, line and point
 * the same object, smoothing group, group and material (docs/writing.md
 * gives the text line by line).
 * Floats are written as "%f" writes them in the C locale, whatever the
 * process's locale.
 *
 * Both files are written whole or not at all (docs/saving.md tells how,
 * and the two faults of the disk that are exceptions): a failed save
 * leaves the files that were there as they were, and no temporary file. A
 * target that is no regular file (a device, a FIFO, /dev/stdout) is
 * written in place and gets no library beside it. On failure the process
 * ends with status 1 after one of these on standard error:
 *     kelWriteOBJ() failed: can't open file "name" to write.
 *     kelWriteMTL() failed: can't open file "name".
 *     kelWriteOBJ() failed: can't write file "name": cause.
 *     kelWriteMTL() failed: can't write file "name": cause.
 * A file cannot be opened when its folder is missing or may not be
 * written, or it is a folder or a file the caller may not write.
 * Requires: model. */
void kelWriteOBJ(const KelModel* model, const char* filename, uint32_t mode);

/* Writes like kelWriteOBJ, but never ends the process: returns KEL_OK, or
 * KEL_ERROR_OPEN (a file cannot be opened, as above) or KEL_ERROR_WRITE
 * (a write, flush, sync, close, link or rename failed), leaving what a
 * failed kelWriteOBJ leaves (docs/saving.md). Floats are written in the shortest form that
 * reads back to the same float, so that read -> save -> read gives the same
 * arrays bit for bit, or with options->decimals decimals. Messages go
 * through options->message (standard error without one): the mode
 * warnings as "kelSaveOBJ() warning: ..." and one failure as
 *     kelSaveOBJ() failed: can't open file "name" to write: cause.
 *     kelSaveOBJ() failed: can't write file "name": cause.
 * naming the OBJ file or the material library. When the progress
 * callback returns non-zero the save ends at once with
 * KEL_ERROR_CANCELLED and
 *     kelSaveOBJ() failed: name: cancelled.
 * naming the OBJ file; as after any failure, the files that were there are
 * as they were and no temporary file is left. Under KEL_MATERIAL, a
 * group, line or point set (and, with KEL_FACE_MATERIALS, a triangle)
 * whose material index passes the model's materials makes the save fail
 * before anything is written, with KEL_ERROR_INPUT and
 *     kelSaveOBJ() failed: name: triangle N has a material out of range.
 *     kelSaveOBJ() failed: name: group "NAME" has a material out of range.
 * ("line N", "point set N"; 0-based). `options` may be NULL.
 * Requires: model. */
KelResult kelSaveOBJ(const KelModel* model, const char* filename, uint32_t mode, const KelSaveOptions* options);

/* Options of kelSaveGLTF: message and user, progress, flags, then
 * simplifyratio and simplifyerror (the order above). All zero means the
 * defaults. */
typedef struct KelGLTFOptions {
    KelMessageCallback message;   /* NULL: messages go to standard error */
    void* user;                   /* passed to both callbacks */
    uint32_t flags;               /* KEL_GLTF_* bits */
    KelProgressCallback progress; /* called as kelSaveOBJ calls its own, on the
                                  * thread that called the save: once before
                                  * anything is written (once the model's
                                  * meshes and images are gathered), then
                                  * after about every MiB written, then once
                                  * when every file is complete and synced,
                                  * just before they take the old ones'
                                  * place. `done` counts the bytes written,
                                  * out of `total`, the bytes of all the
                                  * files of the save. It never falls, and is
                                  * `total` at the last call. A non-zero
                                  * return at any call, the last included,
                                  * cancels the save. NULL: none */
    float simplifyratio;          /* KEL_GLTF_SIMPLIFY: the share of each triangle
                                  * primitive's triangles to keep, above 0 and at
                                  * most 1 */
    float simplifyerror;          /* KEL_GLTF_SIMPLIFY: the largest change of the
                                  * surface allowed, as a share of the primitive's
                                  * size; 0 for KEL_GLTF_SIMPLIFY_ERROR */
} KelGLTFOptions;

enum {
    KEL_GLTF_ANY_FOLDER = 1, /* embed textures whose names lead outside the
                                  * model's folder ("/abs/t.png", "../t.png") */
    KEL_GLTF_OPTIMIZE = 2,   /* triangles in vertex cache, overdraw and vertex
                                  * fetch order (docs/gltf.md, "Options") */
    KEL_GLTF_QUANTIZE = 4,   /* KHR_mesh_quantization: integer positions,
                                  * normals, tangents and texture coordinates */
    KEL_GLTF_COMPRESS = 8,   /* EXT_meshopt_compression of the buffer views;
                                  * implies KEL_GLTF_QUANTIZE */
    KEL_GLTF_SIMPLIFY = 16   /* fewer triangles: simplifyratio, simplifyerror */
};

/* The target error of KEL_GLTF_SIMPLIFY where simplifyerror is 0: one
 * hundredth of the primitive's size. */
#define KEL_GLTF_SIMPLIFY_ERROR 0.01f

/* Writes the model as a glTF 2.0 asset. A `filename` that ends in ".glb"
 * (in any case) gets one binary file holding everything, textures
 * included; any other name the JSON text, with the buffer "NAME.bin" and
 * the images "NAME_0.png", "NAME_1.jpg", ... beside it (NAME made safe
 * for a URI). Objects (or, in a model without them, groups) become nodes
 * and meshes, each material its own primitive, lines and points their
 * own. The mode chooses the attributes and materials (KEL_SMOOTH NORMAL,
 * KEL_TEXTURE TEXCOORD_0, KEL_VERTEX_COLORS COLOR_0, KEL_MATERIAL or
 * KEL_COLOR the materials as metallic-roughness, their textures embedded)
 * after the mode checks, whose warnings say "kelSaveGLTF()". Without
 * options->flags the file is lossless and in the model's order; the
 * KEL_GLTF_* bits trade that for drawing speed and size. docs/gltf.md,
 * "Writing", gives every table, option and name. A texture that cannot be
 * embedded is left out with a warning listed there, and its material
 * keeps its colour. The files are written whole or not at all, the JSON
 * file last, as kelSaveOBJ writes its own (docs/saving.md).
 * Returns KEL_OK or, with one message through options->message (standard
 * error without one; docs/gltf.md says when each is given):
 *   KEL_ERROR_OPEN    kelSaveGLTF() failed: can't open file "NAME" to write: CAUSE.
 *   KEL_ERROR_WRITE   kelSaveGLTF() failed: can't write file "NAME": CAUSE.
 *   KEL_ERROR_INPUT   kelSaveGLTF() failed: FILE: the model has no vertex positions.
 *                     kelSaveGLTF() failed: FILE: the simplify ratio must be above 0 and at most 1, the error 0 or more.
 *                     kelSaveGLTF() failed: FILE: triangle N has an index out of range.
 *                     kelSaveGLTF() failed: FILE: triangle N has a material out of range.
 *                     kelSaveGLTF() failed: FILE: group "NAME" has a material out of range.
 *                     (or "line N", "point set N"; 0-based)
 *                     kelSaveGLTF() failed: FILE: vertex N is not a finite number.
 *                     kelSaveGLTF() failed: FILE: texture coordinate N is not a finite number.
 *   KEL_ERROR_CANCELLED kelSaveGLTF() failed: FILE: cancelled.
 *   KEL_ERROR_LIMIT   kelSaveGLTF() failed: FILE: more than 4294967295 bytes in one GLB file.
 *   KEL_ERROR_MEMORY  kelSaveGLTF() failed: FILE: out of memory.
 * Never ends the process. `options` may be NULL. Requires: model. */
KelResult kelSaveGLTF(const KelModel* model, const char* filename, uint32_t mode, const KelGLTFOptions* options);

/* ------------------------------------------------------------------------
 * Images
 * ------------------------------------------------------------------------ */

/* Reads a raw (P6) PPM image. Returns width * height * 3 bytes of RGB,
 * rows from the top, which the caller releases with free(), and stores the
 * size in *width and *height. Samples of more than one byte (a maximum
 * value above 255) are scaled to 8 bits. Returns NULL, with a message on
 * standard error that begins with the file name, when the file cannot be
 * opened, is not a raw PPM file, or is cut short; *width and *height are
 * then left alone. Requires: filename, width, height. */
unsigned char* kelReadPPM(const char* filename, int* width, int* height);

#ifdef __cplusplus
}
#endif

#endif /* KEL_H */
