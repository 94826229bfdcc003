#include "mesh/obj.h"

#include "mesh/log.h"

#include <boost/nowide/cstdio.hpp>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isEndOrBlank(char c) { return c == '\0' || isBlank(c); }

const char* skipBlanks(const char* p)
{
    while (isBlank(*p))
        ++p;
    return p;
}

// strtod / strtol leave the position where it was when there are no digits, and the value is 0.
float readFloat(const char*& p)
{
    char* end = nullptr;
    const double value = std::strtod(p, &end);
    p = end;
    return float(value);
}

long readLong(const char*& p)
{
    char* end = nullptr;
    const long value = std::strtol(p, &end, 10);
    p = end;
    return value;
}

// No white space is skipped here: in "1/ 2" the texture index is missing, and the 2 belongs to
// the next corner.
long readIndex(const char*& p) { return std::isspace((unsigned char)*p) ? 0 : readLong(p); }

// Positive indices count from 1, negative ones back from the last record read so far, 0 is absent.
std::int32_t convertIndex(long k, std::size_t count)
{
    if (k == 0)
        return -1;
    const long long converted = k > 0 ? (long long)k - 1 : (long long)k + (long long)count;
    if (converted < INT32_MIN || converted > INT32_MAX)
        return kObjIndexOutOfRange;
    return std::int32_t(converted);
}

std::int32_t faceVertexCount(const ObjFileData& data)
{
    return std::int32_t(std::min<std::size_t>(data.faceVertices.size(), INT32_MAX));
}

bool parseVertex(const char* p, ObjFileData& data)
{
    const float x = readFloat(p);
    if (!isBlank(*p))
        return false;
    const float y = readFloat(p);
    if (!isBlank(*p))
        return false;
    const float z = readFloat(p);
    if (!isEndOrBlank(*p))
        return false;
    const char* before = p;
    float w = readFloat(p);
    if (p == before)
        w = 1.0f;
    else if (!isEndOrBlank(*p))
        return false;
    data.coordinates.insert(data.coordinates.end(), {x, y, z, w});
    return true;
}

bool parseTexture(const char* p, ObjFileData& data)
{
    const float u = readFloat(p);
    if (!isBlank(*p))
        return false;
    const float v = readFloat(p);
    if (!isEndOrBlank(*p))
        return false;
    const float w = readFloat(p);
    if (*skipBlanks(p) != '\0')
        return false;
    data.textureCoordinates.insert(data.textureCoordinates.end(), {u, v, w});
    return true;
}

bool parseNormal(const char* p, ObjFileData& data)
{
    const float x = readFloat(p);
    if (!isBlank(*p))
        return false;
    const float y = readFloat(p);
    if (!isBlank(*p))
        return false;
    const float z = readFloat(p);
    if (*skipBlanks(p) != '\0')
        return false;
    data.normals.insert(data.normals.end(), {x, y, z});
    return true;
}

bool parseParameter(const char* p, ObjFileData& data)
{
    const float u = readFloat(p);
    if (!isEndOrBlank(*p))
        return false;
    const float v = readFloat(p);
    if (!isEndOrBlank(*p))
        return false;
    const float w = readFloat(p);
    if (*skipBlanks(p) != '\0')
        return false;
    data.parameters.insert(data.parameters.end(), {u, v, w});
    return true;
}

bool parseV(const char* p, ObjFileData& data)
{
    if (isBlank(p[1]))
        return parseVertex(p + 1, data);
    if (p[1] != '\0' && isBlank(p[2])) {
        switch (p[1]) {
        case 't': return parseTexture(p + 2, data);
        case 'n': return parseNormal(p + 2, data);
        case 'p': return parseParameter(p + 2, data);
        default: break;
        }
    }
    return false;
}

// One corner i, i/t, i//n or i/t/n; false when it is malformed.
bool parseCorner(const char*& p, ObjFileData& data)
{
    const long i = readIndex(p);
    long t = 0;
    long n = 0;
    if (*p == '/') {
        ++p;
        if (*p == '/') {
            ++p;
            n = readIndex(p);
        } else {
            t = readIndex(p);
            if (*p == '/') {
                ++p;
                n = readIndex(p);
            }
        }
    }
    if (!isEndOrBlank(*p))
        return false;
    data.faceVertices.push_back({convertIndex(i, data.coordinates.size() / 4),
                                 convertIndex(t, data.textureCoordinates.size() / 3),
                                 convertIndex(n, data.normals.size() / 3)});
    return true;
}

// A rejected corner leaves the corners before it without a closing record.
bool parseFace(const char* p, ObjFileData& data)
{
    p = skipBlanks(p);
    if (*p == '\0')
        return false;
    for (;;) {
        if (!parseCorner(p, data))
            return false;
        p = skipBlanks(p);
        if (*p == '\0') {
            data.faceVertices.push_back({-1, -1, -1});
            return true;
        }
    }
}

bool parseObject(const char* p, ObjFileData& data)
{
    p = skipBlanks(p);
    const char* word = p;
    while (*p != '\0' && !isBlank(*p))
        ++p;
    const char* wordEnd = p;
    if (*skipBlanks(p) != '\0')
        return false;
    data.objects.push_back({faceVertexCount(data), std::string(word, wordEnd)});
    return true;
}

// The text after a keyword and its blanks; null when the line does not begin with the keyword.
const char* afterKeyword(const char* p, const char* keyword)
{
    const std::size_t length = std::strlen(keyword);
    if (std::strncmp(p, keyword, length) != 0)
        return nullptr;
    return skipBlanks(p + length);
}

bool parseSmoothing(const char* p, ObjFileData& data)
{
    if (!isBlank(*p))
        return false;
    const long id = readLong(p);
    if (*skipBlanks(p) != '\0')
        return false;
    data.smoothingGroups.push_back({faceVertexCount(data), std::int32_t(std::clamp<long>(id, INT32_MIN, INT32_MAX))});
    return true;
}

}  // namespace

bool obj_parse_line(const char* line, ObjFileData& data)
{
    const char* p = skipBlanks(line);
    switch (*p) {
    case '\0':
    case '#': return true;
    case 'v': return parseV(p, data);
    case 'f': return parseFace(p + 1, data);
    case 'g': data.groups.push_back({faceVertexCount(data), std::string(p + 1)}); return true;
    case 'o': return parseObject(p + 1, data);
    case 'm':
        if (const char* text = afterKeyword(p, "mtllib")) {
            data.materialLibraries.emplace_back(text);
            return true;
        }
        return false;
    case 'u':
        if (const char* text = afterKeyword(p, "usemtl")) {
            data.materialUses.push_back({faceVertexCount(data), std::string(text)});
            return true;
        }
        return false;
    case 's': return parseSmoothing(p + 1, data);
    default: MESH_LOG_ERROR << "ObjParser: Unknown command: " << *p; return true;
    }
}

namespace {

constexpr std::size_t kChunk = 65536;
constexpr std::size_t kBuffer = 2 * kChunk;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Splits at every CR or LF, parses each line, and keeps the unfinished tail for the next chunk.
// The text after the last line end is parsed as a line of its own.
bool parseStream(std::FILE* file, ObjFileData& data)
{
    std::vector<char> buffer(kBuffer + 1);
    std::size_t carried = 0;
    for (;;) {
        const std::size_t read = std::fread(buffer.data() + carried, 1, kChunk, file);
        if (read == 0)
            break;
        const std::size_t filled = carried + read;
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < filled; ++i) {
            if (buffer[i] != '\n' && buffer[i] != '\r')
                continue;
            buffer[i] = '\0';
            obj_parse_line(buffer.data() + lineStart, data);
            lineStart = i + 1;
        }
        carried = filled - lineStart;
        if (carried > kChunk) {
            MESH_LOG_ERROR << "ObjParser: Excessive line length";
            return false;
        }
        std::memmove(buffer.data(), buffer.data() + lineStart, carried);
    }
    buffer[carried] = '\0';
    obj_parse_line(buffer.data(), data);
    return true;
}

}  // namespace

bool obj_parse_file(const std::string& path, ObjFileData& data)
{
    FileHandle file(boost::nowide::fopen(path.c_str(), "rt"));
    if (!file)
        return false;
    try {
        return parseStream(file.get(), data);
    } catch (const std::bad_alloc&) {
        data = ObjFileData{};
        file.reset();
        MESH_LOG_ERROR << "ObjParser: Out of memory";
        return false;
    }
}

namespace {

void report(const std::string& message) { std::cout << message << std::flush; }

// Polygons are the maximal runs of corners with a coordinate index; an empty run is no polygon.
template <typename Visit>
void forEachPolygon(const std::vector<ObjFaceVertex>& corners, Visit visit)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i <= corners.size(); ++i) {
        if (i < corners.size() && corners[i].coordinate != -1)
            continue;
        if (i > start && !visit(&corners[start], i - start))
            return;
        start = i + 1;
    }
}

bool allFinite(const std::vector<float>& values)
{
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

}  // namespace

bool load_obj(const std::string& path, MeshModel* target)
{
    if (target == nullptr)
        return false;
    const std::string failed = "load_obj: failed to parse " + path;
    ObjFileData data;
    if (!obj_parse_file(path, data)) {
        report(failed);
        return false;
    }

    const char* sizeProblem = nullptr;
    std::size_t triangles = 0;
    forEachPolygon(data.faceVertices, [&](const ObjFaceVertex*, std::size_t n) {
        if (n > 4)
            sizeProblem = ". The file contains polygons with more than 4 vertices.";
        else if (n < 3)
            sizeProblem = ". The file contains polygons with less than 2 vertices.";
        else
            triangles += n - 2;
        return sizeProblem == nullptr;
    });
    if (sizeProblem != nullptr) {
        report(failed + sizeProblem);
        return false;
    }

    // A non-finite coordinate would carry NaN into every later computation on the mesh.
    if (!allFinite(data.coordinates)) {
        report(failed + ". The file contains invalid vertex coordinates.");
        return false;
    }
    IndexedMesh mesh;
    mesh.vertices.reserve(data.coordinates.size() / 4);
    for (std::size_t i = 0; i + 4 <= data.coordinates.size(); i += 4)
        mesh.vertices.emplace_back(data.coordinates[i], data.coordinates[i + 1], data.coordinates[i + 2]);

    const auto vertexCount = std::int64_t(mesh.vertices.size());
    bool indicesValid = true;
    mesh.faces.reserve(triangles);
    forEachPolygon(data.faceVertices, [&](const ObjFaceVertex* c, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k)
            if (c[k].coordinate < 0 || c[k].coordinate >= vertexCount)
                return indicesValid = false;
        mesh.faces.emplace_back(c[0].coordinate, c[1].coordinate, c[2].coordinate);
        if (n == 4)
            mesh.faces.emplace_back(c[0].coordinate, c[2].coordinate, c[3].coordinate);
        return true;
    });
    if (!indicesValid) {
        report(failed + ". The file contains invalid vertex index.");
        return false;
    }
    data = ObjFileData{};

    MeshModel model(std::move(mesh), RepairCounts{});
    if (model.faces.empty()) {
        report("load_obj: This OBJ file couldn't be read because it's empty. " + path);
        return false;
    }
    if (model.volume() < 0)
        model.flipFaces();
    *target = std::move(model);
    return true;
}

namespace {

// Lines are gathered in a block and written in large pieces; every write is checked.
class BlockWriter {
public:
    explicit BlockWriter(std::FILE* file) : file_(file) { block_.reserve(kBlock + kLine); }

    void vertexLine(const Vec3f& v)
    {
        block_ += 'v';
        for (int k = 0; k < 3; ++k) {
            block_ += ' ';
            append(double(v[k]), std::chars_format::fixed, 6);
        }
        endLine();
    }

    void faceLine(const Vec3i& f)
    {
        block_ += 'f';
        for (int k = 0; k < 3; ++k) {
            block_ += ' ';
            append(std::int64_t(f[k]) + 1);
        }
        endLine();
    }

    bool finish()
    {
        flush();
        return ok_;
    }

private:
    static constexpr std::size_t kBlock = 1 << 16;
    static constexpr std::size_t kLine = 256;  // longer than any line of three numbers

    template <typename... Format>
    void append(Format... format)
    {
        char text[64];  // a float in fixed notation takes at most 47 characters
        const auto result = std::to_chars(text, text + sizeof text, format...);
        block_.append(text, result.ptr);
    }

    void endLine()
    {
        block_ += '\n';
        if (block_.size() >= kBlock)
            flush();
    }

    void flush()
    {
        if (ok_ && !block_.empty())
            ok_ = std::fwrite(block_.data(), 1, block_.size(), file_) == block_.size();
        block_.clear();
    }

    std::FILE* file_;
    std::string block_;
    bool ok_ = true;
};

}  // namespace

bool stl_write_obj(const MeshModel& model, const std::string& path)
{
    std::FILE* file = boost::nowide::fopen(path.c_str(), "w");
    if (file == nullptr) {
        MESH_LOG_ERROR << "stl_write_obj: Couldn't open " << path << " for writing";
        return false;
    }
    BlockWriter writer(file);
    for (const Vec3f& v : model.vertices)
        writer.vertexLine(v);
    for (const Vec3i& f : model.faces)
        writer.faceLine(f);
    const bool written = writer.finish();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        MESH_LOG_ERROR << "stl_write_obj: Couldn't write " << path;
        return false;
    }
    return true;
}

bool write_mesh_obj(const MeshModel& model, const std::string& path) { return stl_write_obj(model, path); }
