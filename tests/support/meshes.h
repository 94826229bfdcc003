#pragma once

// The shared folder of real meshes; tests that read it skip when it is absent.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

inline std::filesystem::path realMeshDir() { return QUORVEX_MESH_DIR; }

#define SKIP_WITHOUT_REAL_MESHES()                                                   \
    do {                                                                             \
        if (!std::filesystem::is_directory(realMeshDir()))                           \
            GTEST_SKIP() << "real meshes not found at " << realMeshDir().string();   \
    } while (0)
