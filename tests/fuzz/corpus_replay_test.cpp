// Replays the fuzz corpus and every crash input found so far through the importer.

#include "fuzz_input.h"

#include <boost/log/core.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace {

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void replay(const std::string& folder, const std::string& extension)
{
    boost::log::core::get()->set_logging_enabled(false);
    // One temporary file serves the whole folder, because each import opens it with "wb" and so
    // empties it before writing.
    const FuzzInputFile file(extension);
    const std::filesystem::path dir = std::filesystem::path(QUORVEX_FUZZ_DIR) / folder;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename() != ".gitkeep")
            inputs.push_back(entry.path());
    // The directory iterator gives no fixed order, so sorting makes one run comparable with the
    // next.
    std::sort(inputs.begin(), inputs.end());
    for (const auto& input : inputs) {
        // The name goes to the unbuffered std::cerr before the import, because a broken rule there
        // aborts the process instead of failing an assertion. The last name printed is then the
        // input that did it.
        std::cerr << "replaying " << input.lexically_relative(QUORVEX_FUZZ_DIR).string() << "\n";
        const std::vector<std::uint8_t> bytes = readBytes(input);
        // For an empty input data() may be null, which import never passes to fwrite when the size
        // is 0.
        file.import(bytes.data(), bytes.size());
    }
    boost::log::core::get()->set_logging_enabled(true);
}

TEST(FuzzCorpus, StlInputsReplayWithoutFault) { replay("corpus/stl", ".stl"); }
TEST(FuzzCorpus, ObjInputsReplayWithoutFault) { replay("corpus/obj", ".obj"); }
TEST(FuzzCorpus, CrashInputsReplayWithoutFault)
{
    replay("crashes/stl", ".stl");
    replay("crashes/obj", ".obj");
}

}  // namespace
