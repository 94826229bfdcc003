/*
 * Puts text on disk by filling a temporary file in the target's folder and renaming it over the
 * target. Links are resolved first, then the kind of file found decides: a character device is
 * written in place, a folder or pipe is refused, and a regular file or a free name takes the
 * temporary route. Once the temporary exists, every way out either renames it or tries to unlink
 * it.
 */
#include "mesh/file_replace.h"

#include "mesh/log.h"

#include <boost/nowide/cstdio.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Where the file really lives: a symbolic link is followed, so that the link stays and the file
// it names is replaced.
std::string resolvedTarget(const std::string& path)
{
    char resolved[PATH_MAX];
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && ::realpath(path.c_str(), resolved) != nullptr)
        return resolved;
    return path;
}

// A fresh file beside the target, with the permissions a new file would get (the umask applies),
// or those of the file it will replace.
struct Temporary {
    std::string path;
    int fd = -1;
};

// Staying in the target's folder normally keeps both names on one file system, which rename needs.
// For part.stl, process 4711 and counter 0 the name is .part.stl.4711.0.tmp. An fd of -1 in the
// result means no file was made.
Temporary createBeside(const std::string& target, const struct stat* existing)
{
    static std::atomic<unsigned> counter{0};
    const fs::path t(target);
    const fs::path folder = t.has_parent_path() ? t.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Cut so that the temporary name stays within the length a folder entry may have.
        std::string name(1, '.');
        name += t.filename().string().substr(0, 200);
        name += '.';
        name += std::to_string(::getpid());
        name += '.';
        name += std::to_string(counter++);
        name += ".tmp";
        Temporary temp{(folder / name).string(), -1};
        // O_EXCL makes open fail on a name already taken, so no existing file is overwritten; only
        // that failure earns another try, with the next counter value.
        temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (temp.fd >= 0) {
            // The umask trims the mode given to open but not the one given to fchmod.
            if (existing != nullptr)
                ::fchmod(temp.fd, existing->st_mode & 07777);
            return temp;
        }
        if (errno != EEXIST)
            break;
    }
    return {};
}

bool writeAndFlush(std::FILE* file, const std::function<void(TextBlockWriter&)>& fill, bool sync)
{
    TextBlockWriter out(file);
    fill(out);
    // Each call stands to the left of && ok, so it runs even after an earlier failure, and a later
    // success cannot hide that failure.
    bool ok = out.finish();
    ok = std::fflush(file) == 0 && ok;
    if (sync)
        ok = ::fsync(::fileno(file)) == 0 && ok;
    return ok;
}

bool writeDirectly(const std::string& path, std::string_view writer,
                   const std::function<void(TextBlockWriter&)>& fill)
{
    std::FILE* file = boost::nowide::fopen(path.c_str(), "w");
    if (file == nullptr) {
        MESH_LOG_ERROR << writer << ": Couldn't open " << path << " for writing";
        return false;
    }
    // No sync here, because fsync can fail on a device that does not support it.
    const bool written = writeAndFlush(file, fill, false);
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        MESH_LOG_ERROR << writer << ": Couldn't write " << path;
        return false;
    }
    return true;
}

}  // namespace

bool write_file_replacing(const std::string& path, std::string_view writer,
                          const std::function<void(TextBlockWriter&)>& fill)
{
    const std::string target = resolvedTarget(path);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISCHR(existing.st_mode))
        return writeDirectly(path, writer, fill);
    // A folder cannot be replaced; opening a pipe would wait for a reader.
    if (exists && !S_ISREG(existing.st_mode)) {
        MESH_LOG_ERROR << writer << ": Couldn't open " << path << " for writing";
        return false;
    }

    Temporary temp = createBeside(target, exists ? &existing : nullptr);
    if (temp.fd < 0) {
        MESH_LOG_ERROR << writer << ": Couldn't open " << path << " for writing";
        return false;
    }
    // On success the stream owns the descriptor, so fclose alone closes it from here on.
    std::FILE* file = ::fdopen(temp.fd, "w");
    if (file == nullptr) {
        ::close(temp.fd);
        ::unlink(temp.path.c_str());
        MESH_LOG_ERROR << writer << ": Couldn't open " << path << " for writing";
        return false;
    }
    bool ok = false;
    try {
        ok = writeAndFlush(file, fill, true);
    } catch (...) {
        std::fclose(file);
        ::unlink(temp.path.c_str());
        throw;
    }
    // Closing can report a late write error, so it must precede the rename.
    ok = std::fclose(file) == 0 && ok;
    ok = ok && std::rename(temp.path.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.path.c_str());
        MESH_LOG_ERROR << writer << ": Couldn't write " << path;
    }
    return ok;
}
