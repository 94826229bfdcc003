#pragma once

// Bytes of STL files for the tests.

#include "support/temp_dir.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Binary STL bytes: an 80-byte header, a stored count and 50-byte records.
class BinaryStl {
public:
    explicit BinaryStl(const std::string& header = "binary test") : bytes_(80, '\0')
    {
        bytes_.replace(0, std::min<std::size_t>(header.size(), 80), header.substr(0, 80));
        bytes_.append(4, '\0');
    }

    BinaryStl& facet(const float normal[3], const float corners[9], std::uint8_t a = 0, std::uint8_t b = 0)
    {
        append(normal, 3);
        append(corners, 9);
        bytes_.push_back(char(a));
        bytes_.push_back(char(b));
        return *this;
    }

    BinaryStl& facet(std::initializer_list<float> corners)
    {
        const float normal[3] = {0, 0, -1};  // a sign bit keeps the content test on the binary side
        return facet(normal, corners.begin());
    }

    std::string bytes(std::int64_t storedCount = -1) const
    {
        std::string out = bytes_;
        const std::uint32_t count = storedCount < 0 ? std::uint32_t((out.size() - 84) / 50) : std::uint32_t(storedCount);
        std::memcpy(out.data() + 80, &count, 4);
        return out;
    }

private:
    void append(const float* values, int n)
    {
        const char* p = reinterpret_cast<const char*>(values);
        bytes_.append(p, p + 4 * n);
    }

    std::string bytes_;
};

// ASCII STL text of one facet in the usual seven-line layout.
inline std::string asciiFacet(const float c[9], const std::string& normal = "0 0 1")
{
    auto v = [&](int k) {
        return "      vertex " + std::to_string(c[3 * k]) + " " + std::to_string(c[3 * k + 1]) + " " +
               std::to_string(c[3 * k + 2]) + "\n";
    };
    return "  facet normal " + normal + "\n    outer loop\n" + v(0) + v(1) + v(2) + "    endloop\n  endfacet\n";
}
