#include "subdivision/available_memory.h"

#include "support/fake_system_root.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

constexpr std::size_t GiB = std::size_t(1) << 30;
constexpr std::size_t MiB = std::size_t(1) << 20;

struct MemoryCase {
    const char* name;
    std::function<void(FakeSystemRoot&)> setUp;
    std::size_t expected;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class AvailableMemory : public testing::TestWithParam<MemoryCase> {};

TEST_P(AvailableMemory, IsMemAvailableBoundedByWhatTheControlGroupsLeave)
{
    FakeSystemRoot system;
    system.withMemAvailable(16 * GiB);
    GetParam().setUp(system);
    EXPECT_EQ(availableMemoryBytesUnder(system.root()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AvailableMemory,
    testing::Values(
        MemoryCase{"NoControlGroupFiles", [](FakeSystemRoot&) {}, 16 * GiB},
        MemoryCase{"V2LimitLessUsage",
                   [](FakeSystemRoot& s) {
                       s.inCgroup("0::/user.slice/app.scope\n")
                           .cgroupFile("user.slice/app.scope/memory.max", std::to_string(6 * GiB))
                           .cgroupFile("user.slice/app.scope/memory.current", std::to_string(2 * GiB));
                   },
                   4 * GiB},
        MemoryCase{"V2WithoutLimit",
                   [](FakeSystemRoot& s) {
                       s.inCgroup("0::/user.slice\n")
                           .cgroupFile("user.slice/memory.max", "max")
                           .cgroupFile("user.slice/memory.current", std::to_string(2 * GiB));
                   },
                   16 * GiB},
        MemoryCase{"V2ParentLimitBindsItsChildren",
                   [](FakeSystemRoot& s) {
                       s.inCgroup("0::/slice/app\n")
                           .cgroupFile("slice/memory.max", std::to_string(3 * GiB))
                           .cgroupFile("slice/memory.current", std::to_string(1 * GiB))
                           .cgroupFile("slice/app/memory.max", std::to_string(8 * GiB))
                           .cgroupFile("slice/app/memory.current", std::to_string(1 * GiB));
                   },
                   2 * GiB},
        MemoryCase{"V2InAContainerWhoseHostPathIsNotVisible",
                   [](FakeSystemRoot& s) {
                       s.inCgroup("0::/kubepods/pod42/abc\n")
                           .cgroupFile("memory.max", std::to_string(1 * GiB))
                           .cgroupFile("memory.current", std::to_string(256 * MiB));
                   },
                   768 * MiB},
        MemoryCase{"V2HybridUnderUnified",
                   [](FakeSystemRoot& s) {
                       s.inCgroup("0::/app\n")
                           .cgroupFile("unified/app/memory.max", std::to_string(5 * GiB))
                           .cgroupFile("unified/app/memory.current", std::to_string(1 * GiB));
                   },
                   4 * GiB},
        MemoryCase{"V1LimitLessUsage",
                   [](FakeSystemRoot& s) {
                       s.inCgroup("5:cpuacct,cpu:/\n4:memory:/docker/abc\n0::/\n")
                           .cgroupFile("memory/docker/abc/memory.limit_in_bytes", std::to_string(3 * GiB))
                           .cgroupFile("memory/docker/abc/memory.usage_in_bytes", std::to_string(512 * MiB));
                   },
                   3 * GiB - 512 * MiB},
        MemoryCase{"V1WithoutLimit",
                   [](FakeSystemRoot& s) {
                       s.inCgroup("4:memory:/\n")
                           .cgroupFile("memory/memory.limit_in_bytes", "9223372036854771712")
                           .cgroupFile("memory/memory.usage_in_bytes", std::to_string(1 * GiB));
                   },
                   16 * GiB},
        MemoryCase{"UsageAboveTheLimitLeavesNothing",
                   [](FakeSystemRoot& s) {
                       s.inCgroup("0::/full\n")
                           .cgroupFile("full/memory.max", std::to_string(1 * GiB))
                           .cgroupFile("full/memory.current", std::to_string(2 * GiB));
                   },
                   0},
        MemoryCase{"ControlGroupAboveMemAvailableBindsNothing",
                   [](FakeSystemRoot& s) {
                       s.withMemAvailable(2 * GiB)
                           .inCgroup("0::/big\n")
                           .cgroupFile("big/memory.max", std::to_string(20 * GiB))
                           .cgroupFile("big/memory.current", "0");
                   },
                   2 * GiB}),
    [](const testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

}  // namespace
