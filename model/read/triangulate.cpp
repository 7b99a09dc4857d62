// kelTriangulate: the fan for convex faces, ear clipping in the face's
// best-fitting plane for the others.
#include "triangulate.h"

#include "internal.h"

#include <cmath>
#include <cstddef>

namespace {

// A turn whose sine is at most this counts as straight. Coordinates read
// from text carry about a millionth of noise, so corners that were meant to
// lie on a line may bend a little either way; a dent that shallow lets the
// fan stray outside by no more than that fraction of an edge.
constexpr double STRAIGHT_SINE = 1.0 / (1 << 20);

// A polygon whose area is at most this fraction of its squared perimeter
// (measured along the axes) has none: its corners are collinear up to
// rounding.
constexpr double DEGENERATE_AREA = 1e-12;

// The point tests ear clipping may spend, as a multiple of count * count.
// Simple polygons (stars, combs, spirals) need about a quarter; when
// self-intersecting input uses them up, the corners left become a fan.
constexpr uint64_t POINT_TESTS_PER_SQUARED_CORNER = 1;

constexpr double PI = 3.14159265358979323846;

// A point of the polygon in its plane.
struct Point {
    double x, y;
};

// The plane of the polygon: a corner on it and two orthonormal axes that,
// with Newell's normal, form a right-handed frame, so that the polygon runs
// counterclockwise seen along those axes.
struct Plane {
    double origin[3];
    double u[3], v[3];
};

// The corners of a polygon, positions in the model's vector array.
struct Polygon {
    const float* vertices;
    const uint32_t* corners;
    uint32_t count;

    const float* at(uint32_t k) const { return vertices + 3 * (size_t)corners[k]; }
};

double cross(Point a, Point b, Point c)
{
    return (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
}

bool samePlace(Point a, Point b)
{
    return a.x == b.x && a.y == b.y;
}

// Newell's normal and the plane across it; false when the polygon has no
// area or a coordinate that is not finite.
bool fitPlane(const Polygon& polygon, Plane* plane)
{
    const float* first = polygon.at(0);
    double n[3] = {0, 0, 0};
    double perimeter = 0;
    for (uint32_t k = 0; k < polygon.count; k++) {
        const float* p = polygon.at(k);
        const float* q = polygon.at(k + 1 < polygon.count ? k + 1 : 0);
        double a[3], b[3];
        for (int i = 0; i < 3; i++) {
            a[i] = (double)p[i] - first[i];
            b[i] = (double)q[i] - first[i];
        }
        n[0] += (a[1] - b[1]) * (a[2] + b[2]);
        n[1] += (a[2] - b[2]) * (a[0] + b[0]);
        n[2] += (a[0] - b[0]) * (a[1] + b[1]);
        perimeter += std::fabs(b[0] - a[0]) + std::fabs(b[1] - a[1]) + std::fabs(b[2] - a[2]);
    }
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Twice the area is the length; a NaN or infinity fails both tests.
    if (!std::isfinite(perimeter) || !std::isfinite(length) || !(length > DEGENERATE_AREA * 2 * perimeter * perimeter))
        return false;
    for (int i = 0; i < 3; i++) {
        n[i] /= length;
        plane->origin[i] = first[i];
    }
    // u lies across the normal and the axis the normal leans on least; for a
    // normal along an axis both come out exact.
    const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    const int least = ax <= ay && ax <= az ? 0 : ay <= az ? 1 : 2;
    double e[3] = {0, 0, 0};
    e[least] = 1;
    double* u = plane->u;
    double* v = plane->v;
    u[0] = e[1] * n[2] - e[2] * n[1];
    u[1] = e[2] * n[0] - e[0] * n[2];
    u[2] = e[0] * n[1] - e[1] * n[0];
    const double ulength = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (int i = 0; i < 3; i++)
        u[i] /= ulength;
    v[0] = n[1] * u[2] - n[2] * u[1];
    v[1] = n[2] * u[0] - n[0] * u[2];
    v[2] = n[0] * u[1] - n[1] * u[0];
    return true;
}

Point project(const Plane& plane, const float* p)
{
    const double d[3] = {p[0] - plane.origin[0], p[1] - plane.origin[1], p[2] - plane.origin[2]};
    return {d[0] * plane.u[0] + d[1] * plane.u[1] + d[2] * plane.u[2],
            d[0] * plane.v[0] + d[1] * plane.v[1] + d[2] * plane.v[2]};
}

// True when the polygon is convex in the plane: no turn against the others,
// no turn back along the same line, and once around in all. Edges of no
// length (repeated corners) are passed over. Each turn is less than half a
// round, so four corners turning one way cannot go round twice; only longer
// outlines have their turns added up.
bool isConvex(const Polygon& polygon, const Plane& plane)
{
    const uint32_t n = polygon.count;
    // The last edge of some length leads into the first corner's turn.
    double ex = 0, ey = 0;
    for (uint32_t k = n; k > 0 && ex == 0 && ey == 0; k--) {
        const Point from = project(plane, polygon.at(k - 1));
        const Point to = project(plane, polygon.at(k < n ? k : 0));
        ex = to.x - from.x;
        ey = to.y - from.y;
    }
    if (ex == 0 && ey == 0)
        return true;
    bool left = false, right = false;
    double turning = 0;
    Point p = project(plane, polygon.at(0));
    for (uint32_t k = 0; k < n; k++) {
        const Point q = project(plane, polygon.at(k + 1 < n ? k + 1 : 0));
        const double fx = q.x - p.x, fy = q.y - p.y;
        p = q;
        if (fx == 0 && fy == 0)
            continue;
        const double sine = ex * fy - ey * fx;
        const double cosine = ex * fx + ey * fy;
        const double squares = (ex * ex + ey * ey) * (fx * fx + fy * fy);
        if (sine * sine <= STRAIGHT_SINE * STRAIGHT_SINE * squares) {
            if (cosine < 0)
                return false;
        } else {
            (sine > 0 ? left : right) = true;
            if (n > 4)
                turning += std::atan2(sine, cosine);
        }
        ex = fx;
        ey = fy;
    }
    return !(left && right) && std::fabs(turning) < 3 * PI;
}

void writeFan(uint32_t count, uint32_t (*triangles)[3])
{
    for (uint32_t i = 1; i + 1 < count; i++) {
        triangles[i - 1][0] = 0;
        triangles[i - 1][1] = i;
        triangles[i - 1][2] = i + 1;
    }
}

// A corner still on the ring while the polygon is clipped. Corners that do
// not turn left (reflex, straight or repeated) are also on a second list:
// only they can lie inside an ear.
struct Corner {
    Point p;
    uint32_t prev, next;            // neighbours on the ring
    uint32_t blockprev, blocknext;  // neighbours on the list of non-convex corners
    bool blocking;
};

// The ring of corners and the list of those that may block an ear, in the
// caller's scratch memory.
class Ring {
public:
    Ring(const Polygon& polygon, const Plane& plane, void* scratch)
        : corners_(static_cast<Corner*>(scratch)), size_(polygon.count)
    {
        double area = 0;
        for (uint32_t k = 0; k < size_; k++) {
            corners_[k].p = project(plane, polygon.at(k));
            corners_[k].prev = k == 0 ? size_ - 1 : k - 1;
            corners_[k].next = k + 1 == size_ ? 0 : k + 1;
            corners_[k].blocking = false;
        }
        for (uint32_t k = 0; k < size_; k++) {
            const Point a = corners_[k].p, b = corners_[corners_[k].next].p;
            area += a.x * b.y - a.y * b.x;
        }
        // Clipping works counterclockwise; a clockwise outline is mirrored,
        // which leaves the order of the corners and so the winding as it is.
        if (area < 0)
            for (uint32_t k = 0; k < size_; k++)
                corners_[k].p.y = -corners_[k].p.y;
        for (uint32_t k = 0; k < size_; k++)
            classify(k);
    }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    uint32_t size() const { return size_; }
    uint32_t next(uint32_t k) const { return corners_[k].next; }
    uint32_t prev(uint32_t k) const { return corners_[k].prev; }

    // How far corner k turns left: twice the signed area of its triangle.
    double turn(uint32_t k) const
    {
        const Corner& c = corners_[k];
        return cross(corners_[c.prev].p, c.p, corners_[c.next].p);
    }

    // Whether a non-convex corner lies in or on corner k's triangle; each
    // corner looked at costs one of the point tests in *budget.
    bool blocked(uint32_t k, uint64_t* budget) const
    {
        const Corner& b = corners_[k];
        const Point pa = corners_[b.prev].p, pb = b.p, pc = corners_[b.next].p;
        for (uint32_t r = head_; r != NONE; r = corners_[r].blocknext) {
            if (*budget == 0)
                return true;
            --*budget;
            const Point p = corners_[r].p;
            if (r == b.prev || r == b.next || r == k || samePlace(p, pa) || samePlace(p, pb) || samePlace(p, pc))
                continue;
            if (cross(pa, pb, p) >= 0 && cross(pb, pc, p) >= 0 && cross(pc, pa, p) >= 0)
                return true;
        }
        return false;
    }

    // Takes corner k off the ring; its neighbours are looked at anew.
    void remove(uint32_t k)
    {
        Corner& c = corners_[k];
        corners_[c.prev].next = c.next;
        corners_[c.next].prev = c.prev;
        if (c.blocking)
            unblock(k);
        size_--;
        classify(c.prev);
        classify(c.next);
    }

private:
    static constexpr uint32_t NONE = UINT32_MAX;

    void classify(uint32_t k)
    {
        const bool blocking = !(turn(k) > 0);
        if (blocking && !corners_[k].blocking) {
            corners_[k].blocking = true;
            corners_[k].blockprev = NONE;
            corners_[k].blocknext = head_;
            if (head_ != NONE)
                corners_[head_].blockprev = k;
            head_ = k;
        } else if (!blocking && corners_[k].blocking) {
            unblock(k);
        }
    }

    void unblock(uint32_t k)
    {
        Corner& c = corners_[k];
        if (c.blockprev != NONE)
            corners_[c.blockprev].blocknext = c.blocknext;
        else
            head_ = c.blocknext;
        if (c.blocknext != NONE)
            corners_[c.blocknext].blockprev = c.blockprev;
        c.blocking = false;
    }

    Corner* corners_;
    uint32_t size_;
    uint32_t head_ = NONE;
};

// The corner that turns left the most: the cut of last resort when no
// corner is an ear.
uint32_t sharpestCorner(const Ring& ring, uint32_t start)
{
    uint32_t best = start;
    double most = ring.turn(start);
    for (uint32_t k = ring.next(start); k != start; k = ring.next(k)) {
        const double t = ring.turn(k);
        if (t > most) {
            most = t;
            best = k;
        }
    }
    return best;
}

// Clips ears off the ring until three corners are left. A corner that
// does not turn at all goes at once: cutting it off changes no area. When
// a whole round finds no ear, the sharpest corner goes; when the point
// tests run out, what is left becomes a fan.
void clipEars(Ring& ring, uint32_t count, uint32_t (*triangles)[3])
{
    uint64_t budget = POINT_TESTS_PER_SQUARED_CORNER * count * count;
    uint32_t written = 0;
    uint32_t k = 0;
    uint32_t misses = 0;
    while (ring.size() > 3) {
        if (budget == 0) {
            for (uint32_t a = ring.next(k); ring.next(a) != k; a = ring.next(a)) {
                triangles[written][0] = k;
                triangles[written][1] = a;
                triangles[written][2] = ring.next(a);
                written++;
            }
            return;
        }
        const double turn = ring.turn(k);
        bool ear = turn == 0 || (turn > 0 && !ring.blocked(k, &budget));
        if (!ear && ++misses >= ring.size()) {
            k = sharpestCorner(ring, k);
            ear = true;
        }
        if (!ear) {
            k = ring.next(k);
            continue;
        }
        const uint32_t prev = ring.prev(k);
        triangles[written][0] = prev;
        triangles[written][1] = k;
        triangles[written][2] = ring.next(k);
        written++;
        ring.remove(k);
        misses = 0;
        k = prev;
    }
    triangles[written][0] = ring.prev(k);
    triangles[written][1] = k;
    triangles[written][2] = ring.next(k);
}

}  // namespace

bool kelread::kelTriangulate(const float* vertices, const uint32_t* corners, uint32_t count, uint32_t (*triangles)[3],
                             void* scratch)
{
    KEL_ASSERT(count >= 3);
    const Polygon polygon{vertices, corners, count};
    Plane plane;
    if (count == 3 || count > TRIANGULATE_MAX_CORNERS || !fitPlane(polygon, &plane) || isConvex(polygon, plane)) {
        writeFan(count, triangles);
        return true;
    }
    KEL_ASSERT(scratch);
    Ring ring(polygon, plane, scratch);
    clipEars(ring, count, triangles);
    return false;
}

size_t kelread::kelTriangulateScratchBytes(uint32_t count)
{
    if (count == 3 || count > TRIANGULATE_MAX_CORNERS)
        return 0;
    constexpr size_t ALIGN = alignof(std::max_align_t);
    return (size_t(count) * sizeof(Corner) + ALIGN - 1) / ALIGN * ALIGN;
}
