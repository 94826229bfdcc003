// libFuzzer entry point; the build gives each target its file extension (".stl" or ".obj").

#include "fuzz_input.h"

#include <boost/log/core.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzInputFile file(FUZZ_EXTENSION);
    static const bool quiet = [] {
        boost::log::core::get()->set_logging_enabled(false);
        return true;
    }();
    (void)quiet;
    file.import(data, size);
    return 0;
}
