#pragma once

// How much more memory this process can count on: the kernel's estimate of what can be allocated
// without swapping (MemAvailable), bounded by what the address-space and data-segment limits
// (RLIMIT_AS, RLIMIT_DATA) still leave. On a machine without swap, going past it does not make an
// allocation fail: the kernel ends the process.

#include <cstddef>
#include <string>

std::size_t availableMemoryBytes();

// "3.20 GB", "512 MB", "300 kB": a byte count for a message.
std::string describeBytes(std::size_t bytes);
