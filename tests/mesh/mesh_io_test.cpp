/*
 * Tests mesh files going in and out through import_mesh and export_mesh, and through the load and
 * save methods of MeshModel. Failed imports start from a sentinel model that must come back
 * unchanged. Console text and log text are captured separately, because the dispatcher prints its
 * message while the readers and writers also log theirs. A successful import turns the mesh by -90
 * degrees about X and an export does not undo it, so round trips compare against an original
 * turned once per import. The last groups starve imports of memory and read real meshes.
 */
#include "mesh/mesh_io.h"

#include "mesh/obj.h"

#include "child_process.h"

#include "support/capture.h"
#include "support/memory_limit.h"
#include "support/meshes.h"
#include "support/same_model.h"
#include "support/shapes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

namespace {

// The dispatcher's complete console lines. Tests compare the whole captured output, so one extra
// or missing character fails them.
const std::string kStlFailed = "Failed to load STL file\n";
const std::string kObjFailed = "Failed to load OBJ file\n";
const std::string kUnsupported = "Type of file is unsupported. Failed to load it\n";

// ---- Choosing the reader -----------------------------------------------------------------

struct RouteCase {
    const char* name;
    const char* file;
    std::string output;  // {} stands for the path
};

// gtest finds this overload by argument-dependent lookup and shows the name instead of the raw
// bytes of the struct.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class ImportRoute : public testing::TestWithParam<RouteCase> {};

// The files do not exist, so every reader fails and says which one it was.
TEST_P(ImportRoute, MissingFileFailsThroughTheReaderTheSuffixNames)
{
    const RouteCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.path(c.file);
    // Starting from a filled model rather than an empty one makes it visible if a failed import
    // clears or overwrites it.
    MeshModel model = sentinelModel();
    LogCapture log;
    StdoutCapture out;
    EXPECT_FALSE(import_mesh(path, model));
    EXPECT_EQ(out.text(), withPath(c.output, path));
    EXPECT_TRUE(sameModel(model, sentinelModel()));
}

// There is no line break between the two parts: the loader ends its text without one, and the
// dispatcher's message follows directly.
const std::string kObjMissing = "load_obj: failed to parse {}" + kObjFailed;

// The cases fix that letter case does not matter, that the last suffix decides (a.stl.obj goes to
// the OBJ loader), that a bare ".obj" counts as a suffix, and that a longer suffix or a missing
// dot does not match.
INSTANTIATE_TEST_SUITE_P(Cases, ImportRoute,
                         testing::Values(RouteCase{"stl", "a.stl", kStlFailed},
                                         RouteCase{"upper_stl", "a.STL", kStlFailed},
                                         RouteCase{"mixed_stl", "a.Stl", kStlFailed},
                                         RouteCase{"obj", "a.obj", kObjMissing},
                                         RouteCase{"upper_obj", "a.OBJ", kObjMissing},
                                         RouteCase{"stl_obj", "a.stl.obj", kObjMissing},
                                         RouteCase{"bare_suffix", ".obj", kObjMissing},
                                         RouteCase{"stlx", "a.stlx", kUnsupported},
                                         RouteCase{"ply", "a.ply", kUnsupported},
                                         RouteCase{"txt", "a.txt", kUnsupported},
                                         RouteCase{"no_dot", "aobj", kUnsupported}));

// A folder whose name ends like a mesh file is refused with the readers' open message, not by
// an error raised while sizing it or as an empty file.
TEST(ImportMesh, FolderNamedLikeAMeshFileFailsWithTheOpenMessage)
{
    TempDir dir;
    for (const char* name : {"x.obj", "x.stl"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.path(name);
        std::filesystem::create_directory(path);
        MeshModel model = sentinelModel();
        LogCapture log;
        StdoutCapture out;
        EXPECT_FALSE(import_mesh(path, model));
        const std::string printed = out.text();
        EXPECT_NE(log.text().find("Couldn't open " + path + " for reading"), std::string::npos) << log.text();
        // The two formats differ here: the OBJ loader prints its own line before the dispatcher's,
        // while the STL reader adds nothing to the console.
        EXPECT_EQ(printed, std::string(name) == "x.obj" ? withPath(kObjMissing, path) : kStlFailed);
        EXPECT_TRUE(sameModel(model, sentinelModel()));
    }
}

// A pipe named like a mesh file is refused before it is opened: opening it would wait for a writer.
// The import runs in a child that an alarm ends, so that a wait fails the test instead of hanging it.
TEST(ImportMesh, PipeNamedLikeAMeshFileIsRefusedAtOnce)
{
    TempDir dir;
    for (const char* name : {"p.obj", "p.stl"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.path(name);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // The child has its own copy of memory, so its model and captures are out of the parent's
        // reach and the exit code has to carry the whole result.
        const int code = runInChild([&] {
            ::alarm(20);
            LogCapture log;
            StdoutCapture out;
            MeshModel model = sentinelModel();
            if (import_mesh(path, model))
                return 1;
            return log.text().find("Couldn't open " + path + " for reading: not a regular file") != std::string::npos ? 0
                                                                                                                  : 2;
        });
        EXPECT_EQ(code, 0) << "-1: the import waited on the pipe, 1: it succeeded, 2: no message";
    }
}

TEST(ImportMesh, NamesShorterThanTheSuffixAreUnsupported)
{
    MeshModel model = sentinelModel();
    LogCapture log;
    // A suffix has four characters with its dot, so cutting it from one of these names by unsigned
    // arithmetic would wrap around, as in 3 - 4. Such names must end in the ordinary message
    // instead.
    for (const char* path : {"", "obj", "stl", "l"}) {
        // A new capture for each path, so that each output is compared with a single message.
        StdoutCapture out;
        EXPECT_FALSE(import_mesh(path, model)) << path;
        EXPECT_EQ(out.text(), kUnsupported) << path;
    }
    EXPECT_TRUE(sameModel(model, sentinelModel()));
}

TEST(ImportMesh, UnsupportedFileIsNotReadEvenWhenItHoldsAMesh)
{
    TempDir dir;
    // A valid triangle, so the refusal can come only from the suffix and not from the content.
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    MeshModel model = sentinelModel();
    StdoutCapture out;
    EXPECT_FALSE(import_mesh(dir.write("a.ply", obj), model));
    EXPECT_FALSE(model.load(dir.write("a.txt", obj)));
    // One message from import_mesh and one from load, which shows that both take the same route.
    EXPECT_EQ(out.text(), kUnsupported + kUnsupported);
    EXPECT_TRUE(sameModel(model, sentinelModel()));
}

// ---- OBJ import --------------------------------------------------------------------------

TEST(ImportMesh, ObjIsReadAndTurnedAboutX)
{
    TempDir dir;
    MeshModel model = sentinelModel();
    StdoutCapture out;
    // The points differ in y alone or x alone, so a swapped axis or a wrong sign would show. The
    // face's indices count from 1 in the file and from 0 in the model.
    ASSERT_TRUE(import_mesh(dir.write("t.obj", "v 1 2 3\nv 4 2 3\nv 1 6 3\nf 1 2 3\n"), model));
    EXPECT_EQ(out.text(), "");
    ASSERT_EQ(model.vertices.size(), 3u);
    // (x, y, z) becomes (x, z, -y), so (1, 2, 3) gives (1, 3, -2), and the third point (1, 6, 3)
    // gives (1, 3, -6).
    EXPECT_TRUE(model.vertices[0].isApprox(Vec3f(1, 3, -2), 1e-6f));
    EXPECT_TRUE(model.vertices[2].isApprox(Vec3f(1, 3, -6), 1e-6f));
    EXPECT_EQ(model.faces, (std::vector<Vec3i>{Vec3i(0, 1, 2)}));
    EXPECT_EQ(model.stats.facetCount, 1u);
    // The bounds belong to the turned points: the y values 2, 2 and 6 become z values -2, -2 and
    // -6, so the minimum z is -6 and the maximum is -2.
    EXPECT_EQ(model.stats.min, (std::array<float, 3>{1, 3, -6}));
    EXPECT_EQ(model.stats.max, (std::array<float, 3>{4, 3, -2}));
    // A rotation keeps the winding of the faces, so turning the mesh gives no cause to reverse
    // one.
    EXPECT_EQ(model.repairs.facetsReversed, 0);
}

// The loader's line and then, on the same console line, the dispatcher's; the model untouched.
void expectRefusedForLargePolygons(const std::string& path)
{
    MeshModel model = sentinelModel();
    StdoutCapture out;
    EXPECT_FALSE(import_mesh(path, model));
    EXPECT_EQ(out.text(), "load_obj: failed to parse " + path +
                              ". The file contains polygons with more than 4 vertices.Failed to load OBJ file\n");
    EXPECT_TRUE(sameModel(model, sentinelModel()));
}

TEST(ImportMesh, FailedObjImportPrintsTheLoaderLineThenItsOwn)
{
    TempDir dir;
    // Five corners is the smallest polygon over the loader's limit of four.
    expectRefusedForLargePolygons(
        dir.write("five.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 2 0\nf 1 2 3 4 5\n"));
}

// ---- STL import --------------------------------------------------------------------------

// A binary STL file of the mesh's faces: 80 header bytes, the count, 50 bytes per facet.
std::string binaryStl(const IndexedMesh& mesh)
{
    // The header is filled with spaces because a file that starts with "solid" looks like an ASCII
    // STL.
    std::string bytes(80, ' ');
    // Copies the bytes as they lie in memory, which matches the little-endian STL format on a
    // little-endian machine.
    auto put = [&](const void* data, std::size_t size) { bytes.append(static_cast<const char*>(data), size); };
    // The file length is 84 + 50 * count, so a cube of 12 faces gives 684 bytes.
    const std::uint32_t count = std::uint32_t(mesh.faces.size());
    put(&count, 4);
    for (const Vec3i& f : mesh.faces) {
        const Vec3f& a = mesh.vertices[std::size_t(f[0])];
        const Vec3f& b = mesh.vertices[std::size_t(f[1])];
        const Vec3f& c = mesh.vertices[std::size_t(f[2])];
        // The winding a, b, c seen counter-clockwise gives an outward normal by the right-hand
        // rule.
        const Vec3f n = (b - a).cross(c - a).normalized();
        // Four vectors of three 4-byte floats make 48 bytes; the two zero bytes after them
        // complete the 50.
        for (const Vec3f* v : {&n, &a, &b, &c})
            put(v->data(), 12);
        bytes.append(2, '\0');
    }
    return bytes;
}

// Every vertex of `later` is, in some order, a vertex of `earlier` turned by -90 degrees about X
// `turns` times.
testing::AssertionResult turnedCopy(const MeshModel& later, const MeshModel& earlier, int turns)
{
    // Equal counts come first, because the search below goes from earlier to later and would not
    // notice extra vertices in later.
    if (later.vertices.size() != earlier.vertices.size())
        return testing::AssertionFailure() << later.vertices.size() << " vertices, not " << earlier.vertices.size();
    for (const Vec3f& v : earlier.vertices) {
        Vec3f expected = v;
        // Two turns take (x, y, z) to (x, z, -y) and then to (x, -y, -z). Zero turns compare the
        // vertices as they are.
        for (int k = 0; k < turns; ++k)
            expected = Vec3f(expected.x(), expected.z(), -expected.y());
        // The tolerance allows for rounding in the file and in the turn. Each vertex is searched
        // for among all the others, which suits the small shapes used here.
        const bool found = std::any_of(later.vertices.begin(), later.vertices.end(),
                                       [&](const Vec3f& w) { return (w - expected).norm() < 1e-5f; });
        if (!found)
            return testing::AssertionFailure() << "no vertex near " << expected.transpose();
    }
    return testing::AssertionSuccess();
}

TEST(ImportMesh, BinaryStlIsReadRepairedAndTurned)
{
    TempDir dir;
    const MeshModel cube(shapes::cube(2));
    MeshModel model = sentinelModel();
    LogCapture log;
    StdoutCapture out;
    // The upper-case suffix also takes the binary path through the dispatcher. An STL file repeats
    // its corners for each facet, so the reader has to join them again before the counts and the
    // open edges can come out right.
    ASSERT_TRUE(import_mesh(dir.write("cube.STL", binaryStl(cube)), model));
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(model.faces.size(), 12u);
    EXPECT_EQ(model.stats.facetCount, 12u);
    EXPECT_TRUE(turnedCopy(model, cube, 1));
    // The side is 2, so the volume is 2 * 2 * 2 = 8, and a rotation does not change it.
    EXPECT_NEAR(model.stats.volume, 8.0f, 1e-4);
    EXPECT_EQ(model.stats.openEdges, 0);
    for (int k = 0; k < 3; ++k) {
        // The cube's y range of 0 to 2 becomes a z range of -2 to 0.
        EXPECT_NEAR(model.stats.min[k], (std::array<float, 3>{0, 0, -2})[k], 1e-6);
        EXPECT_NEAR(model.stats.max[k], (std::array<float, 3>{2, 2, 0})[k], 1e-6);
    }
    EXPECT_EQ(model.repairs.facetsReversed, 0);
}

TEST(ImportMesh, MissingStlFailsWithTheReaderMessageThenItsOwn)
{
    TempDir dir;
    const std::string path = dir.path("none.stl");
    MeshModel model = sentinelModel();
    LogCapture log;
    StdoutCapture out;
    EXPECT_FALSE(model.load(path));
    EXPECT_EQ(out.text(), kStlFailed);
    // Equality on the whole log also proves that the failure is reported once and not repeated by
    // a caller.
    EXPECT_EQ(log.text(), "error: stl_open_count_facets: Couldn't open " + path + " for reading\n");
    EXPECT_TRUE(sameModel(model, sentinelModel()));
}

TEST(ImportMesh, BrokenStlLeavesTheModel)
{
    TempDir dir;
    MeshModel model = sentinelModel();
    LogCapture log;
    StdoutCapture out;
    // Eight bytes: the file ends after its opening line.
    EXPECT_FALSE(import_mesh(dir.write("short.stl", "solid x\n"), model));
    // This one is longer than 300 bytes and breaks off inside a facet, after the first of its
    // three vertices, so the failure comes in the middle of reading.
    const std::string ascii = "solid x\n" + std::string(300, ' ') + "\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n";
    EXPECT_FALSE(import_mesh(dir.write("cut.stl", ascii), model));
    EXPECT_EQ(out.text(), kStlFailed + kStlFailed);
    EXPECT_TRUE(sameModel(model, sentinelModel()));
}

// ---- Export ------------------------------------------------------------------------------

TEST(ExportMesh, WritesTheFormatTheSuffixNames)
{
    TempDir dir;
    const MeshModel model(shapes::tetrahedron());
    StdoutCapture out;
    ASSERT_TRUE(export_mesh(dir.path("a.OBJ"), model));
    // The direct call to the OBJ writer supplies the reference, so the test needs no fixed text
    // and still proves that ".OBJ" reaches that writer.
    ASSERT_TRUE(write_mesh_obj(model, dir.path("direct.obj")));
    EXPECT_EQ(TempDir::read(dir.path("a.OBJ")), TempDir::read(dir.path("direct.obj")));

    ASSERT_TRUE(model.save(dir.path("a.Stl")));
    const std::string stl = TempDir::read(dir.path("a.Stl"));
    // rfind with position 0 looks only at the start of the text, so this asks whether the file
    // begins with that line.
    EXPECT_EQ(stl.rfind("solid  \n", 0), 0u);
    EXPECT_NE(stl.find("endsolid  \n"), std::string::npos);
    EXPECT_EQ(out.text(), "");
}

TEST(ExportMesh, UnsupportedSuffixCreatesNoFile)
{
    TempDir dir;
    StdoutCapture out;
    EXPECT_FALSE(export_mesh(dir.path("a.txt"), MeshModel(shapes::tetrahedron())));
    EXPECT_FALSE(export_mesh(dir.path("a.stlx"), MeshModel(shapes::tetrahedron())));
    EXPECT_EQ(out.text(), "Type of exported file is unsupported. Failed to export.\n"
                          "Type of exported file is unsupported. Failed to export.\n");
    // Checks the disk as well as the answer, since opening the output before looking at the suffix
    // would leave an empty file.
    EXPECT_FALSE(std::filesystem::exists(dir.path("a.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("a.stlx")));
}

TEST(ExportMesh, UnwritablePathFails)
{
    TempDir dir;
    const MeshModel model(shapes::tetrahedron());
    LogCapture log;
    StdoutCapture out;
    // The folder "missing" was never created, so no file can be opened in it.
    EXPECT_FALSE(export_mesh(dir.path("missing/a.obj"), model));
    EXPECT_EQ(out.text(), "");  // the OBJ writer logs its own failure
    EXPECT_EQ(log.text(), "error: stl_write_obj: Couldn't open " + dir.path("missing/a.obj") + " for writing\n");
    // A second capture keeps the STL message apart from the OBJ output checked above. Unlike the
    // OBJ branch, this one prints a console line.
    StdoutCapture stlOut;
    EXPECT_FALSE(export_mesh(dir.path("missing/a.stl"), model));
    EXPECT_EQ(stlOut.text(), "Failed to export STL file\n");
}

// ---- Round trips -------------------------------------------------------------------------

// Turning by -90 degrees about X maps (x, y, z) to (x, z, -y).
Vec3f turned(const Vec3f& v) { return Vec3f(v.x(), v.z(), -v.y()); }

// Compares index by index, which is stricter than turnedCopy and fits OBJ, where the vertices keep
// their order from writing to reading.
void expectTurnedOnce(const MeshModel& later, const MeshModel& earlier)
{
    // A failed ASSERT returns from this helper and not from the calling test, but it does keep the
    // loop from reading past the shorter list.
    ASSERT_EQ(later.vertices.size(), earlier.vertices.size());
    for (std::size_t i = 0; i < later.vertices.size(); ++i)
        EXPECT_LT((later.vertices[i] - turned(earlier.vertices[i])).norm(), 1e-5f) << i;
}

TEST(MeshIoRoundTrip, ObjKeepsCountsAndTurnsOncePerImport)
{
    TempDir dir;
    const MeshModel original(shapes::cube(2));
    ASSERT_TRUE(original.save(dir.path("c.obj")));
    MeshModel first;
    ASSERT_TRUE(first.load(dir.path("c.obj")));
    // OBJ stores the vertex indices themselves, so the faces must come back identical and not just
    // equal in number.
    EXPECT_EQ(first.faces, original.faces);
    expectTurnedOnce(first, original);
    EXPECT_NEAR(first.stats.volume, 8.0f, 1e-4);

    ASSERT_TRUE(first.save(dir.path("d.obj")));
    MeshModel second;
    ASSERT_TRUE(second.load(dir.path("d.obj")));
    EXPECT_EQ(second.faces.size(), original.faces.size());
    // Measured against first and not original, so one turn is expected here although the mesh is
    // now two turns from where it began.
    expectTurnedOnce(second, first);
}

TEST(MeshIoRoundTrip, StlKeepsCountsAndTurnsOncePerImport)
{
    TempDir dir;
    const MeshModel original(shapes::icosahedron());
    LogCapture log;
    ASSERT_TRUE(export_mesh(dir.path("ico.stl"), original));
    MeshModel first;
    ASSERT_TRUE(import_mesh(dir.path("ico.stl"), first));
    EXPECT_EQ(first.faces.size(), original.faces.size());
    // The reader builds its vertex list anew from the facets, so the order may differ from the
    // original and the vertices are matched by position.
    EXPECT_TRUE(turnedCopy(first, original, 1));
    EXPECT_NEAR(first.stats.volume, original.stats.volume, 1e-4);

    ASSERT_TRUE(export_mesh(dir.path("again.stl"), first));
    MeshModel second;
    ASSERT_TRUE(import_mesh(dir.path("again.stl"), second));
    EXPECT_EQ(second.faces.size(), original.faces.size());
    // Two imports have happened by now, hence two turns from the original.
    EXPECT_TRUE(turnedCopy(second, original, 2));
}

TEST(MeshIoRoundTrip, StlToObjAndBack)
{
    TempDir dir;
    const MeshModel original(shapes::octahedron());
    LogCapture log;
    ASSERT_TRUE(export_mesh(dir.path("o.stl"), original));
    MeshModel fromStl;
    ASSERT_TRUE(import_mesh(dir.path("o.stl"), fromStl));
    ASSERT_TRUE(export_mesh(dir.path("o.obj"), fromStl));
    MeshModel fromObj;
    ASSERT_TRUE(import_mesh(dir.path("o.obj"), fromObj));
    // The vertex numbering was settled by the STL import, and the step through OBJ must keep it.
    EXPECT_EQ(fromObj.faces, fromStl.faces);
    // The STL import and the OBJ import each turned the mesh once.
    EXPECT_TRUE(turnedCopy(fromObj, original, 2));
}

// ---- Errors inside -----------------------------------------------------------------------

#if !defined(__SANITIZE_ADDRESS__)
struct MemoryCase {
    const char* name;
    // A function rather than a mesh, so the torus is built when the test runs and not while the
    // parameters are being registered. The lambdas convert to this pointer type because they
    // capture nothing.
    IndexedMesh (*mesh)();
    const char* file;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

// Imports and exports under a growing memory limit, so that allocation fails at many different
// points (the OBJ parser answers false itself; the STL reader lets the allocation error escape to
// the dispatcher): every import either succeeds or answers false with the model as it was. 0 when
// all held and both outcomes were seen.
int importUnderGrowingLimits(const std::string& path, std::size_t faceCount, const std::string& exportPath)
{
    LogCapture log;
    StdoutCapture out;
    bool failed = false;
    bool succeeded = false;
    // From 0 to 4 MiB in steps of 64 KiB, both ends included, which makes 65 rounds.
    for (std::size_t extra = 0; extra <= (4u << 20); extra += (64u << 10)) {
        MeshModel model = sentinelModel();
        // Copied before the limit applies, so that the reference for the comparison cannot itself
        // run out of memory.
        const MeshModel before = model;
        bool loaded = false;
        {
            // The inner block ends the limit before the checks, which need memory of their own.
            DataSegmentLimit limit(extra);
            loaded = import_mesh(path, model);
            // The answer is ignored because a failed export is acceptable here. An error that
            // escapes or a crash would still end the child with something other than the expected
            // code.
            export_mesh(exportPath, model);
        }
        if (loaded) {
            succeeded = true;
            // An import that answers true with fewer faces has lost part of the mesh, which is
            // reported as 2.
            if (model.faces.size() != faceCount)
                return 2;
        } else {
            failed = true;
            if (!sameModel(model, before))
                return 3;
        }
    }
    // Seeing only one outcome means that the range of limits never crossed the point where the
    // import begins to fit, so the run proved nothing and counts as a failure.
    return failed && succeeded ? 0 : 1;
}

// gtest runs suites whose names end in "DeathTest" before the others, while the process has few
// threads, because each statement under test runs in a child process.
class ImportMeshDeathTest : public testing::TestWithParam<MemoryCase> {};

TEST_P(ImportMeshDeathTest, AllocationFailureAnywhereAnswersFalseAndKeepsTheModel)
{
    const MemoryCase& c = GetParam();
    TempDir dir;
    MeshModel model;
    // Assigns only the IndexedMesh part; the other members of the model keep their default values.
    static_cast<IndexedMesh&>(model) = c.mesh();
    ASSERT_TRUE(export_mesh(dir.path(c.file), model));
    // The limits apply in the child that EXPECT_EXIT starts and end with it. std::exit turns the
    // function's result into the exit code, so a 1, 2 or 3 in the failure output says which check
    // broke.
    EXPECT_EXIT(std::exit(importUnderGrowingLimits(dir.path(c.file), model.faces.size(), dir.path(std::string("out_") + c.file))),
                testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportMeshDeathTest,
                         testing::Values(MemoryCase{"obj", [] { return shapes::torus(70, 70); }, "torus.obj"},
                                         MemoryCase{"stl", [] { return shapes::torus(40, 40); }, "torus.stl"}));
#endif

// ---- Real meshes -------------------------------------------------------------------------

struct RealMesh {
    const char* file;
    std::uint32_t triangles;
};

void PrintTo(const RealMesh& c, std::ostream* os) { *os << c.file; }

class RealMeshImport : public testing::TestWithParam<RealMesh> {};

TEST_P(RealMeshImport, ImportsAsAFiniteIndexedMesh)
{
    // Has to come first, before anything uses the folder of real meshes.
    SKIP_WITHOUT_REAL_MESHES();
    const RealMesh& c = GetParam();
    MeshModel model;
    LogCapture log;
    StdoutCapture out;
    ASSERT_TRUE(import_mesh((realMeshDir() / c.file).string(), model)) << out.text();
    EXPECT_EQ(model.stats.facetCount, model.faces.size());
    EXPECT_EQ(model.faces.size(), c.triangles);
    // ASSERT stops at the first bad index, which avoids thousands of failure lines on the larger
    // meshes.
    for (const Vec3i& f : model.faces)
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(f[k] >= 0 && std::size_t(f[k]) < model.vertices.size());
    for (const Vec3f& v : model.vertices)
        ASSERT_TRUE(v.allFinite());
    // A volume summed from the face winding comes out negative when the faces point inward, so
    // this also checks the orientation.
    EXPECT_GE(model.stats.volume, 0.0f);
}

// The prefixes Stl and Obj become part of the suite names, which keeps these cases apart from the
// plain RealMeshImport test below and lets a filter pick one format.
INSTANTIATE_TEST_SUITE_P(Stl, RealMeshImport,
                         testing::Values(RealMesh{"20mm-xyz-cube.stl", 260}, RealMesh{"cylinder.stl", 416},
                                         RealMesh{"featuretype.STL", 3476}, RealMesh{"icosahedron_ascii.stl", 20},
                                         RealMesh{"icosahedron_binary.stl", 20}, RealMesh{"thingi10k_101951.stl", 168},
                                         RealMesh{"thingi10k_50736.stl", 420}, RealMesh{"thingi10k_52863.stl", 420},
                                         RealMesh{"thingi10k_68256.stl", 80}, RealMesh{"thingi10k_73340.stl", 168},
                                         RealMesh{"thingi10k_741527.stl", 44}, RealMesh{"torus.STL", 8700},
                                         RealMesh{"unit_sphere.STL", 1280}));

INSTANTIATE_TEST_SUITE_P(Obj, RealMeshImport,
                         testing::Values(RealMesh{"horse_quad.obj", 4796}, RealMesh{"spot.obj", 5856},
                                         RealMesh{"stanford-bunny.obj", 69451}));

// Its two caps are 20-gons, which the OBJ loader refuses.
TEST(RealMeshImport, ObjWithLargerPolygonsIsRefused)
{
    SKIP_WITHOUT_REAL_MESHES();
    // The helper also checks that the sentinel model is unchanged, here after a refusal on a real
    // file instead of a five-corner sample.
    expectRefusedForLargePolygons((realMeshDir() / "cylinder_quads.obj").string());
}

}  // namespace
