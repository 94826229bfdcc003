#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Gathers text lines in a large block and writes it to a C stream piece by piece; every write is
// checked. Numbers come out exactly as the C formats named below would print them, only faster.
class TextBlockWriter {
public:
    explicit TextBlockWriter(std::FILE* file);

    void text(std::string_view s) { block_.append(s); }
    void character(char c) { block_ += c; }
    void integer(std::int64_t value);
    // printf("%.*f", precision, value)
    void fixed(double value, int precision);
    // printf("% .*E", precision, value): a space before numbers without a minus sign, upper case
    void scientificSpaced(double value, int precision);
    // printf("%f", value) where that text reads back as value (read as strtod reads it, then
    // rounded to float); otherwise the shortest text that does, so that small or very precise
    // coordinates survive. A finite value is expected.
    void fixedOrExactFloat(float value);
    void endLine();

    // Writes what is left; false when any write failed.
    bool finish();

private:
    void flush();

    std::FILE* file_;
    std::string block_;
    bool ok_ = true;
};
