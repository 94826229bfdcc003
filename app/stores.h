#pragma once

// The application's observable model: the current mesh with its two edge overlays, and the view
// settings. Panels call the store operations; subscribers connect to the signals and re-read the
// store that fired. Everything runs on the main thread.
//
// A subscriber that captures a raw `this` must not outlive its connection: hold the connection in a
// boost::signals2::scoped_connection member (as AppearanceStore does), so that a destroyed
// subscriber is never called by a later emission.

#include "mesh/mesh_model.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Argument-less change notification; subscribers are called in connection order.
using ChangeSignal = boost::signals2::signal<void()>;

// Vertex-index pairs into the current mesh: the input of MeshStore::setEdgeLines.
using EdgeVertexPairs = std::vector<std::pair<std::size_t, std::size_t>>;

// Overlay line list: six floats per edge, x y z of its first vertex and then of its second.
using EdgeLineList = std::vector<float>;

enum class ViewMode : std::int32_t { Edges = 0, Default = 1 };

// Which list MeshStore::setEdgeLines rewrites.
enum EdgeOverlay : int { SharpEdgeOverlay = 0, VgsBoundaryOverlay = 1 };

inline constexpr const char* defaultMeshPath = "./Resources/cone.stl";

class Store {
public:
    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    virtual ~Store() = default;

    // Called once, right after the registry holding the store is created.
    virtual void init() = 0;
};

class MeshStore : public Store {
public:
    // Starts with the mesh read from the path; an unreadable file leaves it empty, without a toast.
    explicit MeshStore(const std::string& defaultMesh = defaultMeshPath);

    void init() override;

    const MeshModel& getMesh() const { return mesh; }
    const EdgeLineList& getSharpEdgeLines() const { return sharpEdgeLines; }
    const EdgeLineList& getVgsBoundaryEdgeLines() const { return vgsBoundaryEdgeLines; }

    // Replaces the mesh by the file's and emits meshChanged; a failure posts an Error toast and
    // changes nothing.
    void importMesh(const std::string& path);
    // Writes the mesh as stored; the outcome is posted as a toast.
    void exportMesh(const std::string& path);
    // Replaces the mesh (statistics recomputed, repair counters 0) and emits meshChanged.
    // canSubdivide is left as it is.
    void setMesh(const IndexedMesh& mesh);
    // Rewrites the chosen list from the pairs and emits its signal, also when it stays empty.
    // which: SharpEdgeOverlay (0) or any other value for the VGS boundary list. Throws
    // std::out_of_range, with the list and the signal untouched, for a pair naming no vertex.
    void setEdgeLines(const EdgeVertexPairs& pairs, int which);

    // An empty model (volume -1) replaced by the file's mesh when it can be read.
    static MeshModel loadDefaultMesh(const std::string& path = defaultMeshPath);

    ChangeSignal meshChanged;
    ChangeSignal sharpEdgesChanged;
    ChangeSignal vgsBoundaryEdgesChanged;
    // Whether "Subdivide" is enabled; cleared by the subdivision panel, set by every import.
    bool canSubdivide = true;

private:
    MeshModel mesh;
    EdgeLineList sharpEdgeLines;
    EdgeLineList vgsBoundaryEdgeLines;
};

class AppearanceStore : public Store {
public:
    AppearanceStore() = default;

    // Follows the registry's mesh store.
    void init() override;
    // Follows the given store instead: subscribes onMeshChanged to its meshChanged, at the back.
    void attach(MeshStore& store);

    // Recomputes both overlays: the sharp edges first, then the VGS boundary edges.
    void onMeshChanged();

    std::int32_t getViewMode() const { return viewMode; }
    bool getShowSharpEdges() const { return showSharpEdges; }
    bool getShowVgsBoundaryEdges() const { return showVgsBoundaryEdges; }

    // Each setter acts only on a change: the view mode emits appearanceChanged, an overlay switch
    // recomputes (or empties) its overlay at once.
    void setViewMode(std::int32_t mode);
    void setShowSharpEdges(bool on);
    void setShowVgsBoundaryEdges(bool on);

    // Rewrite the overlay from the current mesh when it is switched on, else empty it. A failure
    // of the detectors leaves the list empty and posts an Error toast naming the overlay.
    void updateSharpEdges();
    void updateVgsBoundaryEdges();

    ChangeSignal appearanceChanged;

private:
    MeshStore* meshStore = nullptr;
    std::int32_t viewMode = static_cast<std::int32_t>(ViewMode::Default);
    bool showSharpEdges = false;
    bool showVgsBoundaryEdges = false;
    boost::signals2::scoped_connection meshConnection;
};

// The process-wide stores.
class StoreRegistry {
public:
    // Creates the registry on the first call (the default mesh is read from the working directory);
    // never null.
    static StoreRegistry* instance();

    // A registry of its own, apart from the process-wide one (for tests): its appearance store
    // follows its own mesh store.
    explicit StoreRegistry(const std::string& defaultMesh);

    StoreRegistry(const StoreRegistry&) = delete;
    StoreRegistry& operator=(const StoreRegistry&) = delete;

    MeshStore meshStore;
    AppearanceStore appearanceStore;

private:
    struct ProcessWide {};
    explicit StoreRegistry(ProcessWide);
};
