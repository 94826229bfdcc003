#include "mesh/text_block_writer.h"

#include <algorithm>
#include <charconv>
#include <cctype>

namespace {

constexpr std::size_t kBlock = 1 << 16;
constexpr std::size_t kLine = 512;  // more than any line the writers make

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
