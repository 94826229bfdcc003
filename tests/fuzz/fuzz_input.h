#pragma once

// Hands fuzz input to the importer the way a user would: as a file with the right extension.

#include "mesh/mesh_io.h"
#include "mesh/mesh_model.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

class FuzzInputFile {
public:
    explicit FuzzInputFile(const std::string& extension)
    {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/quorvex-fuzz-XXXXXX" + extension;
        const int fd = mkstemps(pattern.data(), int(extension.size()));
        if (fd < 0) {
            std::perror("mkstemps");
            std::abort();
        }
        close(fd);
        path_ = pattern;
    }
    ~FuzzInputFile() { std::remove(path_.c_str()); }
    FuzzInputFile(const FuzzInputFile&) = delete;
    FuzzInputFile& operator=(const FuzzInputFile&) = delete;

    // Writes the bytes and imports them into a model that already holds a mesh.
    void import(const std::uint8_t* data, std::size_t size) const
    {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f)
            std::abort();
        if (size > 0 && std::fwrite(data, 1, size, f) != size)
            std::abort();
        std::fclose(f);
        MeshModel model;
        model.vertices = {Vec3f(1, 2, 3)};
        const bool ok = import_mesh(path_, model);
        // A failed import must leave the model exactly as it was.
        if (!ok && (model.vertices.size() != 1 || !model.faces.empty()))
            std::abort();
        for (const Vec3i& face : model.faces)
            for (int c = 0; c < 3; ++c)
                if (face[c] < 0 || std::size_t(face[c]) >= model.vertices.size())
                    std::abort();
    }

private:
    std::string path_;
};
