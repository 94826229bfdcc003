/*
 * Writes an indexed mesh as ASCII STL, with normals derived from the winding of each face. Both
 * checks run over the whole mesh before the file is touched, so a refused mesh leaves the path as
 * it was. The text then passes facet by facet through a TextBlockWriter, whose block is emptied
 * only at its endLine calls.
 */
#include "mesh/file_replace.h"
#include "mesh/log.h"
#include "mesh/stl_file.h"
#include "mesh/text_block_writer.h"

#include <cmath>

namespace {

bool facesInRange(const std::vector<Vec3i>& faces, std::size_t vertexCount)
{
    for (const Vec3i& f : faces)
        for (int c = 0; c < 3; ++c)
            if (f[c] < 0 || std::size_t(f[c]) >= vertexCount)
                return false;
    return true;
}

// Indexes the vertices without a test, so facesInRange must have passed first. Vertices that no
// face uses are not examined.
bool cornersFinite(const std::vector<Vec3i>& faces, const std::vector<Vec3f>& vertices)
{
    for (const Vec3i& f : faces)
        for (int c = 0; c < 3; ++c)
            if (!vertices[std::size_t(f[c])].allFinite())
                return false;
    return true;
}

// Corners far apart can overflow the single-precision cross product (or its squared length)
// although each is finite;
// the direction is then taken in double precision, so that no file gets an infinite normal.
Vec3f facetNormal(const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    // The edges a to b and b to c give the same cross product as two edges from a.
    Vec3f n = (b - a).cross(c - b);
    const float squared = n.squaredNorm();
    // Two perpendicular edges of length 1e10 give a cross product of 1e20, whose square, 1e40, is
    // beyond float and leads to the double branch.
    if (std::isfinite(squared)) {
        // A face without area keeps its zero vector instead of being divided by zero.
        if (squared > 0)
            n /= n.norm();
        return n;
    }
    const Vec3d ad = a.cast<double>();
    const Vec3d bd = b.cast<double>();
    Vec3d wide = (bd - ad).cross(c.cast<double>() - bd);
    if (wide.squaredNorm() > 0)
        wide /= wide.norm();
    return wide.cast<float>();
}

void writeTriple(TextBlockWriter& out, std::string_view keyword, const Vec3f& v)
{
    out.text(keyword);
    for (int k = 0; k < 3; ++k) {
        out.character(' ');
        // Eight decimals make nine significant digits, enough to read each float back exactly:
        // 0.1f becomes 1.00000001E-01. A number without a minus sign gets a second space.
        out.scientificSpaced(double(v[k]), 8);
    }
    out.endLine();
}

void writeFacet(TextBlockWriter& out, const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    writeTriple(out, "  facet normal", facetNormal(a, b, c));
    out.text("    outer loop\n");
    writeTriple(out, "      vertex", a);
    writeTriple(out, "      vertex", b);
    writeTriple(out, "      vertex", c);
    out.text("    endloop\n");
    out.text("  endfacet");
    out.endLine();
}

}  // namespace

bool its_write_stl_ascii(const std::string& path, const std::string& label, const std::vector<Vec3i>& faces,
                         const std::vector<Vec3f>& vertices)
{
    if (!facesInRange(faces, vertices.size())) {
        MESH_LOG_ERROR << "its_write_stl_ascii: A face refers to a vertex that does not exist: " << path;
        return false;
    }
    if (!cornersFinite(faces, vertices)) {
        MESH_LOG_ERROR << "its_write_stl_ascii: The mesh has a coordinate that is not a finite number: " << path;
        return false;
    }
    return write_file_replacing(path, "its_write_stl_ascii", [&](TextBlockWriter& out) {
        out.text("solid  ");
        out.text(label);
        out.endLine();
        for (const Vec3i& f : faces)
            writeFacet(out, vertices[std::size_t(f[0])], vertices[std::size_t(f[1])], vertices[std::size_t(f[2])]);
        out.text("endsolid  ");
        out.text(label);
        out.endLine();
    });
}

bool write_mesh_stl_ascii(const MeshModel& model, const std::string& path)
{
    // The empty label leaves just the keyword and its two spaces on the first and last lines.
    return its_write_stl_ascii(path, "", model.faces, model.vertices);
}
