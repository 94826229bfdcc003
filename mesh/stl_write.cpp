#include "mesh/log.h"
#include "mesh/stl_file.h"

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

bool writeFacet(std::FILE* out, const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    Vec3f n = (b - a).cross(c - b);
    if (n.squaredNorm() > 0)
        n /= n.norm();
    return std::fprintf(out, "  facet normal % .8E % .8E % .8E\n", n.x(), n.y(), n.z()) >= 0 &&
           std::fputs("    outer loop\n", out) >= 0 &&
           std::fprintf(out, "      vertex % .8E % .8E % .8E\n", a.x(), a.y(), a.z()) >= 0 &&
           std::fprintf(out, "      vertex % .8E % .8E % .8E\n", b.x(), b.y(), b.z()) >= 0 &&
           std::fprintf(out, "      vertex % .8E % .8E % .8E\n", c.x(), c.y(), c.z()) >= 0 &&
           std::fputs("    endloop\n", out) >= 0 && std::fputs("  endfacet\n", out) >= 0;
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
    bool ok = std::fprintf(out, "solid  %s\n", label.c_str()) >= 0;
    for (std::size_t i = 0; ok && i < faces.size(); ++i) {
        const Vec3i& f = faces[i];
        ok = writeFacet(out, vertices[std::size_t(f[0])], vertices[std::size_t(f[1])], vertices[std::size_t(f[2])]);
    }
    ok = ok && std::fprintf(out, "endsolid  %s\n", label.c_str()) >= 0;
    ok = std::fclose(out) == 0 && ok;
    if (!ok)
        MESH_LOG_ERROR << "its_write_stl_ascii: Couldn't write " << path;
    return ok;
}

bool write_mesh_stl_ascii(const MeshModel& model, const std::string& path)
{
    return its_write_stl_ascii(path, "", model.faces, model.vertices);
}
