/*
 * Keeps the current mesh, its overlay lines and the view settings, and announces changes through
 * signals. A new mesh fires meshChanged; AppearanceStore answers by running the detectors for the
 * overlays that are switched on and handing vertex pairs back to MeshStore::setEdgeLines, which
 * turns them into coordinates and fires the overlay's own signal. These calls are nested, so when
 * importMesh or setMesh returns the overlays already belong to the new mesh. User-facing outcomes
 * go to the shared pendingToasts list.
 */
#include "app/stores.h"

#include "app/toasts.h"
#include "mesh/mesh_io.h"
#include "subdivision/sharp_edges.h"
#include "subdivision/subdivision_mesh.h"
#include "subdivision/vgs_detector.h"

#include <exception>
#include <memory>
#include <stdexcept>

namespace {

constexpr std::int32_t toastMilliseconds = 3000;

IndexedMesh copyOf(const IndexedMesh& mesh)
{
    IndexedMesh copy;
    copy.faces = mesh.faces;
    copy.vertices = mesh.vertices;
    return copy;
}

EdgeVertexPairs sharpEdgePairs(const IndexedMesh& mesh)
{
    // The detector works on a copy, so the stored mesh is left alone.
    SubdivisionMesh working(copyOf(mesh));
    return detectSharpEdges(working);
}

EdgeVertexPairs vgsBoundaryPairs(const IndexedMesh& mesh)
{
    SubdivisionMesh working(copyOf(mesh));
    const std::vector<VertexPair> sharp = detectSharpEdges(working);
    const VgsResult result = VgsDetector(&working, sharp).detect();
    EdgeVertexPairs pairs;
    pairs.reserve(result.boundary.size());
    // The pairs will index the stored mesh's vertices, so the working copy has to keep their
    // numbering.
    for (const HalfEdge& h : result.boundary)
        pairs.push_back(halfEdgeVertices(h, working));
    return pairs;
}

}  // namespace

// ---- MeshStore

MeshStore::MeshStore(const std::string& defaultMesh) : mesh(loadDefaultMesh(defaultMesh)) {}

void MeshStore::init() {}

MeshModel MeshStore::loadDefaultMesh(const std::string& path)
{
    MeshModel model;
    import_mesh(path, model);
    return model;
}

void MeshStore::importMesh(const std::string& path)
{
    if (!import_mesh(path, mesh)) {
        pendingToasts.emplace_back(ToastType::Error, toastMilliseconds, "Failed to import file.");
        return;
    }
    // Set before the signal, so subscribers already see the new value.
    canSubdivide = true;
    meshChanged();
}

void MeshStore::exportMesh(const std::string& path)
{
    if (export_mesh(path, mesh))
        pendingToasts.emplace_back(ToastType::Success, toastMilliseconds, "Exported file was saved.");
    else
        pendingToasts.emplace_back(ToastType::Error, toastMilliseconds, "Failed to export file.");
}

void MeshStore::setMesh(const IndexedMesh& replacement)
{
    mesh = MeshModel(replacement);
    meshChanged();
}

void MeshStore::setEdgeLines(const EdgeVertexPairs& pairs, int which)
{
    EdgeLineList& lines = which == SharpEdgeOverlay ? sharpEdgeLines : vgsBoundaryEdgeLines;
    ChangeSignal& changed = which == SharpEdgeOverlay ? sharpEdgesChanged : vgsBoundaryEdgesChanged;

    // Checked before the list is touched, so a bad pair leaves the old overlay whole.
    for (const auto& [i, j] : pairs)
        if (i >= mesh.vertices.size() || j >= mesh.vertices.size())
            throw std::out_of_range("edge line pair names no vertex of the mesh");

    // Coordinates are copied, not indices: 2 pairs become 12 floats. The list therefore goes stale
    // when the mesh changes and must be rebuilt.
    lines.clear();
    lines.reserve(pairs.size() * 6);
    for (const auto& [i, j] : pairs)
        for (const std::size_t v : {i, j}) {
            const Vec3f& p = mesh.vertices[v];
            lines.insert(lines.end(), {p.x(), p.y(), p.z()});
        }
    changed();
}

// ---- AppearanceStore

void AppearanceStore::init() { attach(StoreRegistry::instance()->meshStore); }

void AppearanceStore::attach(MeshStore& store)
{
    meshStore = &store;
    // Assigning to the scoped connection ends the previous subscription, so a second attach does
    // not leave the old store calling in.
    meshConnection = store.meshChanged.connect([this] { onMeshChanged(); });
}

void AppearanceStore::onMeshChanged()
{
    updateSharpEdges();
    updateVgsBoundaryEdges();
}

void AppearanceStore::setViewMode(std::int32_t mode)
{
    if (mode == viewMode)
        return;
    viewMode = mode;
    appearanceChanged();
}

void AppearanceStore::setShowSharpEdges(bool on)
{
    if (on == showSharpEdges)
        return;
    // Stored first, because updateSharpEdges reads the flag to choose between computing and
    // emptying.
    showSharpEdges = on;
    updateSharpEdges();
}

void AppearanceStore::setShowVgsBoundaryEdges(bool on)
{
    if (on == showVgsBoundaryEdges)
        return;
    showVgsBoundaryEdges = on;
    updateVgsBoundaryEdges();
}

namespace {

// The overlay's pairs when it is switched on; an error of the detectors gives no pairs and a toast.
template <class Detect>
EdgeVertexPairs overlayPairs(bool on, const MeshStore& store, const char* overlayName, Detect detect)
{
    // Empty pairs still go through setEdgeLines, which clears the list and fires the signal, so
    // the renderer's buffer is emptied too.
    if (!on)
        return {};
    try {
        return detect(store.getMesh());
    } catch (const std::exception& error) {
        pendingToasts.emplace_back(ToastType::Error, toastMilliseconds, "Failed to compute the %s overlay: %s",
                                   overlayName, error.what());
        return {};
    }
}

}  // namespace

void AppearanceStore::updateSharpEdges()
{
    // Without an attached store there is nowhere to write. The switch keeps its value and takes
    // effect at the first meshChanged after attach.
    if (!meshStore)
        return;
    meshStore->setEdgeLines(overlayPairs(showSharpEdges, *meshStore, "sharp-edge", sharpEdgePairs),
                            SharpEdgeOverlay);
}

void AppearanceStore::updateVgsBoundaryEdges()
{
    if (!meshStore)
        return;
    meshStore->setEdgeLines(overlayPairs(showVgsBoundaryEdges, *meshStore, "VGS boundary edge", vgsBoundaryPairs),
                            VgsBoundaryOverlay);
}

// ---- StoreRegistry

StoreRegistry::StoreRegistry(ProcessWide) {}

StoreRegistry::StoreRegistry(const std::string& defaultMesh) : meshStore(defaultMesh)
{
    meshStore.init();
    // Uses attach rather than init, because init would follow the process-wide mesh store instead
    // of this one.
    appearanceStore.attach(meshStore);
}

StoreRegistry* StoreRegistry::instance()
{
    // Published before the stores are initialised: AppearanceStore::init asks for it again.
    static std::unique_ptr<StoreRegistry> registry;
    // The nested call finds the pointer set and skips this block, so the stores are initialised
    // once, the mesh store first.
    if (!registry) {
        registry.reset(new StoreRegistry(ProcessWide{}));
        registry->meshStore.init();
        registry->appearanceStore.init();
    }
    return registry.get();
}
