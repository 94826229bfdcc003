#pragma once

// Meshes with strips of thin triangles, for the VGS tests.

#include "mesh/types.h"

#include <cmath>
#include <vector>

namespace vgs_shapes {

// A closed prism over a counter-clockwise polygon in the xy plane, from z = 0 to z = height, in
// `bands` equal bands. Ring k of vertices (k = 0 at the bottom) holds vertices k n .. k n + n - 1.
// Side i (from polygon point i to i + 1) of band k is split along its diagonal into faces
// 2 (k n + i) and 2 (k n + i) + 1, whose thin corners, for a tall narrow side, lie at the top of the
// diagonal and at its bottom. The caps are fans round their centres, after the sides.
inline IndexedMesh prism(const std::vector<Vec2f>& polygon, float height, int bands = 1)
{
    IndexedMesh m;
    const int n = int(polygon.size());
    for (int k = 0; k <= bands; ++k)
        for (const Vec2f& p : polygon)
            m.vertices.emplace_back(p.x(), p.y(), height * float(k) / float(bands));
    Vec2f centre = Vec2f::Zero();
    for (const Vec2f& p : polygon)
        centre += p / float(n);
    const int bottom = int(m.vertices.size());
    m.vertices.emplace_back(centre.x(), centre.y(), 0.0f);
    m.vertices.emplace_back(centre.x(), centre.y(), height);
    for (int k = 0; k < bands; ++k) {
        for (int i = 0; i < n; ++i) {
            const int a = k * n + i, b = k * n + (i + 1) % n;
            m.faces.emplace_back(a, b, b + n);
            m.faces.emplace_back(a, b + n, a + n);
        }
    }
    const int top = bands * n;
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        m.faces.emplace_back(bottom, j, i);
        m.faces.emplace_back(bottom + 1, top + i, top + j);
    }
    return m;
}

inline std::vector<Vec2f> regularPolygon(int sides, float radius)
{
    std::vector<Vec2f> points;
    for (int i = 0; i < sides; ++i) {
        const double a = 2 * M_PI * i / sides;
        points.emplace_back(float(radius * std::cos(a)), float(radius * std::sin(a)));
    }
    return points;
}

inline IndexedMesh cylinder(int sides, float radius, float height, int bands = 1)
{
    return prism(regularPolygon(sides, radius), height, bands);
}

// The first `used` of `sides` points of a regular polygon: an arc closed by one long chord.
inline std::vector<Vec2f> polygonArc(int sides, int used, float radius)
{
    std::vector<Vec2f> points = regularPolygon(sides, radius);
    points.resize(std::size_t(used));
    return points;
}

// Only the side faces of a prism over the open polyline: a surface with borders all round.
inline IndexedMesh openWall(const std::vector<Vec2f>& polyline, float height)
{
    IndexedMesh m;
    const int n = int(polyline.size());
    for (const Vec2f& p : polyline)
        m.vertices.emplace_back(p.x(), p.y(), 0.0f);
    for (const Vec2f& p : polyline)
        m.vertices.emplace_back(p.x(), p.y(), height);
    for (int i = 0; i + 1 < n; ++i) {
        m.faces.emplace_back(i, i + 1, n + i + 1);
        m.faces.emplace_back(i, n + i + 1, n + i);
    }
    return m;
}

// A flat strip of 2 * cells thin triangles in the xy plane, cells of width `width` and height `height`.
inline IndexedMesh flatStrip(int cells, float width, float height)
{
    std::vector<Vec2f> line;
    for (int i = 0; i <= cells; ++i)
        line.emplace_back(float(i) * width, 0.0f);
    IndexedMesh wall = openWall(line, height);
    for (Vec3f& v : wall.vertices)
        v = Vec3f(v.x(), v.z(), 0.0f);
    return wall;
}

// A unit sphere of `slices` meridians and `rings` latitude bands; the faces at the poles have a
// corner of 360 / slices degrees there. Vertex 0 is the north pole, the last one the south pole.
inline IndexedMesh uvSphere(int slices, int rings)
{
    IndexedMesh m;
    m.vertices.emplace_back(0.0f, 0.0f, 1.0f);
    for (int k = 1; k < rings; ++k) {
        const double polar = M_PI * k / rings;
        for (int i = 0; i < slices; ++i) {
            const double azimuth = 2 * M_PI * i / slices;
            m.vertices.emplace_back(float(std::sin(polar) * std::cos(azimuth)),
                                    float(std::sin(polar) * std::sin(azimuth)), float(std::cos(polar)));
        }
    }
    const int south = int(m.vertices.size());
    m.vertices.emplace_back(0.0f, 0.0f, -1.0f);
    const auto ring = [slices](int k, int i) { return 1 + (k - 1) * slices + (i % slices); };
    for (int i = 0; i < slices; ++i)
        m.faces.emplace_back(0, ring(1, i), ring(1, i + 1));
    for (int k = 1; k + 1 < rings; ++k) {
        for (int i = 0; i < slices; ++i) {
            m.faces.emplace_back(ring(k, i), ring(k + 1, i), ring(k + 1, i + 1));
            m.faces.emplace_back(ring(k, i), ring(k + 1, i + 1), ring(k, i + 1));
        }
    }
    for (int i = 0; i < slices; ++i)
        m.faces.emplace_back(south, ring(rings - 1, i + 1), ring(rings - 1, i));
    return m;
}

}  // namespace vgs_shapes
