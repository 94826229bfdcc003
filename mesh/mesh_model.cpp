/*
 * Keeps a mesh together with figures derived from it: bounds, signed volume, connected parts and
 * open edges. Construction computes them all; later edits update only what they can change, so a
 * turn refreshes the bounds and a flip negates the volume. The free functions at the end work on a
 * plain mesh and supply the normals and the volume.
 */
#include "mesh/mesh_model.h"

#include "mesh/face_neighbors.h"

#include <cmath>

// The statistics are computed from this object's own arrays, after the move; clearing the source
// leaves the caller an empty mesh.
MeshModel::MeshModel(IndexedMesh&& mesh, const RepairCounts& counts)
    : IndexedMesh(std::move(mesh)), repairs(counts)
{
    mesh.faces.clear();
    mesh.vertices.clear();
    computeStats(stats);
}

MeshModel::MeshModel(const IndexedMesh& mesh) : IndexedMesh(mesh)
{
    computeStats(stats);
}

void MeshModel::computeStats(MeshStats& out) const
{
    out.facetCount = std::uint32_t(faces.size());
    out.volume = its_signed_volume(*this);
    refreshBounds(out);

    // Parts are counted by flood fill over shared edges, so faces that touch only at a vertex
    // belong to different parts. Marking a face when it is pushed, not when it is popped, keeps it
    // from entering the stack twice.
    const FaceNeighborTable table = its_find_neighbors(*this);
    std::vector<char> visited(faces.size(), 0);
    std::vector<std::size_t> stack;
    std::int32_t parts = 0;
    for (std::size_t cursor = 0; cursor < faces.size(); ++cursor) {
        if (visited[cursor])
            continue;
        ++parts;
        visited[cursor] = 1;
        stack.push_back(cursor);
        while (!stack.empty()) {
            const std::size_t f = stack.back();
            stack.pop_back();
            for (int j = 0; j < 3; ++j) {
                const int n = table[f][j];
                if (n >= 0 && !visited[std::size_t(n)]) {
                    visited[std::size_t(n)] = 1;
                    stack.push_back(std::size_t(n));
                }
            }
        }
    }
    out.numberOfParts = parts;

    // Counts face sides without a neighbour: a lone triangle gives 3. An edge that two faces
    // traverse in the same direction is open on both.
    std::int32_t open = 0;
    for (const Vec3i& entry : table)
        for (int j = 0; j < 3; ++j)
            open += entry[j] < 0;
    out.openEdges = open;
}

void MeshModel::refreshBounds(MeshStats& out) const
{
    if (vertices.empty()) {
        out.max = out.min = out.size = {0, 0, 0};
        return;
    }
    // Starting from a real vertex rather than zero keeps the origin out of the box of a mesh that
    // lies away from it.
    for (int k = 0; k < 3; ++k)
        out.min[k] = out.max[k] = vertices.front()[k];
    for (const Vec3f& v : vertices)
        for (int k = 0; k < 3; ++k) {
            out.min[k] = std::min(out.min[k], v[k]);
            out.max[k] = std::max(out.max[k], v[k]);
        }
    for (int k = 0; k < 3; ++k)
        out.size[k] = out.max[k] - out.min[k];
}

// A stored -1 stands for "not computed". A mesh whose volume really is -1 is merely computed again
// on each call.
float MeshModel::volume()
{
    if (stats.volume == -1.0f)
        stats.volume = its_signed_volume(*this);
    return stats.volume;
}

// Swapping two corners reverses the winding. With all faces flipped, neighbours still traverse
// their shared edge in opposite directions, so parts and open edges stay valid.
void MeshModel::flipFaces()
{
    for (Vec3i& face : faces)
        std::swap(face[1], face[2]);
    stats.volume = -stats.volume;
}

void MeshModel::rotate(float radians, const Axis& axis)
{
    if (radians == 0.0f)
        return;
    // Going through degrees lets a float quarter turn become exactly 90, whose cosine in double is
    // about 6e-17 instead of about 4e-8.
    const float degrees = radians * 180.0f / 3.1415927f;
    switch (axis) {
    case X: rotate_about_x(degrees); break;
    case Y: rotate_about_y(degrees); break;
    case Z: rotate_about_z(degrees); break;
    default: return;
    }
    refreshBounds(stats);
}

namespace {

// Rotates coordinates (p, q) of every vertex in their plane by the given angle, in double precision.
void rotateInPlane(std::vector<Vec3f>& vertices, int p, int q, float degrees)
{
    const double a = double(degrees) / 180.0 * 3.141592653589793;
    const double c = std::cos(a);
    const double s = std::sin(a);
    for (Vec3f& v : vertices) {
        // Both old coordinates are saved first, since the second formula still needs the one the
        // first overwrites.
        const double vp = v[p];
        const double vq = v[q];
        v[p] = float(vp * c - vq * s);
        v[q] = float(vp * s + vq * c);
    }
}

}  // namespace

void MeshModel::rotate_about_x(float degrees) { rotateInPlane(vertices, 1, 2, degrees); }
// The order z, x makes a positive angle turn z towards x, matching the right-handed sense of the
// other two axes.
void MeshModel::rotate_about_y(float degrees) { rotateInPlane(vertices, 2, 0, degrees); }
void MeshModel::rotate_about_z(float degrees) { rotateInPlane(vertices, 0, 1, degrees); }

void MeshModel::assign(const IndexedMesh& mesh)
{
    *this = MeshModel(mesh);
}

Vec3f its_face_unit_normal(const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    // A face without area keeps a zero normal, as the length test avoids dividing by zero.
    Vec3f n = (b - a).cross(c - b);
    // Normalised twice on purpose: the second pass evens out the rounding of the first.
    for (int pass = 0; pass < 2; ++pass) {
        const float length2 = n.squaredNorm();
        if (length2 > 0)
            n /= std::sqrt(length2);
    }
    return n;
}

std::vector<Vec3f> its_face_unit_normals(const IndexedMesh& mesh)
{
    std::vector<Vec3f> normals;
    normals.reserve(mesh.faces.size());
    for (const Vec3i& f : mesh.faces)
        normals.push_back(its_face_unit_normal(mesh.vertices[std::size_t(f[0])], mesh.vertices[std::size_t(f[1])],
                                               mesh.vertices[std::size_t(f[2])]));
    return normals;
}

// Sums signed tetrahedra from the first vertex to each face, positive where the normal points away
// from it. With that vertex at the origin, the face (1,0,0), (0,1,0), (0,0,1) has area 0.866 and
// distance 0.577, adding 1/6. For an open mesh the result depends on which vertex comes first.
float its_signed_volume(const IndexedMesh& mesh)
{
    if (mesh.faces.empty() || mesh.vertices.empty())
        return 0;
    const Vec3f p = mesh.vertices.front();
    float sum = 0;
    for (const Vec3i& f : mesh.faces) {
        const Vec3f& a = mesh.vertices[std::size_t(f[0])];
        const Vec3f& b = mesh.vertices[std::size_t(f[1])];
        const Vec3f& c = mesh.vertices[std::size_t(f[2])];
        Vec3f n = (b - a).cross(c - a);
        const float length2 = n.squaredNorm();
        const float length = std::sqrt(length2);
        if (length2 > 0)
            n /= length;
        const float area = float(double(length) * 0.5);
        const Vec3f d = a - p;
        const float dot = d[2] * n[2] + d[1] * n[1] + d[0] * n[0];
        sum += dot * area / 3.0f;
    }
    return sum;
}
