#include "subdivision/pipeline.h"

#include "subdivision/extension_stripper.h"
#include "subdivision/options.h"
#include "subdivision/sharp_edges.h"
#include "subdivision/vgs_detector.h"
#include "subdivision/vgs_scaler.h"

#include <typeinfo>
#include <utility>
#include <vector>

SubdivisionPipeline::SubdivisionPipeline(const IndexedMesh& input, std::unique_ptr<SubdivisonAlgorithmFactory> factory)
    : mesh(IndexedMesh(input)), factory(std::move(factory))
{
    const SubdivisionOptions& options = SubdivisionOptions::instance();
    edgeSubdivisionCount = options.edgeSubdivisionCount;
    shrinkPrevention =
        options.preventShrinking && options.subdivisionType == std::int32_t(SubdivisionType::Laplacian2);
    keepSurfaceExtensions = options.keepSurfaceExtensions;
    keepVgsScaledDown = options.keepVgsScaledDown;
    fixedVertices.reserve(input.vertices.size());
    for (std::size_t v = 0; v < input.vertices.size(); ++v)
        fixedVertices.insert(v);
}

ExtendedMesh SubdivisionPipeline::prepare()
{
    const SubdivisionOptions& options = SubdivisionOptions::instance();
    const auto type = SubdivisionType(options.subdivisionType);
    std::vector<VertexPair> sharpEdges;
    if (options.keepSharpEdges && type != SubdivisionType::NoSmoothing && type != SubdivisionType::Laplacian3) {
        StageTimer timer(stages, "sharp edges");
        sharpEdges = detectSharpEdges(mesh);
    }
    VgsResult vgs;
    if (shrinkPrevention) {
        StageTimer timer(stages, "VGS");
        vgs = VgsDetector(&mesh, sharpEdges).detect();
    }
    StageTimer timer(stages, "extensions");
    SurfaceExtensionBuilder builder(mesh, spacing(), sharpEdges, std::move(vgs));
    return builder.build();
}

void SubdivisionPipeline::run()
{
    ExtendedMesh extended = prepare();
    if (beforeRefinement)
        beforeRefinement(extended);
    {
        StageTimer timer(stages, "refinement");
        // A "No smoothing" request reads nothing of the refined mesh but its faces and positions.
        // Its base factory under another type (the feature road timed without its fairing) still
        // gets everything, so that the refinement costs what it costs that type.
        const bool readsNothing =
            SubdivisionType(SubdivisionOptions::instance().subdivisionType) == SubdivisionType::NoSmoothing &&
            factory && typeid(*factory) == typeid(SubdivisonAlgorithmFactory);
        EdgeSubdivider subdivider(std::move(extended), fixedVertices,
                                  readsNothing ? SmoothingData::Omit : SmoothingData::Build);
        extensionState = subdivider.refineFaces(mesh);
    }
    if (!extensionState.vgsTransforms.empty()) {
        // Without transforms the scaler would assign nothing, only build the refined mesh's adjacency.
        StageTimer timer(stages, "scaling");
        VgsScaler(&mesh, std::move(extensionState.vgsTransforms)).assignTransforms();
        extensionState.vgsTransforms.clear();
        mesh.applyVgsTransforms(false);
    }
    smooth();
    if (!(keepSurfaceExtensions && keepVgsScaledDown) && !mesh.vertexTransforms.empty()) {
        StageTimer timer(stages, "unscaling");
        mesh.applyVgsTransforms(true);
    }
    if (!keepSurfaceExtensions) {
        StageTimer timer(stages, "stripping");
        const ExtensionState& s = extensionState;
        if (s.extensionVertices.empty() && s.mergeTargets.empty() && s.stripEdgeOrigins.empty())
            // Nothing to strip: the result is the mesh itself, taken over instead of copied.
            mesh = SubdivisionMesh(std::move(mesh.meshData()));
        else
            mesh = SubdivisionMesh(ExtensionStripper(mesh).stripExtensions(extensionState));
    }
}

void SubdivisionPipeline::smooth()
{
    // The algorithm's own steps follow the whole, also when it fails part way.
    const auto appendSteps = [this] {
        if (const auto* source = dynamic_cast<const StageTimeSource*>(algorithm.get()))
            for (const StageTime& step : source->stageTimes())
                stages.push_back({"smoothing/" + step.name, step.seconds});
    };
    try {
        StageTimer timer(stages, "smoothing");
        algorithm = factory->create(mesh, edgeSubdivisionCount);
        algorithm->apply(fixedVertices, edgeSubdivisionCount);
    } catch (...) {
        appendSteps();
        throw;
    }
    appendSteps();
}
