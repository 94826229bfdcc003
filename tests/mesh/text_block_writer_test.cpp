/*
 * Drives TextBlockWriter against temporary streams and compares the bytes that arrive with printf
 * output or fixed strings. Most tests pass a lambda to written(), which runs it on a fresh writer,
 * finishes it and returns the text. The float tests share one list of awkward values; the last
 * test bypasses the helper to see a failing stream reported by finish().
 */
#include "mesh/text_block_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// What the writer put into a temporary stream, read back.
template <class Write>
std::string written(Write&& write)
{
    std::FILE* file = std::tmpfile();
    // The writer does not close the stream. It is destroyed on return, after fclose below, so its
    // destructor must not touch the stream once finish() has run.
    TextBlockWriter writer(file);
    write(writer);
    EXPECT_TRUE(writer.finish());
    std::string text(std::size_t(std::ftell(file)), '\0');
    // Going from writing to reading on one stream needs a reposition in between, and the read has
    // to start at byte 0.
    std::rewind(file);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), file), text.size());
    std::fclose(file);
    return text;
}

std::string printed(const char* format, double value)
{
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Awkward floats: signed zeros, denormals, extremes, halfway cases, NaN and infinities, then
// random bit patterns.
std::vector<float> awkwardFloats()
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 0.1f, 0.123456789f, -2.0f, 3.0f, 1e-7f, 5e-7f,
                                 4.9999995e-7f, 1e10f, 123456.5f, 0.0000005f, 9.9999999e-9f,
                                 std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), inf, -inf,
                                 std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()};
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i)
        values.push_back(std::bit_cast<float>(std::uint32_t(rng())));
    return values;
}

TEST(TextBlockWriter, NumbersMatchTheCFormats)
{
    for (const float v : awkwardFloats()) {
        ASSERT_EQ(written([&](TextBlockWriter& w) { w.fixed(double(v), 6); }), printed("%.6f", double(v))) << v;
        ASSERT_EQ(written([&](TextBlockWriter& w) { w.scientificSpaced(double(v), 8); }),
                  printed("% .8E", double(v)))
            << v;
    }
}

// "%f" wherever strtod, rounded to float, reads it back as the value; elsewhere a text that does,
// no longer than the shortest text of the float.
TEST(TextBlockWriter, FixedOrExactFloatReadsBackExactly)
{
    std::vector<float> values = awkwardFloats();
    // Where "%f" is sometimes exact and sometimes not: coordinates of ordinary size, and six-decimal ones.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> ordinary(-20.0f, 20.0f), small(-1e-5f, 1e-5f);
    for (int i = 0; i < 20000; ++i) {
        values.push_back(ordinary(rng));
        values.push_back(small(rng));
        // Multiples of 1e-6 from -10 to 10. Floats there lie at most 2^-20 apart, so rounding
        // moves the number by under 4.8e-7, less than half a step, and six decimals recover it.
        values.push_back(float(double(int(rng() % 20000001) - 10000000) * 1e-6));
    }
    values.push_back(std::bit_cast<float>(std::uint32_t(0x15ae43fd)));  // shortest text misread through the double
    values.push_back(-std::bit_cast<float>(std::uint32_t(0x15ae43fd)));
    for (const float scale : {1e-3f, 1e-30f})
        values.push_back(0.61803399f * scale);
    std::size_t fixed = 0;
    for (const float v : values) {
        if (!std::isfinite(v))
            continue;
        const std::string text = written([&](TextBlockWriter& w) { w.fixedOrExactFloat(v); });
        const float back = float(std::strtod(text.c_str(), nullptr));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(v)) << text;
        const std::string printedText = printed("%.6f", double(v));
        if (float(std::strtod(printedText.c_str(), nullptr)) == v) {
            ASSERT_EQ(text, printedText);
            ++fixed;
            continue;
        }
        char shortest[64];
        const std::size_t length = std::size_t(std::to_chars(shortest, shortest + sizeof shortest, v).ptr - shortest);
        // One extra character leaves room for another digit where the shortest text, read as a
        // double and then rounded to float, gives a neighbour.
        ASSERT_LE(text.size(), length + 1) << text;
    }
    // Guards against the "%f" branch hardly being taken, which would leave its check without
    // force.
    EXPECT_GT(fixed, 100u);
    EXPECT_EQ(written([](TextBlockWriter& w) { w.fixedOrExactFloat(-0.0f); }), "-0.000000");
    EXPECT_EQ(written([](TextBlockWriter& w) { w.fixedOrExactFloat(1e-30f); }), "1e-30");
    EXPECT_EQ(written([](TextBlockWriter& w) { w.fixedOrExactFloat(0.1234567f); }), "0.1234567");
    EXPECT_EQ(written([](TextBlockWriter& w) { w.fixedOrExactFloat(-2.5f); }), "-2.500000");
}

TEST(TextBlockWriter, IntegersTextAndLinesComeOutInOrder)
{
    const std::string text = written([](TextBlockWriter& w) {
        w.text("f");
        w.character(' ');
        // The smallest 64-bit value, spelled as a difference because its magnitude does not fit in
        // a long long. Negating it overflows, so a writer cannot simply print a minus and the
        // negated number.
        w.integer(-9223372036854775807LL - 1);
        w.endLine();
        w.integer(0);
        w.endLine();
    });
    EXPECT_EQ(text, "f -9223372036854775808\n0\n");
}

TEST(TextBlockWriter, LargeOutputIsWrittenWhole)
{
    const std::string text = written([](TextBlockWriter& w) {
        // Makes 588,890 bytes: 488,890 digits and 100,000 line ends.
        for (int i = 0; i < 100000; ++i) {
            w.integer(i);
            w.endLine();
        }
    });
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 100000);
    EXPECT_EQ(text.substr(text.size() - 6), "99999\n");
}

TEST(TextBlockWriter, AFailedWriteIsReported)
{
    std::FILE* full = std::fopen("/dev/full", "w");
    if (!full)
        GTEST_SKIP() << "/dev/full is not available";
    // Without a stdio buffer the error comes up during the write. Otherwise the bytes could wait
    // in the stream until fclose, after finish() has answered.
    std::setvbuf(full, nullptr, _IONBF, 0);
    TextBlockWriter writer(full);
    writer.text("anything");
    writer.endLine();
    EXPECT_FALSE(writer.finish());
    std::fclose(full);
}

}  // namespace
