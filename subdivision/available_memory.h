#pragma once

// How much more memory this process can count on: the kernel's estimate of what can be allocated
// without swapping (MemAvailable), bounded by what the process's control groups still leave (their
// limit less their usage, at every level of the hierarchy, cgroup v2 and v1) and by what the
// address-space and data-segment limits (RLIMIT_AS, RLIMIT_DATA) still leave. On a machine without
// swap, going past it does not make an allocation fail: the kernel ends the process.

#include <cstddef>
#include <filesystem>
#include <string>

// The reading of the machine the process runs on.
std::size_t availableMemoryBytes();

// The same reading with proc/ and sys/ taken from under `root` instead of "/" (a folder of fake
// files in tests); the resource limits are the process's own.
std::size_t availableMemoryBytesUnder(const std::filesystem::path& root);

// "3.20 GB", "512 MB", "300 kB": a byte count for a message.
std::string describeBytes(std::size_t bytes);
