#pragma once

// One subdivision request of the types that refine every face into an N x N grid ("No smoothing"
// and the Laplacian types): the stages in order, from a copy of the input mesh to the refined,
// smoothed and stripped result. Made, run once, read through result(), destroyed.

#include "mesh/types.h"
#include "subdivision/algorithm.h"
#include "subdivision/edge_subdivider.h"
#include "subdivision/stage_time.h"
#include "subdivision/subdivision_mesh.h"
#include "subdivision/surface_extensions.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <unordered_set>

class SubdivisionPipeline {
public:
    // Copies input and takes the factory over; reads N, the type, preventShrinking,
    // keepSurfaceExtensions and keepVgsScaledDown from SubdivisionOptions::instance now.
    SubdivisionPipeline(const IndexedMesh& input, std::unique_ptr<SubdivisonAlgorithmFactory> factory);

    // Runs the request. An exception raised by a stage leaves the run unfinished and propagates;
    // the pipeline can still be destroyed and stageTimes() holds the stages that ran. A "No
    // smoothing" request (the base factory under that type) refines without the alternate
    // positions and the coarse link, which only a smoothing reads.
    void run();

    // The faces and vertices of the working mesh, no copy; valid until the pipeline changes or dies.
    const IndexedMesh& result() const { return mesh.meshData(); }
    // Moves the result out instead, for a caller that is done with the pipeline.
    IndexedMesh takeResult() { return std::move(mesh.meshData()); }

    // The first stage of run(): sharp edges, VGS detection and surface extensions on the copy.
    ExtendedMesh prepare();

    // Stages in the order they ran: "sharp edges" and "VGS" (only when they run), "extensions",
    // "refinement", "scaling" (only with VGS transforms), "smoothing" followed by the algorithm's
    // own steps as "smoothing/<name>" when the algorithm is also a StageTimeSource (see
    // stage_time.h), "unscaling" (when scaled and not kept so) and "stripping" (unless the
    // extensions are kept).
    const StageTimes& stageTimes() const { return stages; }

    // Called by run() once the extended mesh is made and before the refinement, the first stage
    // whose cost grows with N^2; a caller stops the request there by throwing.
    std::function<void(const ExtendedMesh&)> beforeRefinement;

    const std::unordered_set<std::size_t>& fixed() const { return fixedVertices; }
    const ExtensionState& extensions() const { return extensionState; }
    // The offset distance of the extensions, as a fraction of a feature vertex's longest edge.
    double spacing() const { return 1.0 / double(edgeSubdivisionCount); }
    bool preventsShrinking() const { return shrinkPrevention; }

private:
    void smooth();

    std::int32_t edgeSubdivisionCount = 0;
    std::unordered_set<std::size_t> fixedVertices;
    SubdivisionMesh mesh;
    bool keepSurfaceExtensions = false;
    bool keepVgsScaledDown = false;
    std::unique_ptr<SubdivisonAlgorithmFactory> factory;
    std::unique_ptr<SubdivisonAlgorithm> algorithm;
    bool shrinkPrevention = false;
    ExtensionState extensionState;
    StageTimes stages;
};
