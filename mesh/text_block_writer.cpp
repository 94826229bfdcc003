#include "mesh/text_block_writer.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>

namespace {

constexpr std::size_t kBlock = 1 << 16;
constexpr std::size_t kLine = 512;  // more than any line the writers make

// The double nearest the text, as strtod gives it, rounded to float: how the OBJ reader takes a
// number. Rounding twice differs from rounding once to float for a few texts, so even the shortest
// text of a float is checked.
bool readsBackAs(const char* first, const char* last, float value)
{
    double read = 0;
    const auto [end, error] = std::from_chars(first, last, read);
    return error == std::errc() && end == last && float(read) == value;
}

// Whether printf("%f", value) reads back as value, without making the text. From 2^24 on every
// float is an integer, which "%f" writes exactly. Below, value * 10^6 is exact in double (24 + 20
// bits), so rounding it to an integer gives the six decimals printf prints, and dividing by 10^6
// rounds as strtod rounds that text.
bool fixedReadsBack(float value)
{
    if (std::abs(value) >= 16777216.0f)
        return true;
    const double millionths = std::nearbyint(double(value) * 1e6);
    return float(millionths / 1e6) == value;
}

}  // namespace

TextBlockWriter::TextBlockWriter(std::FILE* file) : file_(file) { block_.reserve(kBlock + kLine); }

void TextBlockWriter::integer(std::int64_t value)
{
    char text[24];
    block_.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void TextBlockWriter::fixed(double value, int precision)
{
    char text[400];  // the largest double in fixed notation has 309 digits before the point
    block_.append(text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision).ptr);
}

void TextBlockWriter::scientificSpaced(double value, int precision)
{
    char text[64];
    char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, precision).ptr;
    std::transform(text, end, text, [](char c) { return char(std::toupper(static_cast<unsigned char>(c))); });
    if (text[0] != '-')
        block_ += ' ';
    block_.append(text, end);
}

void TextBlockWriter::fixedOrExactFloat(float value)
{
    if (fixedReadsBack(value)) {
        fixed(double(value), 6);
        return;
    }
    char text[64];
    char* end = std::to_chars(text, text + sizeof text, value).ptr;
    // Nine significant digits tell every float apart, also after the double rounding.
    for (int digits = 0; !readsBackAs(text, end, value) && digits < 9; ++digits)
        end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, digits).ptr;
    block_.append(text, end);
}

void TextBlockWriter::endLine()
{
    block_ += '\n';
    if (block_.size() >= kBlock)
        flush();
}

bool TextBlockWriter::finish()
{
    flush();
    return ok_;
}

void TextBlockWriter::flush()
{
    if (ok_ && !block_.empty())
        ok_ = std::fwrite(block_.data(), 1, block_.size(), file_) == block_.size();
    block_.clear();
}
