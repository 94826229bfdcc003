#pragma once

// Small closed meshes built in code, wound counter-clockwise seen from outside.

#include "mesh/types.h"

#include <cmath>
#include <vector>

namespace shapes {

// Axis-aligned cube of edge length `edge` with one corner at the origin: 8 vertices, 12 faces.
inline IndexedMesh cube(float edge = 2.0f)
{
    IndexedMesh m;
    for (int i = 0; i < 8; ++i)
        m.vertices.push_back(Vec3f(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)) * edge);
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        m.faces.push_back(Vec3i(q[0], q[1], q[2]));
        m.faces.push_back(Vec3i(q[0], q[2], q[3]));
    }
    return m;
}

inline IndexedMesh tetrahedron()
{
    IndexedMesh m;
    m.vertices = {Vec3f(1, 1, 1), Vec3f(1, -1, -1), Vec3f(-1, 1, -1), Vec3f(-1, -1, 1)};
    m.faces = {Vec3i(0, 1, 2), Vec3i(0, 3, 1), Vec3i(0, 2, 3), Vec3i(1, 3, 2)};
    return m;
}

inline IndexedMesh octahedron()
{
    IndexedMesh m;
    m.vertices = {Vec3f(1, 0, 0), Vec3f(-1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, -1, 0), Vec3f(0, 0, 1), Vec3f(0, 0, -1)};
    m.faces = {Vec3i(0, 2, 4), Vec3i(2, 1, 4), Vec3i(1, 3, 4), Vec3i(3, 0, 4),
               Vec3i(2, 0, 5), Vec3i(1, 2, 5), Vec3i(3, 1, 5), Vec3i(0, 3, 5)};
    return m;
}

inline IndexedMesh icosahedron()
{
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    IndexedMesh m;
    m.vertices = {Vec3f(-1, t, 0), Vec3f(1, t, 0), Vec3f(-1, -t, 0), Vec3f(1, -t, 0),
                  Vec3f(0, -1, t), Vec3f(0, 1, t), Vec3f(0, -1, -t), Vec3f(0, 1, -t),
                  Vec3f(t, 0, -1), Vec3f(t, 0, 1), Vec3f(-t, 0, -1), Vec3f(-t, 0, 1)};
    m.faces = {Vec3i(0, 11, 5), Vec3i(0, 5, 1),  Vec3i(0, 1, 7),   Vec3i(0, 7, 10), Vec3i(0, 10, 11),
               Vec3i(1, 5, 9),  Vec3i(5, 11, 4), Vec3i(11, 10, 2), Vec3i(10, 7, 6), Vec3i(7, 1, 8),
               Vec3i(3, 9, 4),  Vec3i(3, 4, 2),  Vec3i(3, 2, 6),   Vec3i(3, 6, 8),  Vec3i(3, 8, 9),
               Vec3i(4, 9, 5),  Vec3i(2, 4, 11), Vec3i(6, 2, 10),  Vec3i(8, 6, 7),  Vec3i(9, 8, 1)};
    return m;
}

// A closed torus of n x m quads, each split in two: 2 n m faces, every edge shared by two faces.
inline IndexedMesh torus(int n, int m)
{
    IndexedMesh mesh;
    mesh.vertices.reserve(std::size_t(n) * std::size_t(m));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            const float u = 6.2831853f * float(i) / float(n);
            const float v = 6.2831853f * float(j) / float(m);
            const float r = 3.0f + std::cos(v);
            mesh.vertices.push_back(Vec3f(r * std::cos(u), r * std::sin(u), std::sin(v)));
        }
    auto id = [&](int i, int j) { return ((i % n) * m) + (j % m); };
    mesh.faces.reserve(2 * std::size_t(n) * std::size_t(m));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            mesh.faces.push_back(Vec3i(id(i, j), id(i + 1, j), id(i + 1, j + 1)));
            mesh.faces.push_back(Vec3i(id(i, j), id(i + 1, j + 1), id(i, j + 1)));
        }
    return mesh;
}

// The mesh with every vertex index shifted by `offset` appended to `into`.
inline void append(IndexedMesh& into, const IndexedMesh& part, const Vec3f& shift = Vec3f::Zero())
{
    const int offset = int(into.vertices.size());
    for (const Vec3f& v : part.vertices)
        into.vertices.push_back(v + shift);
    for (const Vec3i& f : part.faces)
        into.faces.push_back(f + Vec3i(offset, offset, offset));
}

// Meshes the subdivision core does not expect, for tests that show it stays safe on them.

// An open disc: `sectors` triangles round the centre vertex 0 in the z = 0 plane, normals +z.
inline IndexedMesh disc(int sectors = 6)
{
    IndexedMesh m;
    m.vertices.push_back(Vec3f::Zero());
    for (int i = 0; i < sectors; ++i) {
        const float a = float(i) * 6.2831853f / float(sectors);
        m.vertices.push_back(Vec3f(std::cos(a), std::sin(a), 0));
        m.faces.push_back(Vec3i(0, 1 + i, 1 + (i + 1) % sectors));
    }
    return m;
}

// The mesh with face `f` removed: a closed mesh becomes open along that face's edges.
inline IndexedMesh withoutFace(IndexedMesh m, int f)
{
    m.faces.erase(m.faces.begin() + f);
    return m;
}

// The edge 0 -> 1 shared by three faces: a tetrahedron with a fin on one of its edges.
inline IndexedMesh finnedTetrahedron()
{
    IndexedMesh m = tetrahedron();
    m.vertices.push_back(Vec3f(2, 2, 0));
    m.faces.push_back(Vec3i(1, 0, 4));
    return m;
}

// Two tetrahedra sharing vertex 0 only: edge-manifold, but the fan of vertex 0 has two parts.
inline IndexedMesh bowtie()
{
    IndexedMesh m = tetrahedron();
    // The second is the first mirrored through vertex 0, with its faces turned to face outwards again.
    const int map[4] = {0, 4, 5, 6};
    for (int i = 1; i < 4; ++i)
        m.vertices.push_back(Vec3f(2, 2, 2) - m.vertices[std::size_t(i)]);
    for (int i = 0; i < 4; ++i) {
        const Vec3i f = m.faces[std::size_t(i)];
        m.faces.push_back(Vec3i(map[f[0]], map[f[2]], map[f[1]]));
    }
    return m;
}

// Two faces on the same three vertices, wound opposite ways: closed and edge-manifold, but the fan
// of every vertex has only these two faces.
inline IndexedMesh pillow()
{
    IndexedMesh m;
    m.vertices = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)};
    m.faces = {Vec3i(0, 1, 2), Vec3i(0, 2, 1)};
    return m;
}

// n corners on the unit circle in the plane z = 0, counter-clockwise seen from +z, the first at (1, 0, 0).
inline std::vector<Vec3f> regularPolygon(int n)
{
    std::vector<Vec3f> corners;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * 3.141592653589793 * i / n;
        corners.push_back(Vec3f(float(std::cos(a)), float(std::sin(a)), 0.0f));
    }
    return corners;
}

// The 8 points on the border of the square [-1, 1]^2 at z = 0 with integer coordinates, counter-clockwise
// from (1, 0, 0): a rim whose opposite corners lie exactly in line through the origin.
inline std::vector<Vec3f> squareRim()
{
    return {Vec3f(1, 0, 0),  Vec3f(1, 1, 0),   Vec3f(0, 1, 0),  Vec3f(-1, 1, 0),
            Vec3f(-1, 0, 0), Vec3f(-1, -1, 0), Vec3f(0, -1, 0), Vec3f(1, -1, 0)};
}

// A pyramid over a flat base fanned from a centre: vertex 0 is the centre (the origin), 1 .. n the
// rim (in the plane z = 0, counter-clockwise seen from +z), n + 1 the apex (0, 0, height). Faces
// 0 .. n - 1 are the base, face i between rim corners i and i + 1; faces n .. 2n - 1 the sides.
inline IndexedMesh pyramid(const std::vector<Vec3f>& rim, float height)
{
    const int n = int(rim.size());
    IndexedMesh m;
    m.vertices.push_back(Vec3f::Zero());
    m.vertices.insert(m.vertices.end(), rim.begin(), rim.end());
    m.vertices.push_back(Vec3f(0, 0, height));
    const auto corner = [n](int i) { return 1 + (i % n); };
    for (int i = 0; i < n; ++i)
        m.faces.push_back(Vec3i(0, corner(i + 1), corner(i)));
    for (int i = 0; i < n; ++i)
        m.faces.push_back(Vec3i(corner(i), corner(i + 1), n + 1));
    return m;
}

// Two cones of `sectors` sides whose tips are one vertex, sectors + 1 at (0, 0, 1), and whose bases
// lie at z = 0 and z = 2: edge-manifold, but the faces at the tip form two fans.
inline IndexedMesh touchingCones(int sectors = 8)
{
    IndexedMesh m = pyramid(regularPolygon(sectors), 1.0f);
    const int tip = sectors + 1;
    const int offset = int(m.vertices.size());
    const auto mirrored = [&](int v) { return v == tip ? tip : offset + v; };
    for (int v = 0; v <= sectors; ++v) {
        const Vec3f p = m.vertices[std::size_t(v)];
        m.vertices.push_back(Vec3f(p.x(), p.y(), 2.0f - p.z()));
    }
    const std::size_t faces = m.faces.size();
    for (std::size_t f = 0; f < faces; ++f) {
        const Vec3i face = m.faces[f];
        m.faces.push_back(Vec3i(mirrored(face[0]), mirrored(face[2]), mirrored(face[1])));
    }
    return m;
}

// A prism over the regular n-gon: bottom ring 0 .. n - 1 at z = 0, top ring n .. 2n - 1 at z = height,
// caps fanned from their centres 2n (bottom) and 2n + 1 (top).
inline IndexedMesh prism(int n, float height)
{
    IndexedMesh m;
    const std::vector<Vec3f> ring = regularPolygon(n);
    for (const Vec3f& p : ring)
        m.vertices.push_back(p);
    for (const Vec3f& p : ring)
        m.vertices.push_back(p + Vec3f(0, 0, height));
    m.vertices.push_back(Vec3f::Zero());
    m.vertices.push_back(Vec3f(0, 0, height));
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        m.faces.push_back(Vec3i(i, j, n + j));
        m.faces.push_back(Vec3i(i, n + j, n + i));
        m.faces.push_back(Vec3i(2 * n, j, i));
        m.faces.push_back(Vec3i(2 * n + 1, n + i, n + j));
    }
    return m;
}

}  // namespace shapes
