/*
 * Checks the mesh store, the appearance store and the registry that joins them by what they emit,
 * store and post as toasts. The fixture attaches an appearance store to an empty mesh store first;
 * a Recorder connected later therefore sees a mesh change after the overlays have been rewritten
 * and announced. Edge overlays are flat float lists kept in the mesh store, six floats per edge,
 * while the switches that fill them sit in the appearance store. Toasts collect in pendingToasts,
 * which outlives a single test, so the fixture empties it on both sides of a test.
 */
#include "app/stores.h"
#include "app/toasts.h"
#include "mesh/mesh_io.h"
#include "subdivision/mesh_check.h"
#include "subdivision/sharp_edges.h"
#include "subdivision/subdivision_mesh.h"
#include "support/capture.h"
#include "support/meshes.h"
#include "support/memory_limit.h"
#include "support/same_model.h"
#include "support/shapes.h"
#include "support/temp_dir.h"
#include "support/working_directory.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string conePath = std::string(QUORVEX_SOURCE_DIR) + "/Resources/cone.stl";

// Names the signals as they fire, with the size of the sharp list at each one.
class Recorder {
public:
    // Connects nothing yet. Slots run in the order of connection, so the moment listen() is called
    // decides where the recorder stands among the subscribers.
    explicit Recorder(MeshStore& store) : store_(store) {}

    // One slot per signal, so one emission adds one entry. The short names are the strings the
    // tests compare against.
    void listenToAll()
    {
        listen(store_.meshChanged, "mesh");
        listen(store_.sharpEdgesChanged, "sharp");
        listen(store_.vgsBoundaryEdgesChanged, "vgs");
    }
    // The slot captures this, so a recorder has to stay at its address while connected. The name
    // is captured by value because the slot outlives the argument.
    void listen(ChangeSignal& signal, const std::string& name)
    {
        // Held as a scoped_connection, the slot is disconnected when the recorder dies; a plain
        // connection would leave the signal calling into a dead object.
        connections_.emplace_back(signal.connect([this, name] {
            events.push_back(name);
            sharpSizes.push_back(store_.getSharpEdgeLines().size());
        }));
    }

    // Runs parallel to sharpSizes: entry i of both comes from the same emission.
    std::vector<std::string> events;
    // Counted in floats, not edges, and read while the signal is firing, so it shows whether the
    // list was already filled at that moment.
    std::vector<std::size_t> sharpSizes;

private:
    MeshStore& store_;
    // Declared last and so destroyed first: the slots are cut off before the vectors they append
    // to are gone.
    std::vector<boost::signals2::scoped_connection> connections_;
};

using Events = std::vector<std::string>;

// A failed export marks the test as failed but still returns the path, because EXPECT_TRUE does
// not leave the function.
std::string writeMesh(const TempDir& dir, const std::string& name, const IndexedMesh& mesh)
{
    const std::string path = dir.path(name);
    EXPECT_TRUE(export_mesh(path, MeshModel(mesh)));
    return path;
}

// An edge is two points of three coordinates, so 72 floats are 12 edges. A partial edge would be
// dropped by the division; tests that care check the remainder themselves.
std::size_t edgeCount(const EdgeLineList& lines) { return lines.size() / 6; }

// The stores wired as the registry wires them, on a mesh store that starts empty.
class StoresTest : public testing::Test {
protected:
    void SetUp() override
    {
        {
            StdoutCapture quiet;  // the dispatcher's line about the missing default mesh
            // Nothing has been written to the temporary directory, so the load fails and the store
            // starts with an empty mesh.
            meshStore = std::make_unique<MeshStore>(dir.path("no_default_mesh.stl"));
        }
        appearance = std::make_unique<AppearanceStore>();
        // Attached here, before a test can connect a Recorder, which is what puts the overlay
        // refresh ahead of the recorder's own mesh slot.
        appearance->attach(*meshStore);
        pendingToasts.clear();
    }
    void TearDown() override { pendingToasts.clear(); }

    TempDir dir;
    LogCapture log;
    std::unique_ptr<MeshStore> meshStore;
    // Declared after meshStore, so it is destroyed while the store it is attached to still exists.
    std::unique_ptr<AppearanceStore> appearance;
};

// ---- The default mesh ------------------------------------------------------------------------

TEST(DefaultCone, IsClosedOrientedWithASharpRimAndAPointedTip)
{
    LogCapture log;
    // Loads without building a store, so the checks below see the imported model itself, with its
    // repairs and statistics.
    const MeshModel cone = MeshStore::loadDefaultMesh(conePath);
    ASSERT_EQ(cone.faces.size(), 384u);
    EXPECT_TRUE(isClosedManifold(cone));
    // A positive signed volume means that the faces are wound outwards; closedness alone would
    // also accept a mesh turned inside out.
    EXPECT_GT(its_signed_volume(cone), 0.0f);
    EXPECT_EQ(cone.stats.openEdges, 0);
    EXPECT_EQ(cone.stats.numberOfParts, 1);
    // The import turns it to stand on the plane y = 0 with its tip up.
    EXPECT_NEAR(cone.stats.min[1], 0.0f, 1e-4f);
    EXPECT_NEAR(cone.stats.max[1], 60.0f, 1e-4f);

    // The detector works on a mesh built from a copy, yet the pairs it returns are used below as
    // indices into cone.vertices, so the vertex numbering has to survive the conversion.
    SubdivisionMesh working{IndexedMesh(cone)};
    const std::vector<VertexPair> sharp = detectSharpEdges(working);
    ASSERT_EQ(sharp.size(), 48u);  // the rim, and nothing at the tip or on the sides
    for (const auto& [a, b] : sharp) {
        EXPECT_NEAR(cone.vertices[a].y(), 0.0f, 1e-4f);
        EXPECT_NEAR(cone.vertices[b].y(), 0.0f, 1e-4f);
        // With y near 0 the norm is the distance from the axis, so this places the rim on a circle
        // of radius 30.
        EXPECT_NEAR(cone.vertices[a].norm(), 30.0f, 1e-3f);
    }
}

TEST(DefaultCone, IsReadFromTheWorkingDirectory)
{
    LogCapture log;
    pendingToasts.clear();
    // Has to be in force before the store is built, since the default constructor looks for its
    // mesh relative to the working directory.
    WorkingDirectory cwd(QUORVEX_SOURCE_DIR);
    const MeshStore store;
    EXPECT_EQ(store.getMesh().faces.size(), 384u);
    EXPECT_TRUE(store.canSubdivide);
    EXPECT_TRUE(pendingToasts.empty());
}

TEST(DefaultCone, MissingLeavesTheStoreEmptyWithoutAToast)
{
    LogCapture log;
    StdoutCapture out;
    pendingToasts.clear();
    TempDir dir;
    // An empty directory holds no default mesh. Being declared after dir, this object is destroyed
    // before the directory is.
    WorkingDirectory cwd(dir.path(""));
    const MeshStore store;
    EXPECT_TRUE(store.getMesh().faces.empty());
    EXPECT_TRUE(store.getMesh().vertices.empty());
    // With nothing loaded the volume reads -1 rather than 0, so code that shows it has to expect a
    // negative value.
    EXPECT_EQ(store.getMesh().stats.volume, -1.0f);
    EXPECT_TRUE(store.canSubdivide);
    EXPECT_TRUE(pendingToasts.empty());
    // Compares the whole captured text, so a second line on stdout would fail the test too.
    EXPECT_EQ(out.text(), "Failed to load STL file\n");
}

// ---- Signals and their order ---------------------------------------------------------------

TEST_F(StoresTest, ImportEmitsMeshChangedAfterTheOverlaysInConnectionOrder)
{
    const std::string cube = writeMesh(dir, "cube.obj", shapes::cube());
    // Switched on before the recorder connects, so the signal this call emits stays out of the
    // recorded events.
    appearance->setShowSharpEdges(true);
    Recorder recorder(*meshStore);
    recorder.listenToAll();
    // Set to false so that the true expected below can come from the import alone.
    meshStore->canSubdivide = false;

    meshStore->importMesh(cube);

    // The appearance store subscribed first: both overlays are rewritten and announced before
    // the recorder's own mesh-changed subscriber runs.
    EXPECT_EQ(recorder.events, (Events{"sharp", "vgs", "mesh"}));
    // Twelve cube edges at six floats make 72. The first entry is already 72, which shows that the
    // list is filled before its signal fires.
    EXPECT_EQ(recorder.sharpSizes, (std::vector<std::size_t>{72, 72, 72}));
    EXPECT_EQ(meshStore->getMesh().faces.size(), 12u);
    EXPECT_TRUE(meshStore->canSubdivide);
    EXPECT_TRUE(pendingToasts.empty());
}

// Both switches start off, yet a new mesh still rewrites and announces both lists. A listener must
// not take the signal to mean that there is something to draw.
TEST_F(StoresTest, OverlaysThatAreOffStillAnnounceTheirEmptyLists)
{
    Recorder recorder(*meshStore);
    recorder.listenToAll();
    meshStore->setMesh(shapes::cube());
    EXPECT_EQ(recorder.events, (Events{"sharp", "vgs", "mesh"}));
    EXPECT_TRUE(meshStore->getSharpEdgeLines().empty());
    EXPECT_TRUE(meshStore->getVgsBoundaryEdgeLines().empty());
}

TEST_F(StoresTest, SetMeshRebuildsTheStatisticsAndLeavesCanSubdivide)
{
    // The opposite of the value a new store has, so a setMesh that reset it would be noticed.
    meshStore->canSubdivide = false;
    meshStore->setMesh(shapes::cube(2.0f));
    const MeshModel& mesh = meshStore->getMesh();
    EXPECT_EQ(mesh.stats.facetCount, 12u);
    // Edge length 2 gives a volume of 2 * 2 * 2 = 8.
    EXPECT_NEAR(mesh.stats.volume, 8.0f, 1e-5f);
    EXPECT_EQ(mesh.repairs.edgesFixed, 0);
    EXPECT_FALSE(meshStore->canSubdivide);
    EXPECT_EQ(mesh.vertices, shapes::cube(2.0f).vertices);  // stored as given: no turn
}

TEST_F(StoresTest, SetEdgeLinesCopiesBothEndsOfEveryPairInOrder)
{
    meshStore->setMesh(shapes::tetrahedron());
    Recorder recorder(*meshStore);
    recorder.listenToAll();

    // Pair {3, 2} gives vertex 3, (-1, -1, 1), and then vertex 2, (-1, 1, -1), so the ends are not
    // sorted. Pair {1, 1} gives (1, -1, -1) twice: a pair without length is kept, not dropped.
    meshStore->setEdgeLines({{0, 1}, {3, 2}, {1, 1}}, VgsBoundaryOverlay);
    const std::vector<float> expected = {1, 1, 1, 1, -1, -1, -1, -1, 1, -1, 1, -1, 1, -1, -1, 1, -1, -1};
    EXPECT_EQ(meshStore->getVgsBoundaryEdgeLines(), expected);
    EXPECT_EQ(recorder.events, Events{"vgs"});

    // Any selector other than 0 names the VGS list; 0 the sharp one.
    meshStore->setEdgeLines({{2, 0}}, 7);
    // One edge after the three stored above: a call replaces the list instead of appending to it.
    EXPECT_EQ(edgeCount(meshStore->getVgsBoundaryEdgeLines()), 1u);
    // An empty list of pairs is valid input; it leaves the overlay empty and still emits.
    meshStore->setEdgeLines({}, SharpEdgeOverlay);
    EXPECT_EQ(recorder.events, (Events{"vgs", "vgs", "sharp"}));
}

TEST_F(StoresTest, SetEdgeLinesRefusesAPairOutsideTheMeshAndKeepsTheList)
{
    meshStore->setMesh(shapes::tetrahedron());
    meshStore->setEdgeLines({{0, 1}}, SharpEdgeOverlay);
    Recorder recorder(*meshStore);
    recorder.listenToAll();
    // The tetrahedron has vertices 0 to 3, so 4 is the first index out of range. It stands in the
    // second pair so that a valid one comes before it.
    EXPECT_THROW(meshStore->setEdgeLines({{0, 2}, {1, 4}}, SharpEdgeOverlay), std::out_of_range);
    EXPECT_EQ(edgeCount(meshStore->getSharpEdgeLines()), 1u);
    EXPECT_TRUE(recorder.events.empty());
}

// ---- Import and export failures ------------------------------------------------------------

struct FailedImport {
    const char* name;
    const char* file;
    // A null pointer and an empty text would differ: the first creates no file at all.
    const char* bytes;  // null: the file does not exist
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const FailedImport& c, std::ostream* os) { *os << c.name; }

class FailedImports : public StoresTest, public testing::WithParamInterface<FailedImport> {};

// Starts from a state where a stray reset would show: a mesh is loaded, the overlay is filled and
// canSubdivide is false. Copies taken before the import are compared afterwards.
TEST_P(FailedImports, ToastAndChangeNothing)
{
    const FailedImport& c = GetParam();
    meshStore->setMesh(shapes::octahedron());
    appearance->setShowSharpEdges(true);
    meshStore->canSubdivide = false;
    const MeshModel before = meshStore->getMesh();
    const EdgeLineList sharpBefore = meshStore->getSharpEdgeLines();
    // dir.write creates the file and gives its path; dir.path only forms the name, which is how
    // the missing file stays missing.
    const std::string path = c.bytes ? dir.write(c.file, c.bytes) : dir.path(c.file);
    // Connected after the setup above, whose own signals would otherwise be counted.
    Recorder recorder(*meshStore);
    recorder.listenToAll();

    {
        StdoutCapture out;  // the dispatcher's own line
        meshStore->importMesh(path);
    }

    // ASSERT rather than EXPECT, because front() on an empty vector is undefined behaviour.
    ASSERT_EQ(pendingToasts.size(), 1u);
    const Toast& toast = pendingToasts.front();
    EXPECT_EQ(toast.type, ToastType::Error);
    EXPECT_EQ(toast.dismissTime, 3000);
    EXPECT_STREQ(toast.title, "");
    EXPECT_STREQ(toast.content, "Failed to import file.");
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_TRUE(sameModel(meshStore->getMesh(), before));
    EXPECT_EQ(meshStore->getSharpEdgeLines(), sharpBefore);
    EXPECT_FALSE(meshStore->canSubdivide);
}

// The cases fail at different stages: opening the file, choosing a reader by extension, finding no
// faces, and running out of data. The last text is 30 characters long, while a binary STL needs 84
// bytes for its header and triangle count alone. The lambda turns the case name into the test's
// suffix, hence the underscores.
INSTANTIATE_TEST_SUITE_P(
    Stores, FailedImports,
    testing::Values(FailedImport{"missing_file", "absent.stl", nullptr},
                    FailedImport{"unsupported_extension", "mesh.ply", "ply\nformat ascii 1.0\nend_header\n"},
                    FailedImport{"obj_without_faces", "points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n"},
                    FailedImport{"truncated_binary_stl", "short.stl", "binary header that stops early"}),
    [](const testing::TestParamInfo<FailedImport>& info) { return std::string(info.param.name); });

TEST_F(StoresTest, ExportToastsItsOutcomeAndEmitsNothing)
{
    meshStore->setMesh(shapes::cube());
    Recorder recorder(*meshStore);
    recorder.listenToAll();

    meshStore->exportMesh(dir.path("saved.stl"));
    ASSERT_EQ(pendingToasts.size(), 1u);
    EXPECT_EQ(pendingToasts[0].type, ToastType::Success);
    EXPECT_EQ(pendingToasts[0].dismissTime, 3000);
    EXPECT_STREQ(pendingToasts[0].title, "");
    EXPECT_STREQ(pendingToasts[0].content, "Exported file was saved.");
    MeshModel back;
    // Reading the file back ties the success toast to a mesh that can be loaded, not just to a
    // file that exists.
    ASSERT_TRUE(back.load(dir.path("saved.stl")));
    EXPECT_EQ(back.faces.size(), 12u);

    // The first path has an extension that export refuses; the second has a valid one but lies in
    // a folder that export does not create.
    for (const std::string& bad : {dir.path("saved.txt"), dir.path("no_such_folder/saved.obj")}) {
        SCOPED_TRACE(bad);
        // Emptied per path, so the single toast expected next belongs to this export.
        pendingToasts.clear();
        meshStore->exportMesh(bad);
        ASSERT_EQ(pendingToasts.size(), 1u);
        EXPECT_EQ(pendingToasts[0].type, ToastType::Error);
        EXPECT_EQ(pendingToasts[0].dismissTime, 3000);
        EXPECT_STREQ(pendingToasts[0].content, "Failed to export file.");
        EXPECT_FALSE(fs::exists(bad));
    }
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(StoresTest, OnlyASuccessfulImportEnablesSubdividingAgain)
{
    const std::string cube = writeMesh(dir, "cube.stl", shapes::cube());
    meshStore->canSubdivide = false;
    // Replacing the mesh, then a failed import, then a good one: the flag may change at the last
    // step alone.
    meshStore->setMesh(shapes::tetrahedron());
    EXPECT_FALSE(meshStore->canSubdivide);
    meshStore->importMesh(dir.path("absent.obj"));
    EXPECT_FALSE(meshStore->canSubdivide);
    meshStore->importMesh(cube);
    EXPECT_TRUE(meshStore->canSubdivide);
}

// ---- Appearance setters --------------------------------------------------------------------

TEST_F(StoresTest, ViewModeEmitsOnlyOnAChange)
{
    int emitted = 0;
    // Declared after the counter it refers to, so it disconnects before the counter goes out of
    // scope.
    const boost::signals2::scoped_connection c = appearance->appearanceChanged.connect([&] { ++emitted; });
    EXPECT_EQ(appearance->getViewMode(), static_cast<std::int32_t>(ViewMode::Default));
    // The default mode already has the value 1, so this call changes nothing and must stay silent.
    appearance->setViewMode(1);
    EXPECT_EQ(emitted, 0);
    appearance->setViewMode(0);
    EXPECT_EQ(appearance->getViewMode(), 0);
    EXPECT_EQ(emitted, 1);
    appearance->setViewMode(0);
    EXPECT_EQ(emitted, 1);
}

TEST_F(StoresTest, OverlaySwitchesRecomputeOnlyOnAChange)
{
    meshStore->setMesh(shapes::cube());
    Recorder recorder(*meshStore);
    recorder.listenToAll();
    EXPECT_FALSE(appearance->getShowSharpEdges());
    EXPECT_FALSE(appearance->getShowVgsBoundaryEdges());

    // The switch is off already, so the setter returns without touching the list.
    appearance->setShowSharpEdges(false);
    EXPECT_TRUE(recorder.events.empty());

    appearance->setShowSharpEdges(true);
    EXPECT_TRUE(appearance->getShowSharpEdges());
    EXPECT_EQ(recorder.events, Events{"sharp"});
    EXPECT_EQ(edgeCount(meshStore->getSharpEdgeLines()), 12u);

    appearance->setShowSharpEdges(true);
    EXPECT_EQ(recorder.events, Events{"sharp"});

    appearance->setShowVgsBoundaryEdges(true);
    // The repeated call adds no event; one "vgs" is expected from the two.
    appearance->setShowVgsBoundaryEdges(true);
    EXPECT_EQ(recorder.events, (Events{"sharp", "vgs"}));

    // Switching off counts as a change as well: the list is emptied and announced.
    appearance->setShowSharpEdges(false);
    EXPECT_TRUE(meshStore->getSharpEdgeLines().empty());
    EXPECT_EQ(recorder.events, (Events{"sharp", "vgs", "sharp"}));
}

TEST_F(StoresTest, CubeSharpOverlayHoldsItsTwelveEdges)
{
    meshStore->setMesh(shapes::cube(2.0f));
    appearance->setShowSharpEdges(true);
    const EdgeLineList& lines = meshStore->getSharpEdgeLines();
    // The loop below reads up to float 71, so a shorter list has to end the test here.
    ASSERT_EQ(edgeCount(lines), 12u);
    // Every cube edge is axis-aligned: its ends differ in exactly one coordinate, by the edge length.
    for (std::size_t e = 0; e < 12; ++e) {
        int differing = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            // Edge e takes floats 6e to 6e + 5: the first end at 6e + k, the second three further
            // on. For e = 11 these are floats 66 to 71. A diagonal across a cube face would differ
            // in two coordinates and be caught by the count.
            const float d = std::abs(lines[6 * e + k] - lines[6 * e + 3 + k]);
            if (d != 0) {
                ++differing;
                EXPECT_EQ(d, 2.0f);
            }
        }
        EXPECT_EQ(differing, 1) << "edge " << e;
    }
}

TEST_F(StoresTest, SwitchingOnOverAnEmptyMeshGivesAnEmptyListAndStillEmits)
{
    Recorder recorder(*meshStore);
    recorder.listenToAll();
    // An empty mesh is not a failure: the detector's result is an empty list, announced as usual
    // and without a toast.
    appearance->setShowSharpEdges(true);
    appearance->setShowVgsBoundaryEdges(true);
    EXPECT_EQ(recorder.events, (Events{"sharp", "vgs"}));
    EXPECT_TRUE(meshStore->getSharpEdgeLines().empty());
    EXPECT_TRUE(meshStore->getVgsBoundaryEdgeLines().empty());
    EXPECT_TRUE(pendingToasts.empty());
}

// Meshes the core does not expect: the overlays finish on them.
TEST_F(StoresTest, OverlaysFinishOnOpenAndNonManifoldMeshes)
{
    const IndexedMesh meshes[] = {shapes::disc(8), shapes::withoutFace(shapes::cube(), 3),
                                  shapes::finnedTetrahedron(), shapes::bowtie(), shapes::touchingCones(),
                                  shapes::pillow()};
    // Both switches go on before the loop, so each setMesh below recomputes both overlays.
    appearance->setShowSharpEdges(true);
    appearance->setShowVgsBoundaryEdges(true);
    for (const IndexedMesh& mesh : meshes) {
        meshStore->setMesh(mesh);
        // A remainder would mean that an edge was written with an end or a coordinate missing.
        EXPECT_EQ(meshStore->getSharpEdgeLines().size() % 6, 0u);
        EXPECT_EQ(meshStore->getVgsBoundaryEdgeLines().size() % 6, 0u);
    }
    EXPECT_FALSE(meshStore->getSharpEdgeLines().empty());  // the bowtie's tetrahedra are sharp
    EXPECT_TRUE(pendingToasts.empty());
}

// ---- Subscribers that are gone -------------------------------------------------------------

TEST_F(StoresTest, ADestroyedAppearanceStoreIsNotCalledByALaterEmission)
{
    appearance.reset();
    // The fixture's appearance store was the sole subscriber, so destroying it brings the count to
    // zero.
    EXPECT_EQ(meshStore->meshChanged.num_slots(), 0u);
    {
        AppearanceStore second;
        second.attach(*meshStore);
        second.setShowSharpEdges(true);
        EXPECT_EQ(meshStore->meshChanged.num_slots(), 1u);
    }
    EXPECT_EQ(meshStore->meshChanged.num_slots(), 0u);
    Recorder recorder(*meshStore);
    recorder.listenToAll();
    meshStore->setMesh(shapes::cube());
    // Had a destroyed store been called, it would have rewritten and announced the overlays.
    EXPECT_EQ(recorder.events, Events{"mesh"});
    EXPECT_TRUE(meshStore->getSharpEdgeLines().empty());
}

TEST_F(StoresTest, ADestroyedRecorderIsNotCalled)
{
    // Held by pointer so that it can be destroyed in the middle of the test.
    auto recorder = std::make_unique<Recorder>(*meshStore);
    recorder->listenToAll();
    EXPECT_EQ(meshStore->sharpEdgesChanged.num_slots(), 1u);
    recorder.reset();
    EXPECT_EQ(meshStore->sharpEdgesChanged.num_slots(), 0u);
    meshStore->setMesh(shapes::cube());  // a call into the freed recorder would be seen by ASan
}

// ---- The registry --------------------------------------------------------------------------

TEST(StoreRegistryTest, ProcessWideInstanceIsCreatedOnceAndWired)
{
    LogCapture log;
    StoreRegistry* registry = nullptr;
    {
        StdoutCapture out;  // the default mesh need not be in the working directory
        registry = StoreRegistry::instance();
    }
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(StoreRegistry::instance(), registry);

    // Its appearance store follows its own mesh store.
    AppearanceStore& appearance = registry->appearanceStore;
    MeshStore& meshes = registry->meshStore;
    // A copy, not a reference, because the setMesh below overwrites the mesh it would refer to.
    // This instance lives on after the test.
    const IndexedMesh before = meshes.getMesh();
    appearance.setShowSharpEdges(true);
    meshes.setMesh(shapes::cube());
    EXPECT_EQ(edgeCount(meshes.getSharpEdgeLines()), 12u);
    // The switch goes off before the old mesh returns, which leaves the shared registry as it was
    // found without a further detector run.
    appearance.setShowSharpEdges(false);
    meshes.setMesh(before);
}

TEST(StoreRegistryTest, OwnRegistryWiresItsOwnStores)
{
    LogCapture log;
    pendingToasts.clear();
    StoreRegistry registry(conePath);
    EXPECT_EQ(registry.meshStore.getMesh().faces.size(), 384u);
    EXPECT_TRUE(registry.meshStore.getSharpEdgeLines().empty());
    // The one slot is the registry's own appearance store, connected by the constructor.
    EXPECT_EQ(registry.meshStore.meshChanged.num_slots(), 1u);
    registry.appearanceStore.setShowSharpEdges(true);
    // The 48 rim edges of the cone, the same number the detector gives when called directly.
    EXPECT_EQ(edgeCount(registry.meshStore.getSharpEdgeLines()), 48u);
    EXPECT_TRUE(pendingToasts.empty());
}

// ---- Overlay failures ----------------------------------------------------------------------

#if !defined(__SANITIZE_ADDRESS__)
// Switches the sharp overlay on under a growing memory limit so that the detector fails at many
// points: each time the overlay is either whole, or empty with an Error toast that names it. 0 when
// that held and both outcomes were seen.
int sharpOverlayUnderGrowingLimits()
{
    // One thread: a worker that the thread pool cannot start under the limit ends the process.
    const tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
    LogCapture log;
    StdoutCapture out;
    MeshStore store("");
    AppearanceStore appearance;
    appearance.attach(store);
    store.setMesh(shapes::torus(60, 60));
    appearance.setShowSharpEdges(true);
    // The reference result, computed without a limit. It is a copy because the store's own list is
    // rewritten in each round.
    const EdgeLineList whole = store.getSharpEdgeLines();
    // The loop has to start from the off state, since the setter ignores a value it already holds.
    appearance.setShowSharpEdges(false);
    pendingToasts.clear();
    pendingToasts.reserve(512);  // posting the toast needs no memory of its own

    bool failed = false;
    bool succeeded = false;
    // From 0 to 8 MiB in steps of 64 KiB, which makes 129 rounds. Small limits are meant to fail
    // and large ones to succeed.
    for (std::size_t extra = 0; extra <= (8u << 20); extra += (64u << 10)) {
        const std::size_t toasts = pendingToasts.size();
        {
            // Confined to the inner block, so the comparisons and the switching off below run
            // without the limit.
            DataSegmentLimit limit(extra);
            try {
                appearance.setShowSharpEdges(true);
            } catch (const std::bad_alloc&) {
                // Raised outside the detector (the list or the signal): not the overlay's to catch.
                continue;
            }
        }
        // No new toast means that the detector claims success, so the list has to equal the
        // reference in full; a shortened list returns 2.
        if (pendingToasts.size() == toasts) {
            if (store.getSharpEdgeLines() != whole)
                return 2;
            succeeded = true;
        } else {
            const Toast& toast = pendingToasts.back();
            if (toast.type != ToastType::Error || !std::strstr(toast.content, "sharp-edge overlay"))
                return 3;
            if (!store.getSharpEdgeLines().empty())
                return 4;
            failed = true;
        }
        appearance.setShowSharpEdges(false);
    }
    // Returns 1 when just one of the outcomes occurred, because the range of limits then did not
    // test both paths.
    return failed && succeeded ? 0 : 1;
}

TEST(StoresDeathTest, AFailingDetectorLeavesTheOverlayEmptyAndToasts)
{
    // The statement runs in a child process, so the memory limit and the single thread do not
    // reach the other tests. The exit code carries the result, and a crash counts as a failure.
    EXPECT_EXIT(std::exit(sharpOverlayUnderGrowingLimits()), testing::ExitedWithCode(0), "");
}
#endif

// ---- Real meshes ---------------------------------------------------------------------------

TEST(StoresRealMeshes, OverlaysFinishOnEveryMesh)
{
    SKIP_WITHOUT_REAL_MESHES();
    LogCapture log;
    pendingToasts.clear();
    MeshStore store((realMeshDir() / "absent.stl").string());
    AppearanceStore appearance;
    appearance.attach(store);
    appearance.setShowSharpEdges(true);
    appearance.setShowVgsBoundaryEdges(true);

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(realMeshDir()))
        if (entry.path().extension() != ".md")
            files.push_back(entry.path());
    // Directory iteration has no specified order; sorting makes the meshes run in the same
    // sequence each time.
    std::sort(files.begin(), files.end());
    // Without this an empty folder would pass with nothing checked.
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        {
            StdoutCapture out;
            store.importMesh(file.string());
        }
        if (file.filename() == "cylinder_quads.obj") {  // its 20-gon caps are refused
            EXPECT_EQ(pendingToasts.size(), 1u);
            // The expected toast has to go, or the next mesh would fail the check for an empty
            // list.
            pendingToasts.clear();
            continue;
        }
        // The streamed message is evaluated on failure alone, so front() is not reached while the
        // list is empty.
        ASSERT_TRUE(pendingToasts.empty()) << pendingToasts.front().content;
        ASSERT_FALSE(store.getMesh().faces.empty());
        for (const EdgeLineList* lines : {&store.getSharpEdgeLines(), &store.getVgsBoundaryEdgeLines()}) {
            EXPECT_EQ(lines->size() % 6, 0u);
            // A NaN or an infinite coordinate would pass the size check above.
            EXPECT_TRUE(std::all_of(lines->begin(), lines->end(), [](float x) { return std::isfinite(x); }));
        }
    }
}

}  // namespace
