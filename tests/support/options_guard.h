#pragma once

#include "subdivision/options.h"

// Restores the process-wide subdivision options that a test changes.
class OptionsGuard {
public:
    OptionsGuard() : saved(SubdivisionOptions::instance()) {}
    ~OptionsGuard() { SubdivisionOptions::instance() = saved; }
    OptionsGuard(const OptionsGuard&) = delete;
    OptionsGuard& operator=(const OptionsGuard&) = delete;

private:
    SubdivisionOptions saved;
};
