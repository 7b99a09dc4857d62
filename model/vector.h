// The private scalar and vector operations that the geometry, normals,
// texture and merge code share. Each rounds exactly where the library's
// results depend on it: single precision unless a step says double.
#pragma once

#include <cmath>

// |f|: -f when f < 0, else f.
inline float kelAbs(float f)
{
    return f < 0 ? -f : f;
}

// The larger of a and b; on a tie, a.
inline float kelMax(float a, float b)
{
    return b > a ? b : a;
}

// n = u x v, each component in single precision.
inline void kelCross(const float* u, const float* v, float* n)
{
    n[0] = u[1] * v[2] - u[2] * v[1];
    n[1] = u[2] * v[0] - u[0] * v[2];
    n[2] = u[0] * v[1] - u[1] * v[0];
}

// Scales v to unit length. The length is taken in double precision and
// rounded to single before the division; a zero vector becomes NaN.
inline void kelNormalize(float* v)
{
    const double squares = (double)v[0] * v[0] + (double)v[1] * v[1] + (double)v[2] * v[2];
    const float length = (float)std::sqrt(squares);
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}

// u . v in single precision.
inline float kelDot(const float* u, const float* v)
{
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

// True when u and v differ by less than epsilon on each of x, y and z.
// An epsilon of 0 or less is never met, not even by equal vectors.
inline bool kelNearlyEqual(const float* u, const float* v, float epsilon)
{
    return kelAbs(u[0] - v[0]) < epsilon && kelAbs(u[1] - v[1]) < epsilon && kelAbs(u[2] - v[2]) < epsilon;
}
