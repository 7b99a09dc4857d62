// Cutting a face of more than three corners into triangles: the fan for a
// convex polygon, ear clipping in the polygon's plane for any other.
// Private to the library; the OBJ reader is its user.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelread {

// Polygons of more corners than this keep the fan without further look:
// ear clipping spends up to count * count point tests (a concave face of
// this size takes some tens of milliseconds), and a file must not be able
// to make reading slow by naming huge faces.
constexpr uint32_t TRIANGULATE_MAX_CORNERS = 4096;

// Cuts the polygon whose corners k = 0..count-1 stand at the positions
// vertices + 3 * corners[k] (a 1-based vector array, as the model's) into
// count - 2 triangles, each written to `triangles` as three corner numbers k
// (0-based into the polygon, in the polygon's winding). The caller makes
// sure every corners[k] names a vertex of the array.
//
// The polygon is seen in its best-fitting plane, the one across Newell's
// normal. A polygon that is convex there (every turn the same way or
// straight, turning once around; repeated corners are passed over), one
// that is degenerate (no area, or a coordinate that is NaN or infinite),
// and one of more than TRIANGULATE_MAX_CORNERS corners give exactly the fan
// (0, i, i + 1), i = 1..count-2, in that order, and the result is true.
// Any other polygon is cut by ear clipping and the result is false: each
// triangle turns the same way as the polygon, and for a simple polygon
// (also one whose outline runs to a hole and back along the same edge)
// the triangles cover it without overlap and without reaching outside.
// Self-intersecting input still gives count - 2 triangles of its corners.
//
// The caller gives the scratch memory, `scratch`, at least
// kelTriangulateScratchBytes(count) bytes aligned as malloc aligns them;
// kelTriangulate takes none of its own, so that it cannot fail. Requires
// count >= 3.
bool kelTriangulate(const float* vertices, const uint32_t* corners, uint32_t count, uint32_t (*triangles)[3],
                    void* scratch);

// The scratch bytes kelTriangulate needs for a polygon of `count` corners:
// none for a triangle or a polygon of more than TRIANGULATE_MAX_CORNERS
// corners, which keep the fan without a look, and otherwise room for the
// ring of corners that ear clipping cuts down. Always a multiple of
// alignof(std::max_align_t), so that more scratch can follow it in the
// same block.
size_t kelTriangulateScratchBytes(uint32_t count);

}  // namespace kelread
