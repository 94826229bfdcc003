// Both writers go through the temporary-file replacement: a failed export never costs the file
// that was there before, and no number that is not finite reaches a file.

#include "mesh/file_replace.h"
#include "mesh/mesh_io.h"
#include "mesh/obj.h"
#include "mesh/stl_file.h"

#include "child_process.h"
#include "support/capture.h"
#include "support/shapes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

const std::string kOldContent = "the user's earlier good file\n";

struct WriterCase {
    const char* name;
    const char* extension;
    const char* writer;  // the prefix of the writer's messages
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

const WriterCase kWriters[] = {{"stl", ".stl", "its_write_stl_ascii"}, {"obj", ".obj", "stl_write_obj"}};

// Large enough that either format fills a few pages: about 100 KB of OBJ, 800 KB of STL.
MeshModel largeMesh() { return MeshModel(shapes::torus(40, 40)); }

// A set makes the comparison independent of the order in which the directory lists its entries.
std::set<std::string> entries(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The folder holds the target, with its old bytes, and nothing else: no temporary file is left.
testing::AssertionResult keptAsItWas(const fs::path& target)
{
    if (TempDir::read(target.string()) != kOldContent)
        return testing::AssertionFailure() << "the old file changed: " << target;
    const std::set<std::string> names = entries(target.parent_path());
    // Comparing the whole listing catches a leftover temporary file whatever its name is.
    if (names != std::set<std::string>{target.filename().string()})
        return testing::AssertionFailure() << names.size() << " entries in " << target.parent_path();
    return testing::AssertionSuccess();
}

// The stream is a temporary, so it is flushed and closed at the semicolon, before an export can
// touch the file.
void writeOld(const fs::path& target) { std::ofstream(target, std::ios::binary) << kOldContent; }

class Replacing : public testing::TestWithParam<WriterCase> {
protected:
    // Each test passes its own folder name, so that the listing checks see just the files of that
    // step. Calling it again with the same name is fine, since create_directories accepts an
    // existing folder.
    fs::path target(const std::string& folder = "") const
    {
        const fs::path dirPath = fs::path(dir_.path(folder));
        fs::create_directories(dirPath);
        return dirPath / (std::string("out") + GetParam().extension);
    }
    std::string couldntWrite(const fs::path& path) const
    {
        return std::string("error: ") + GetParam().writer + ": Couldn't write " + path.string();
    }
    std::string couldntOpen(const fs::path& path) const
    {
        return std::string("error: ") + GetParam().writer + ": Couldn't open " + path.string() + " for writing";
    }

    TempDir dir_;
};

TEST_P(Replacing, SuccessReplacesTheOldFileAndLeavesNothingElse)
{
    const fs::path path = target("ok");
    writeOld(path);
    // With the common mask 022 a new file would get 0644, so finding 0640 afterwards shows that
    // the mode was taken from the replaced file.
    fs::permissions(path, fs::perms(0640));
    StdoutCapture out;
    ASSERT_TRUE(export_mesh(path.string(), MeshModel(shapes::tetrahedron())));
    EXPECT_NE(TempDir::read(path.string()), kOldContent);
    EXPECT_EQ(entries(path.parent_path()), std::set<std::string>{path.filename().string()});
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));  // the replaced file's permissions

    // umask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const fs::path fresh = path.parent_path() / (std::string("new") + GetParam().extension);
    ASSERT_TRUE(export_mesh(fresh.string(), MeshModel(shapes::tetrahedron())));
    // For example, mask 022 turns 0666 into 0644.
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0666 & ~mask));  // as any new file
    // The same mesh must give the same bytes whether or not a file was there before.
    EXPECT_EQ(TempDir::read(fresh.string()), TempDir::read(path.string()));
}

// The disk fills up in the middle of the export: a limit on the size of files the child may write.
TEST_P(Replacing, FileSizeLimitKeepsTheOldFile)
{
    const fs::path path = target("limited");
    writeOld(path);
    const int code = runInChild([&] {
        // By default this signal kills a process that writes past the limit. Ignored, it lets the
        // write fail with an error that the exporter can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        // 8192 bytes is far below the size of either format's output, so the failure comes after
        // part of the file has been written. The limit ends with the child.
        limit.rlim_cur = 8192;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return kChildCannotSetUp;
        LogCapture log;
        StdoutCapture out;
        if (export_mesh(path.string(), largeMesh()))
            return 1;
        // A search rather than an equality, so other log lines around the expected message do no
        // harm.
        return log.text().find(couldntWrite(path)) != std::string::npos ? 0 : 2;
    });
    if (code == kChildCannotSetUp)
        GTEST_SKIP() << "cannot lower the file size limit here";
    EXPECT_EQ(code, 0) << "1: the export answered true, 2: no \"Couldn't write\" message";
    // Checked in the parent, which can read the same folder once the child is gone.
    EXPECT_TRUE(keptAsItWas(path));
}

// A real full filesystem: a 32 KiB tmpfs, mounted in a mount namespace of the child only.
TEST_P(Replacing, FullTmpfsKeepsTheOldFile)
{
    const fs::path mountPoint = dir_.path("disk");
    fs::create_directories(mountPoint);
    const fs::path path = mountPoint / (std::string("out") + GetParam().extension);
    const int code = runInChild([&] {
        // The order matters: the child first gets its own mount namespace, then marks every mount
        // in it private so that nothing spreads back to the parent, and only then mounts the
        // tmpfs. Without the needed privilege the first call fails and the test is skipped.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=32k") != 0)
            return kChildCannotSetUp;
        // The old file has to be written after the mount, which would otherwise hide it.
        writeOld(path);
        LogCapture log;
        StdoutCapture out;
        const bool exported = export_mesh(path.string(), largeMesh());
        const bool logged = log.text().find(couldntWrite(path)) != std::string::npos;
        // Looked at inside the child and before the unmount, because the parent never sees this
        // tmpfs and its content goes away with it.
        const bool kept = keptAsItWas(path);
        ::umount(mountPoint.c_str());
        // The first failed check decides the code, so 3 means that the export failed and logged as
        // expected but the folder was not as before.
        return exported ? 1 : !logged ? 2 : !kept ? 3 : 0;
    });
    if (code == kChildCannotSetUp)
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    EXPECT_EQ(code, 0) << "1: the export answered true, 2: no \"Couldn't write\" message, 3: the old file changed";
}

// The folder cannot take a new entry. Root ignores permission bits, so as root the export runs in
// a child that has given up root for the unprivileged "nobody".
TEST_P(Replacing, ReadOnlyFolderKeepsTheOldFile)
{
    const fs::path path = target("readonly");
    writeOld(path);
    // Without write permission on the folder no entry can be created or renamed in it, although
    // the old file itself stays writable.
    fs::permissions(path.parent_path(), fs::perms(0555));
    // Shared by both branches below, so the same checks run with and without root. Its results 0,
    // 1 and 2 cannot be mistaken for kChildCannotSetUp, which is 77.
    const auto exportFails = [&] {
        LogCapture log;
        StdoutCapture out;
        if (export_mesh(path.string(), largeMesh()))
            return 1;
        return log.text().find(couldntOpen(path)) != std::string::npos ? 0 : 2;
    };
    int code = 0;
    if (::geteuid() != 0) {
        code = exportFails();
    } else {
        code = runInChild([&] {
            // The user id has to go last: once setuid has given up root, the process may no longer
            // change its groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                return kChildCannotSetUp;
            return exportFails();
        });
    }
    // Put back before the skip and the checks, so that each way out of the test leaves a folder
    // whose entries can be removed.
    fs::permissions(path.parent_path(), fs::perms(0755));
    if (code == kChildCannotSetUp)
        GTEST_SKIP() << "running as root and unable to give up root, so permissions cannot be tested";
    EXPECT_EQ(code, 0) << "1: the export answered true, 2: no \"Couldn't open\" message";
    EXPECT_TRUE(keptAsItWas(path));
}

TEST_P(Replacing, NonFiniteCoordinateIsRefusedAndTheOldFileKept)
{
    // NaN needs its own case because every ordered comparison with it is false, so a check against
    // bounds can miss it where it would catch the infinities.
    for (const float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(bad);
        const fs::path path = target("nonfinite");
        // Written again in each round, so a file damaged by one value cannot affect the result of
        // the next.
        writeOld(path);
        MeshModel model = largeMesh();
        model.vertices[7].y() = bad;  // as one overflowing subdivision pass leaves it
        LogCapture log;
        StdoutCapture out;
        EXPECT_FALSE(export_mesh(path.string(), model));
        EXPECT_NE(log.text().find(std::string("error: ") + GetParam().writer +
                                  ": The mesh has a coordinate that is not a finite number: " + path.string()),
                  std::string::npos)
            << log.text();
        EXPECT_TRUE(keptAsItWas(path));
    }
}

TEST_P(Replacing, FolderNamedLikeTheFileFailsToOpen)
{
    const fs::path path = target("folder");
    // The output path itself becomes a folder, so there is no regular file to replace.
    fs::create_directory(path);
    LogCapture log;
    StdoutCapture out;
    EXPECT_FALSE(export_mesh(path.string(), MeshModel(shapes::tetrahedron())));
    EXPECT_NE(log.text().find(couldntOpen(path)), std::string::npos) << log.text();
    EXPECT_TRUE(fs::is_directory(path));
    // Also shows that no temporary file was put inside the folder.
    EXPECT_TRUE(fs::is_empty(path));
}

// A link stays a link: the file it names is the one replaced, in the folder where it lives.
TEST_P(Replacing, SymbolicLinkKeepsPointingAtTheNewFile)
{
    const fs::path real = target("real");
    writeOld(real);
    // Nothing exists at this path yet, as create_symlink requires. The link and the real file sit
    // in different folders, so a temporary file left beside the real one would raise the count
    // checked at the end.
    const fs::path link = target("links");
    fs::create_symlink(real, link);
    StdoutCapture out;
    ASSERT_TRUE(export_mesh(link.string(), MeshModel(shapes::tetrahedron())));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(TempDir::read(real.string()), kOldContent);
    EXPECT_EQ(entries(real.parent_path()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Writers, Replacing, testing::ValuesIn(kWriters),
                         [](const testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

TEST(WriteFileReplacing, ErrorRaisedWhileWritingRemovesTheTemporary)
{
    TempDir dir;
    const fs::path path = dir.path("out.txt");
    writeOld(path);
    // The callback fails after it has handed over some text. The exception must reach the caller
    // unchanged, and the partial text must not reach the target.
    EXPECT_THROW(write_file_replacing(path.string(), "test", [](TextBlockWriter& out) {
                     out.text("partial\n");
                     throw std::runtime_error("stop");
                 }),
                 std::runtime_error);
    EXPECT_TRUE(keptAsItWas(path));
}

TEST(WriteFileReplacing, PipeIsRefusedAtOnce)
{
    TempDir dir;
    const std::string path = dir.path("pipe.stl");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opening a pipe for writing blocks until someone reads it. The alarm's signal would then kill
    // the child, and runInChild would answer -1 instead of 0.
    const int code = runInChild([&] {
        ::alarm(20);  // a wait for a reader ends the child and fails the test instead of hanging it
        LogCapture log;
        const bool written = write_file_replacing(path, "test", [](TextBlockWriter& out) { out.text("x\n"); });
        return !written && log.text().find("error: test: Couldn't open " + path + " for writing") != std::string::npos
                   ? 0
                   : 1;
    });
    EXPECT_EQ(code, 0);
    // The one entry is the pipe itself, so the refusal left no temporary file behind.
    EXPECT_EQ(entries(dir.path("")).size(), 1u);
}

TEST(WriteFileReplacing, DeviceIsWrittenInPlace)
{
    if (!fs::exists("/dev/null"))
        GTEST_SKIP() << "no /dev/null";
    EXPECT_TRUE(write_file_replacing("/dev/null", "test", [](TextBlockWriter& out) { out.text("gone\n"); }));
    // Renaming a temporary file over the device would turn it into a regular file, which this
    // check would show.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
