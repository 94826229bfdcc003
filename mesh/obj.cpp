#include "mesh/obj.h"

#include "mesh/file_replace.h"
#include "mesh/log.h"
#include "mesh/text_block_writer.h"

#include <boost/nowide/cstdio.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <optional>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isEndOrBlank(char c) { return c == '\0' || isBlank(c); }
// White space of the C locale, as the standard number conversions skip it.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one line, a string whose end is also given (an earlier string end inside the line ends
// it as well). Numbers follow the standard conversions: a number without digits reads as 0 and
// leaves the position where it was.
class LineParser {
public:
    LineParser(const char* line, const char* end, ObjFileData& data) : p_(line), end_(end), data_(data) {}

    bool parse()
    {
        skipBlanks();
        switch (*p_) {
        case '\0':
        case '#': return true;
        case 'v': return vertexKind();
        case 'f': ++p_; return face();
        case 'g': data_.groups.push_back({faceVertexCount(), std::string(p_ + 1)}); return true;
        case 'o': ++p_; return object();
        case 'm': return keywordText("mtllib", [&](std::string text) { data_.materialLibraries.push_back(std::move(text)); });
        case 'u':
            return keywordText("usemtl", [&](std::string text) {
                data_.materialUses.push_back({faceVertexCount(), std::move(text)});
            });
        case 's': ++p_; return smoothing();
        default: MESH_LOG_ERROR << "ObjParser: Unknown command: " << *p_; return true;
        }
    }

private:
    void skipBlanks()
    {
        while (isBlank(*p_))
            ++p_;
    }
    bool onlyBlanksLeft()
    {
        skipBlanks();
        return *p_ == '\0';
    }

    // As strtod, rounded to float. Short plain decimals are converted exactly by one division;
    // other common forms take from_chars, and a leading plus sign, hexadecimal and out-of-range
    // numbers are left to strtod itself.
    float readFloat()
    {
        const char* s = p_;
        while (isSpace(*s))
            ++s;
        const char* digits = s + (*s == '-');
        if (const auto quick = shortDecimal(digits)) {
            p_ = quick->end;
            return float(*s == '-' ? -quick->value : quick->value);
        }
        const char letter = char(*digits | 0x20);
        const bool common = isDigit(*digits) || *digits == '.' || letter == 'i' || letter == 'n';
        if (*s != '+' && !common)
            return 0.0f;
        if (common && !isHex(digits)) {
            double value = 0;
            const auto result = std::from_chars(s, end_, value);
            if (result.ec == std::errc()) {
                p_ = result.ptr;
                return float(value);
            }
            if (result.ec == std::errc::invalid_argument)
                return 0.0f;
        }
        char* after = nullptr;
        const double value = std::strtod(p_, &after);
        p_ = after;
        return float(value);
    }

    static bool isHex(const char* s) { return s[0] == '0' && (s[1] | 0x20) == 'x'; }

    struct Decimal {
        double value;
        const char* end;
    };

    // Digits with an optional point, at most 15 digits and no exponent: the digits as an integer
    // and the power of ten are both exact doubles, so one division rounds correctly.
    static std::optional<Decimal> shortDecimal(const char* s)
    {
        if (isHex(s))
            return std::nullopt;
        static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        std::uint64_t mantissa = 0;
        int count = 0;
        int fraction = 0;
        for (; isDigit(*s); ++s, ++count)
            mantissa = mantissa * 10 + std::uint64_t(*s - '0');
        if (*s == '.')
            for (++s; isDigit(*s); ++s, ++count, ++fraction)
                mantissa = mantissa * 10 + std::uint64_t(*s - '0');
        if (count == 0 || count > 15 || (*s | 0x20) == 'e')
            return std::nullopt;
        return Decimal{double(mantissa) / kPowers[fraction], s};
    }

    // As strtol in base 10: white space, a sign, digits; a value beyond long saturates.
    long readLong()
    {
        const char* s = p_;
        while (isSpace(*s))
            ++s;
        const bool negative = *s == '-';
        s += (*s == '-' || *s == '+');
        if (!isDigit(*s))
            return 0;
        // Eighteen digits always fit; only longer numbers need the overflow test.
        unsigned long magnitude = 0;
        for (const char* fits = s + 18; s < fits && isDigit(*s); ++s)
            magnitude = magnitude * 10 + unsigned(*s - '0');
        const unsigned long limit = static_cast<unsigned long>(LONG_MAX) + negative;
        bool overflow = false;
        for (; isDigit(*s); ++s) {
            const unsigned digit = unsigned(*s - '0');
            overflow = overflow || magnitude > (limit - digit) / 10;
            magnitude = magnitude * 10 + digit;
        }
        p_ = s;
        if (overflow)
            return negative ? LONG_MIN : LONG_MAX;
        return negative ? long(0 - magnitude) : long(magnitude);
    }

    // No white space is skipped here: in "1/ 2" the texture index is missing, and the 2 belongs
    // to the next corner.
    long readIndex() { return isSpace(*p_) ? 0 : readLong(); }

    std::int32_t faceVertexCount() const
    {
        return std::int32_t(std::min<std::size_t>(data_.faceVertices.size(), INT32_MAX));
    }

    enum class After { Blank, EndOrBlank };

    // A number that must be followed as `after` says.
    bool number(float& out, After after)
    {
        out = readFloat();
        return after == After::Blank ? isBlank(*p_) : isEndOrBlank(*p_);
    }

    // Three numbers, the first two followed as given, and nothing but blanks after the third.
    bool triple(After first, After second, std::vector<float>& into)
    {
        float a = 0;
        float b = 0;
        float c = 0;
        if (!number(a, first) || !number(b, second))
            return false;
        c = readFloat();
        if (!onlyBlanksLeft())
            return false;
        into.insert(into.end(), {a, b, c});
        return true;
    }

    bool vertexKind()
    {
        if (isBlank(p_[1]) || p_[1] == '\0') {
            p_ += 1;
            if (vertex())
                return true;
            ++data_.rejectedVertexLines;
            return false;
        }
        if (p_[1] != '\0' && isBlank(p_[2])) {
            p_ += 2;
            switch (p_[-1]) {
            case 't': return triple(After::Blank, After::EndOrBlank, data_.textureCoordinates);
            case 'n': return triple(After::Blank, After::Blank, data_.normals);
            case 'p': return triple(After::EndOrBlank, After::EndOrBlank, data_.parameters);
            default: break;
            }
        }
        return false;
    }

    // x y z and an optional w (1 when absent); text after w is ignored.
    bool vertex()
    {
        float x = 0;
        float y = 0;
        float z = 0;
        if (!number(x, After::Blank) || !number(y, After::Blank) || !number(z, After::EndOrBlank))
            return false;
        const char* before = p_;
        float w = readFloat();
        if (p_ == before)
            w = 1.0f;
        else if (!isEndOrBlank(*p_))
            return false;
        data_.coordinates.insert(data_.coordinates.end(), {x, y, z, w});
        return true;
    }

    // A rejected corner leaves the corners before it without a closing record.
    bool face()
    {
        skipBlanks();
        if (*p_ == '\0')
            return false;
        for (;;) {
            if (!corner())
                return false;
            if (onlyBlanksLeft()) {
                data_.faceVertices.push_back({-1, -1, -1});
                return true;
            }
        }
    }

    // One corner i, i/t, i//n or i/t/n.
    bool corner()
    {
        const long i = readIndex();
        long t = 0;
        long n = 0;
        if (*p_ == '/') {
            ++p_;
            if (*p_ == '/') {
                ++p_;
                n = readIndex();
            } else {
                t = readIndex();
                if (*p_ == '/') {
                    ++p_;
                    n = readIndex();
                }
            }
        }
        if (!isEndOrBlank(*p_))
            return false;
        data_.faceVertices.push_back({convertVertexIndex(i, data_.coordinates.size() / 4),
                                      convertIndex(t, data_.textureCoordinates.size() / 3),
                                      convertIndex(n, data_.normals.size() / 3)});
        return true;
    }

    // Positive indices count from 1, negative ones back from the last record read so far, 0 is
    // absent. An index that fits no int32 names no record.
    static std::int32_t convertIndex(long k, std::size_t count)
    {
        if (k == 0)
            return -1;
        const long long converted = k > 0 ? (long long)k - 1 : (long long)k + (long long)count;
        if (converted < INT32_MIN || converted > INT32_MAX)
            return kObjIndexOutOfRange;
        return std::int32_t(converted);
    }

    // A vertex index is never absent: one that names no vertex must not end the polygon.
    static std::int32_t convertVertexIndex(long k, std::size_t count)
    {
        const std::int32_t converted = convertIndex(k, count);
        return converted < 0 ? kObjIndexOutOfRange : converted;
    }

    bool object()
    {
        skipBlanks();
        const char* word = p_;
        while (*p_ != '\0' && !isBlank(*p_))
            ++p_;
        const char* wordEnd = p_;
        if (!onlyBlanksLeft())
            return false;
        data_.objects.push_back({faceVertexCount(), std::string(word, wordEnd)});
        return true;
    }

    template <typename Store>
    bool keywordText(const char* keyword, Store store)
    {
        const std::size_t length = std::strlen(keyword);
        if (std::strncmp(p_, keyword, length) != 0)
            return false;
        p_ += length;
        skipBlanks();
        store(std::string(p_));
        return true;
    }

    bool smoothing()
    {
        if (!isBlank(*p_))
            return false;
        const long id = readLong();
        if (!onlyBlanksLeft())
            return false;
        data_.smoothingGroups.push_back({faceVertexCount(), std::int32_t(std::clamp<long>(id, INT32_MIN, INT32_MAX))});
        return true;
    }

    const char* p_;
    const char* end_;
    ObjFileData& data_;
};

}  // namespace

bool obj_parse_line(const char* line, ObjFileData& data)
{
    return LineParser(line, line + std::strlen(line), data).parse();
}

namespace {

constexpr std::size_t kChunk = 65536;
constexpr std::size_t kBuffer = 2 * kChunk;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Room for the records of a typical mesh file of this size, so that the two large lists are
// not copied as they grow; pages that stay unused are never touched. Only a help: without the
// room the lists grow as they must.
void reserveFor(std::int64_t size, ObjFileData& data)
{
    if (size <= 0)
        return;
    try {
        data.faceVertices.reserve(data.faceVertices.size() + std::size_t(size) / 6);
        data.coordinates.reserve(data.coordinates.size() + std::size_t(size) / 8);
    } catch (const std::exception&) {
    }
}

// The size of a regular file, or -1 for anything else (a folder, a device, a pipe).
std::int64_t regularFileSize(std::FILE* file)
{
    struct stat status {};
    if (::fstat(::fileno(file), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return std::int64_t(status.st_size);
}

// Windows tools start text files with the UTF-8 byte-order mark; it belongs to no line.
std::size_t byteOrderMarkLength(const char* text, std::size_t size)
{
    return size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

// The first CR or LF in [from, to), or null.
char* nextLineEnd(char* from, char* to)
{
    char* lf = static_cast<char*>(std::memchr(from, '\n', std::size_t(to - from)));
    char* cr = static_cast<char*>(std::memchr(from, '\r', std::size_t((lf ? lf : to) - from)));
    return cr ? cr : lf;
}

// Splits at every CR or LF, parses each line, and keeps the unfinished tail for the next chunk.
// The text after the last line end is parsed as a line of its own.
bool parseStream(std::FILE* file, ObjFileData& data)
{
    std::vector<char> buffer(kBuffer + 1);
    std::size_t carried = 0;
    for (bool first = true;; first = false) {
        const std::size_t read = std::fread(buffer.data() + carried, 1, kChunk, file);
        if (read == 0)
            break;
        char* line = buffer.data() + (first ? byteOrderMarkLength(buffer.data(), read) : 0);
        char* const filled = line + carried + read;
        while (char* lineEnd = nextLineEnd(line, filled)) {
            *lineEnd = '\0';
            LineParser(line, lineEnd, data).parse();
            line = lineEnd + 1;
        }
        carried = std::size_t(filled - line);
        if (carried > kChunk) {
            MESH_LOG_ERROR << "ObjParser: Excessive line length";
            return false;
        }
        std::memmove(buffer.data(), line, carried);
    }
    buffer[carried] = '\0';
    LineParser(buffer.data(), buffer.data() + carried, data).parse();
    return true;
}

}  // namespace

bool obj_parse_file(const std::string& path, ObjFileData& data)
{
    // Checked before opening as well: opening a pipe would wait for a writer.
    struct stat named {};
    const bool irregular = ::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode);
    FileHandle file(irregular ? nullptr : boost::nowide::fopen(path.c_str(), "rt"));
    if (!file && !irregular)
        return false;
    const std::int64_t size = irregular ? -1 : regularFileSize(file.get());
    if (size < 0) {
        MESH_LOG_ERROR << "ObjParser: Couldn't open " << path << " for reading: not a regular file";
        return false;
    }
    try {
        reserveFor(size, data);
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

    // A non-finite coordinate would carry NaN into every later computation on the mesh; a lost
    // vertex line would shift every later index and give a wrong shape.
    if (data.rejectedVertexLines > 0 || !allFinite(data.coordinates)) {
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

void writeVertexLine(TextBlockWriter& out, const Vec3f& v)
{
    out.character('v');
    for (int k = 0; k < 3; ++k) {
        out.character(' ');
        out.fixedOrExactFloat(v[k]);
    }
    out.endLine();
}

void writeFaceLine(TextBlockWriter& out, const Vec3i& f)
{
    out.character('f');
    for (int k = 0; k < 3; ++k) {
        out.character(' ');
        out.integer(std::int64_t(f[k]) + 1);
    }
    out.endLine();
}

}  // namespace

bool stl_write_obj(const MeshModel& model, const std::string& path)
{
    for (const Vec3f& v : model.vertices)
        if (!v.allFinite()) {
            MESH_LOG_ERROR << "stl_write_obj: The mesh has a coordinate that is not a finite number: " << path;
            return false;
        }
    return write_file_replacing(path, "stl_write_obj", [&](TextBlockWriter& out) {
        for (const Vec3f& v : model.vertices)
            writeVertexLine(out, v);
        for (const Vec3i& f : model.faces)
            writeFaceLine(out, f);
    });
}

bool write_mesh_obj(const MeshModel& model, const std::string& path) { return stl_write_obj(model, path); }
