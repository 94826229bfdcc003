/*
 * Loads a binary or ASCII STL file into a facet list and works out its bounds. stl_load clears the
 * target, has stl_open_count_facets choose the kind and count the facets, sizes both lists from
 * that count and then reads. The kind kept in the statistics selects the reader. A binary count
 * follows from the file size and is final, whereas a text count is an estimate that the reader
 * replaces with the number of facets found. A corner that is not finite makes the whole load fail.
 */
#include "mesh/log.h"
#include "mesh/stl_file.h"

#include <boost/nowide/cstdio.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Eighty bytes of text and a four-byte facet count.
constexpr std::int64_t kBinaryHeaderSize = 84;
// Twelve floats (48 bytes) and the two `extra` bytes.
constexpr std::int64_t kBinaryRecordSize = 50;
constexpr std::int64_t kProbeSize = 128;
// Facet indices are 32-bit signed in the neighbour records.
constexpr std::uint64_t kMaxFacets = std::uint64_t(std::numeric_limits<std::int32_t>::max());

const char* const kSyntaxError = "Something is syntactically very wrong with this ASCII STL! ";

bool seekTo(std::FILE* stream, std::int64_t offset)
{
    return fseeko(stream, off_t(offset), SEEK_SET) == 0;
}

// Leaves the stream at its end, so callers seek before they read. A failure gives -1, which is
// below each minimum size tested later.
std::int64_t fileSize(std::FILE* stream)
{
    if (fseeko(stream, 0, SEEK_END) != 0)
        return -1;
    return std::int64_t(ftello(stream));
}

bool finiteCorners(const StlFacet& facet)
{
    for (const Vec3f& c : facet.vertex)
        if (!c.allFinite())
            return false;
    return true;
}

// Compares with the room left instead of adding first, so the total cannot pass the limit and fits
// the signed count as well. Counts add up over calls on the same `file`.
bool addFacetCount(StlFile& file, std::uint64_t n, const std::string& path)
{
    if (n > kMaxFacets - file.stats.facetCount) {
        MESH_LOG_ERROR << "stl_open_count_facets: The file " << path << " has too many facets.";
        return false;
    }
    file.stats.facetCount += std::uint32_t(n);
    file.stats.initialFacetCount = std::int32_t(file.stats.facetCount);
    return true;
}

bool isRegularFile(std::FILE* stream)
{
    struct stat status {};
    return ::fstat(::fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

// Files of fewer than four facets are binary only when the stored count gives exactly their
// size: too short for the content test, they would otherwise be refused although valid.
bool headerStatesTheSize(std::FILE* stream, std::int64_t size)
{
    // A 184-byte file has a body of 100 bytes and passes only with a stored count of 2; a file
    // with no body is refused even if it stores 0. The stream is left after the count, so callers
    // must reposition it.
    const std::int64_t body = size - kBinaryHeaderSize;
    if (body < kBinaryRecordSize || body % kBinaryRecordSize != 0)
        return false;
    std::uint32_t stored = 0;
    return seekTo(stream, 80) && std::fread(&stored, 4, 1, stream) == 1 && stored == body / kBinaryRecordSize;
}

bool countBinary(StlFile& file, std::FILE* stream, std::int64_t size, const std::string& path)
{
    const bool whole = size >= kBinaryHeaderSize && (size - kBinaryHeaderSize) % kBinaryRecordSize == 0;
    if (!whole || (size < kBinaryHeaderSize + 4 * kBinaryRecordSize && !headerStatesTheSize(stream, size))) {
        MESH_LOG_ERROR << "stl_open_count_facets: The file " << path << " has the wrong size.";
        return false;
    }
    std::rewind(stream);
    // The size decides and the stored count is only compared with it: 284 bytes give (284 - 84) /
    // 50 = 4 facets, and a header that says otherwise just earns a log line.
    const std::uint64_t n = std::uint64_t((size - kBinaryHeaderSize) / kBinaryRecordSize);
    std::uint32_t stored = 0;
    if (std::fread(file.stats.header.data(), 1, 80, stream) != 80 || std::fread(&stored, 4, 1, stream) != 1 ||
        stored != n)
        MESH_LOG_INFO << "stl_open_count_facets: Warning: File size doesn't match number of facets in the header: "
                      << path;
    file.stats.header[80] = 0;
    return addFacetCount(file, n, path) && seekTo(stream, kBinaryHeaderSize);
}

// The facet estimate of a text file: one facet per seven lines (taken in chunks of at most 99
// characters) that are longer than four characters and open no solid.
std::uint64_t countAsciiLines(std::FILE* stream)
{
    // The result only sizes the lists at first; readAsciiFacets corrects it. Counting from 1, one
    // facet of seven lines between its solid lines gives 8, and 8 / 7 is 1.
    std::uint64_t count = 1;
    std::size_t chunk = 0;
    bool counts = true;
    char head[8];
    auto endChunk = [&] {
        if (chunk > 4 && counts)
            ++count;
        chunk = 0;
    };
    std::vector<char> block(1 << 16);
    std::size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), stream)) > 0) {
        for (std::size_t i = 0; i < got; ++i) {
            const char c = block[i];
            if (chunk < sizeof head)
                head[chunk] = c;
            ++chunk;
            if (chunk == 5)
                counts = std::memcmp(head, "solid", 5) != 0;
            if (chunk == 8 && counts)
                counts = std::memcmp(head, "endsolid", 8) != 0;
            if (c == '\n' || chunk == 99) {
                endChunk();
                counts = true;
            }
        }
    }
    endChunk();
    return count;
}

// Windows tools start text files with the UTF-8 byte-order mark; it belongs to no line.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

void skipByteOrderMark(std::FILE* stream)
{
    std::rewind(stream);
    char head[3];
    if (std::fread(head, 1, 3, stream) != 3 || std::memcmp(head, kByteOrderMark, 3) != 0)
        std::rewind(stream);
}

// Copies the first line, at most 80 characters, and leaves the stream just after it.
void readAsciiHeader(StlFile& file, std::FILE* stream)
{
    skipByteOrderMark(stream);
    auto& header = file.stats.header;
    std::size_t n = 0;
    // The limit is tested before a character is taken, so n ends at 80 at most, the last of the
    // header's 81 elements, and the terminator fits.
    for (int c; n < 80 && (c = std::fgetc(stream)) != EOF;) {
        if (c == '\n')
            break;
        header[n++] = char(c);
    }
    header[n] = 0;
    header[80] = 0;
}

bool countAscii(StlFile& file, std::FILE*& stream, const std::string& path)
{
    std::FILE* reopened = boost::nowide::freopen(path.c_str(), "r", stream);
    if (!reopened) {
        stream = nullptr;  // freopen has closed the original stream
        MESH_LOG_ERROR << "stl_open_count_facets: Couldn't open " << path << " for reading";
        return false;
    }
    stream = reopened;
    const std::uint64_t lines = countAsciiLines(stream);
    readAsciiHeader(file, stream);
    return addFacetCount(file, lines / 7, path);
}

void includeCorners(StlStats& stats, const StlFacet& facet, bool& firstFile)
{
    // The first facet replaces the zeros in the statistics; without this a part lying between 10
    // and 20 would get a minimum of 0. shortestEdge gets only a starting value, the largest
    // coordinate difference along one edge: from (0, 0, 0) to (3, 4, 0) it is 4, not the length 5.
    if (firstFile) {
        stats.min = stats.max = facet.vertex[0];
        stats.shortestEdge = (facet.vertex[1] - facet.vertex[0]).cwiseAbs().maxCoeff();
        firstFile = false;
    }
    for (const Vec3f& c : facet.vertex) {
        stats.min = stats.min.cwiseMin(c);
        stats.max = stats.max.cwiseMax(c);
    }
}

// Fills slots `first` up to facetCount, so `facets` must already have that size. A short read or a
// bad corner fails the whole read, but facets stored before it stay.
bool readBinaryFacets(StlFile& file, std::FILE* stream, std::uint32_t first, bool& firstFile)
{
    if (!seekTo(stream, kBinaryHeaderSize))
        return false;
    constexpr std::size_t kBlock = 4096;
    std::vector<unsigned char> block(kBlock * kBinaryRecordSize);
    for (std::uint32_t i = first; i < file.stats.facetCount;) {
        const std::size_t want = std::min<std::size_t>(kBlock, file.stats.facetCount - i);
        if (std::fread(block.data(), kBinaryRecordSize, want, stream) != want)
            return false;
        for (std::size_t r = 0; r < want; ++r, ++i) {
            const unsigned char* record = block.data() + r * kBinaryRecordSize;
            float v[12];
            // Copied out because a record at a multiple of 50 bytes need not be aligned for float.
            // The normal is v[0] to v[2] and corner c starts at v[3 + 3 * c], so corner 2 starts
            // at v[9].
            std::memcpy(v, record, sizeof v);
            StlFacet& facet = file.facets[i];
            facet.normal = Vec3f(v[0], v[1], v[2]);
            for (int c = 0; c < 3; ++c)
                facet.vertex[c] = Vec3f(v[3 + 3 * c], v[4 + 3 * c], v[5 + 3 * c]);
            facet.extra = {record[48], record[49]};
            if (!finiteCorners(facet)) {
                MESH_LOG_ERROR << "stl_read_facets: Facet " << i << " has a corner that is not a finite number";
                return false;
            }
            includeCorners(file.stats, facet, firstFile);
        }
    }
    return true;
}

// A window over the text stream that always holds a whole token (or the rest of the file).
class TextCursor {
public:
    // refill keeps this much text ahead, so a keyword can be compared without loading more in
    // between. The buffer must be larger than this, or a refill could find no room.
    static constexpr std::size_t kLongestToken = 4096;

    explicit TextCursor(std::FILE* stream) : stream_(stream), buffer_(1 << 20) {}

    bool atEnd()
    {
        refill();
        return pos_ == end_;
    }

    void skipSpace()
    {
        for (;;) {
            while (pos_ < end_ && isSpace(buffer_[pos_]))
                ++pos_;
            if (pos_ < end_ || !refill())
                return;
        }
    }

    // Skips blanks, then the literal if it is there.
    bool literal(const char* text)
    {
        skipSpace();
        refill();
        // A prefix is enough: "facetnormal" passes as two literals. On a mismatch only the blanks
        // are consumed, so the caller can try another word.
        const std::size_t n = std::strlen(text);
        if (end_ - pos_ < n || std::memcmp(buffer_.data() + pos_, text, n) != 0)
            return false;
        pos_ += n;
        return true;
    }

    bool startsWith(const char* text)
    {
        refill();
        const std::size_t n = std::strlen(text);
        return end_ - pos_ >= n && std::memcmp(buffer_.data() + pos_, text, n) == 0;
    }

    // The keyword must be followed by a blank, a tab or a line end (not by the end of the file).
    bool keyword(const char* text)
    {
        if (!literal(text))
            return false;
        refill();
        return pos_ < end_ && isLineBlank(buffer_[pos_]);
    }

    // Skips the name after "solid" or "endsolid": the rest of the line, whatever words it holds,
    // unless a facet record starts on it ("facet" and then "normal"), so that records run
    // together on one line are not lost.
    void skipName()
    {
        for (;;) {
            while (pos_ < end_ && isSpace(buffer_[pos_]) && buffer_[pos_] != '\n')
                ++pos_;
            refill();
            // The line end is left for skipSpace. In "solid part facet normal 0 0 1" the skipping
            // stops before "facet", whereas "solid facet plate" is skipped whole.
            if (pos_ == end_ || buffer_[pos_] == '\n')
                return;
            const std::size_t n = wordLength(pos_);
            if (std::string_view(buffer_.data() + pos_, n) == "facet" && normalFollows(pos_ + n))
                return;
            pos_ += n;
        }
    }

    // One whitespace-delimited word.
    bool word(std::string_view& out)
    {
        skipSpace();
        refill();
        std::size_t n = 0;
        while (pos_ + n < end_ && !isSpace(buffer_[pos_ + n]))
            ++n;
        if (n == 0 || (pos_ + n == end_ && !eof_))
            return false;
        out = std::string_view(buffer_.data() + pos_, n);
        pos_ += n;
        return true;
    }

    // Stops at the first character that cannot belong to the number: "1.5vertex" gives 1.5 and
    // leaves "vertex" for the next literal.
    bool number(float& out)
    {
        skipSpace();
        refill();
        const std::size_t used = parseFloatPrefix(buffer_.data() + pos_, buffer_.data() + end_, out);
        pos_ += used;
        return used > 0;
    }

    // Reads the longest prefix that is a number, as the C conversion "%f" does; 0 when there is none.
    static std::size_t parseFloatPrefix(const char* first, const char* last, float& out)
    {
        // from_chars refuses a plus sign, so one is skipped here, and the next test keeps "+-1"
        // from passing as -1.
        const char* p = first;
        if (p < last && *p == '+')
            ++p;
        if (p < last && *p == '-' && first != p)
            return 0;
        const auto [end, error] = std::from_chars(p, last, out, std::chars_format::general);
        // from_chars does not store a value that is out of range. strtof needs a terminated copy;
        // it gives infinity for "1e50", which finiteCorners refuses in a corner, and a tiny value
        // or 0 for "1e-60".
        if (error == std::errc::result_out_of_range) {
            const std::string copy(p, end);
            out = std::strtof(copy.c_str(), nullptr);
        } else if (error != std::errc()) {
            return 0;
        }
        return std::size_t(end - first);
    }

private:
    static bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static bool isLineBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    std::size_t wordLength(std::size_t from) const
    {
        std::size_t n = 0;
        while (from + n < end_ && !isSpace(buffer_[from + n]))
            ++n;
        return n;
    }

    // Whether blanks on the same line and then the word "normal" come at `from`.
    bool normalFollows(std::size_t from) const
    {
        if (from == end_ || !isSpace(buffer_[from]))
            return false;
        while (from < end_ && isSpace(buffer_[from]) && buffer_[from] != '\n')
            ++from;
        return std::string_view(buffer_.data() + from, wordLength(from)) == "normal";
    }

    // Keeps at least kLongestToken characters ahead unless the file ends first; false when
    // nothing is left.
    bool refill()
    {
        if (end_ - pos_ >= kLongestToken || eof_)
            return pos_ < end_;
        // Unread text moves to the front to make room at the back. `pos_` is cleared last, because
        // the move and the new `end_` both need its old value.
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        while (!eof_ && end_ < buffer_.size()) {
            const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, stream_);
            end_ += got;
            if (got == 0)
                eof_ = true;
        }
        return pos_ < end_;
    }

    std::FILE* stream_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

// `ok` gathers the outcome of several calls: once false it stays so, whatever the order in which
// the arguments are evaluated. A leading number is enough, so "0.5x" is 0.5.
float wordAsNumber(std::string_view word, bool& ok)
{
    float value = 0;
    ok = ok && TextCursor::parseFloatPrefix(word.data(), word.data() + word.size(), value) > 0;
    return value;
}

bool readAsciiFacet(TextCursor& text, StlFacet& facet)
{
    std::string_view words[3];
    if (!text.literal("facet") || !text.literal("normal") || !text.word(words[0]) || !text.word(words[1]) ||
        !text.word(words[2]))
        return false;
    bool numeric = true;
    const Vec3f normal(wordAsNumber(words[0], numeric), wordAsNumber(words[1], numeric),
                       wordAsNumber(words[2], numeric));
    // A normal with a word that is not a number becomes zero and the facet is kept; an unreadable
    // corner fails it.
    facet.normal = numeric ? normal : Vec3f::Zero();
    if (!text.literal("outer") || !text.literal("loop"))
        return false;
    for (Vec3f& corner : facet.vertex)
        if (!text.literal("vertex") || !text.number(corner.x()) || !text.number(corner.y()) ||
            !text.number(corner.z()))
            return false;
    facet.extra = {0, 0};
    return text.keyword("endloop") && text.keyword("endfacet");
}

// Every facet up to the end of the file or an "endsolid" that no further facet or solid follows.
bool readAsciiFacets(StlFile& file, std::FILE* stream, std::uint32_t first, bool& firstFile)
{
    skipByteOrderMark(stream);
    TextCursor text(stream);
    std::uint64_t count = first;
    bool ended = false;
    while (!text.atEnd()) {
        text.skipSpace();
        if (text.atEnd())
            break;
        if (text.literal("endsolid")) {
            text.skipName();
            ended = true;
            continue;
        }
        if (text.literal("solid")) {
            text.skipName();
            ended = false;
            continue;
        }
        if (ended && !text.startsWith("facet"))
            break;  // text after the last solid is not ours to read
        if (count >= kMaxFacets) {
            MESH_LOG_ERROR << "stl_read_facets: The file has too many facets.";
            return false;
        }
        // The estimate was too low, so the list grows by one. The reference below is taken after
        // this, since growing can move the facets.
        if (count == file.facets.size())
            file.facets.emplace_back();
        StlFacet& facet = file.facets[count];
        if (!readAsciiFacet(text, facet)) {
            MESH_LOG_ERROR << kSyntaxError;
            return false;
        }
        if (!finiteCorners(facet)) {
            MESH_LOG_ERROR << "stl_read_facets: Facet " << count << " has a corner that is not a finite number";
            return false;
        }
        includeCorners(file.stats, facet, firstFile);
        ++count;
    }
    // The true count replaces the estimate and both lists follow it: an estimate of 12 with 10
    // facets found cuts them to 10. Added neighbour records start with three open edges.
    file.stats.facetCount = std::uint32_t(count);
    file.stats.initialFacetCount = std::int32_t(count);
    file.facets.resize(count);
    file.neighbors.resize(count);
    return true;
}

}  // namespace

StlStream stl_open_count_facets(StlFile& file, const std::string& path)
{
    // Checked before opening as well: opening a pipe would wait for a writer.
    struct stat named {};
    // A path that cannot be examined does not count as irregular, so a missing file is reported by
    // the failed open.
    const bool irregular = ::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode);
    std::FILE* stream = irregular ? nullptr : boost::nowide::fopen(path.c_str(), "rb");
    if (!stream && !irregular) {
        MESH_LOG_ERROR << "stl_open_count_facets: Couldn't open " << path << " for reading";
        return nullptr;
    }
    if (irregular || !isRegularFile(stream)) {
        MESH_LOG_ERROR << "stl_open_count_facets: Couldn't open " << path << " for reading: not a regular file";
        if (stream)
            std::fclose(stream);
        return nullptr;
    }
    const std::int64_t size = fileSize(stream);
    // Small binary files are settled first, because the probe below needs 84 + 128 = 212 bytes and
    // a file of one facet has only 134.
    if (size < kBinaryHeaderSize + 4 * kBinaryRecordSize && headerStatesTheSize(stream, size)) {
        file.stats.kind = StlKind::Binary;
        std::rewind(stream);
        if (!countBinary(file, stream, size, path)) {
            std::fclose(stream);
            return nullptr;
        }
        return StlStream(stream);
    }
    unsigned char probe[kProbeSize];
    if (size < kBinaryHeaderSize + kProbeSize || !seekTo(stream, kBinaryHeaderSize) ||
        std::fread(probe, 1, kProbeSize, stream) != kProbeSize) {
        MESH_LOG_ERROR << "stl_open_count_facets: The input is an empty file: " << path;
        std::fclose(stream);
        return nullptr;
    }
    // One byte above 127 among those probed is enough for binary; the float -1 already holds 0x80
    // and 0xBF. Plain ASCII text has none.
    const bool binary = std::any_of(probe, probe + kProbeSize, [](unsigned char b) { return b > 127; });
    file.stats.kind = binary ? StlKind::Binary : StlKind::Ascii;
    std::rewind(stream);
    const bool counted = binary ? countBinary(file, stream, size, path) : countAscii(file, stream, path);
    if (!counted) {
        if (stream)
            std::fclose(stream);
        return nullptr;
    }
    // Up to here each failing path closes the stream by hand; from now on StlStream owns it.
    return StlStream(stream);
}

// Pass `firstFile` as true to start the bounds from this file's first facet, or false to widen the
// bounds already in the statistics. Facets below `first` are kept, which lets one list take in
// several files.
bool stl_read_facets(StlFile& file, std::FILE* stream, std::uint32_t first, bool firstFile)
{
    const bool ok = file.stats.kind == StlKind::Binary ? readBinaryFacets(file, stream, first, firstFile)
                                                       : readAsciiFacets(file, stream, first, firstFile);
    if (!ok)
        return false;
    StlStats& s = file.stats;
    s.size = s.max - s.min;
    // The diagonal of the bounding box: sizes 2, 3 and 6 give the root of 49, which is 7.
    s.boundingDiameter = std::sqrt(s.size.y() * s.size.y() + s.size.z() * s.size.z() + s.size.x() * s.size.x());
    return true;
}

bool stl_load(StlFile& file, const std::string& path)
{
    // Needed because addFacetCount adds to the count it finds.
    file = StlFile{};
    StlStream stream = stl_open_count_facets(file, path);
    if (!stream)
        return false;
    // The lists get their size before reading, since the binary reader writes by index. After a
    // failure they may be partly filled.
    file.facets.assign(file.stats.facetCount, StlFacet{});
    file.neighbors.assign(file.stats.facetCount, StlNeighbors{});
    const bool ok = stl_read_facets(file, stream.get(), 0, true);
    stream.reset();
    return ok;
}
