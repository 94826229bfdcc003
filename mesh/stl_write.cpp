#include "mesh/log.h"
#include "mesh/stl_file.h"
#include "mesh/text_block_writer.h"

#include <boost/nowide/cstdio.hpp>

namespace {

bool facesInRange(const std::vector<Vec3i>& faces, std::size_t vertexCount)
{
    for (const Vec3i& f : faces)
        for (int c = 0; c < 3; ++c)
            if (f[c] < 0 || std::size_t(f[c]) >= vertexCount)
                return false;
    return true;
}

void writeTriple(TextBlockWriter& out, std::string_view keyword, const Vec3f& v)
{
    out.text(keyword);
    for (int k = 0; k < 3; ++k) {
        out.character(' ');
        out.scientificSpaced(double(v[k]), 8);
    }
    out.endLine();
}

void writeFacet(TextBlockWriter& out, const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    Vec3f n = (b - a).cross(c - b);
    if (n.squaredNorm() > 0)
        n /= n.norm();
    writeTriple(out, "  facet normal", n);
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
    std::FILE* out = boost::nowide::fopen(path.c_str(), "w");
    if (!out) {
        MESH_LOG_ERROR << "its_write_stl_ascii: Couldn't open " << path << " for writing";
        return false;
    }
    TextBlockWriter writer(out);
    writer.text("solid  ");
    writer.text(label);
    writer.endLine();
    for (const Vec3i& f : faces)
        writeFacet(writer, vertices[std::size_t(f[0])], vertices[std::size_t(f[1])], vertices[std::size_t(f[2])]);
    writer.text("endsolid  ");
    writer.text(label);
    writer.endLine();
    const bool written = writer.finish();
    const bool ok = std::fclose(out) == 0 && written;
    if (!ok)
        MESH_LOG_ERROR << "its_write_stl_ascii: Couldn't write " << path;
    return ok;
}

bool write_mesh_stl_ascii(const MeshModel& model, const std::string& path)
{
    return its_write_stl_ascii(path, "", model.faces, model.vertices);
}
