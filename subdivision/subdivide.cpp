#include "subdivision/subdivide.h"

#include "subdivision/algorithm.h"
#include "subdivision/butterfly.h"
#include "subdivision/fairing_excess.h"
#include "subdivision/laplace_subdivision.h"
#include "subdivision/mesh_check.h"
#include "subdivision/pipeline.h"
#include "subdivision/request_memory.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>

namespace {

struct Refusal {
    std::string message;
};

// What a request may take, and what its caller will hold of the result afterwards.
struct MemoryBudget {
    MemoryReading available;
    double keptBytesPerResultFace = 0;
};

bool allFinite(const std::vector<Vec3f>& vertices)
{
    for (const Vec3f& v : vertices)
        if (!std::isfinite(v.x()) || !std::isfinite(v.y()) || !std::isfinite(v.z()))
            return false;
    return true;
}

// Faces of the result: F N^2 for a pipeline type, F 4^passes for Modified butterfly. Vertex
// indices are 32-bit, so a result with more faces than that cannot be indexed (a closed mesh has
// about half as many vertices as faces, and the extensions add a few more).
std::uint64_t expectedFaceCount(const IndexedMesh& input, const SubdivisionOptions& options)
{
    const std::uint64_t faces = input.faces.size();
    if (options.subdivisionType == std::int32_t(SubdivisionType::ModifiedButterfly))
        return faces << (2 * options.subdivisionCount);
    const std::uint64_t n = std::uint64_t(options.edgeSubdivisionCount);
    return faces * n * n;
}

// The real-valued options, by the names the panel shows them under. Angles and the sharp-fan
// threshold may be 0; the radius-to-height ratio divides, so it must be above 0.
struct RealOption {
    const char* label;
    double SubdivisionOptions::*field;
    bool mayBeZero;
};

constexpr RealOption realOptions[] = {
    {"Edge dihedral angle upper", &SubdivisionOptions::edgeDihedralAngleUpper, true},
    {"Edge dihedral angle lower", &SubdivisionOptions::edgeDihedralAngleLower, true},
    {"Sharp edge path connection angle", &SubdivisionOptions::sharpEdgePathConnectionAngle, true},
    {"Sharp fan average total angle", &SubdivisionOptions::sharpFanAverageTotalAngle, true},
    {"Max VGS triangle interior angle", &SubdivisionOptions::maxVgsTriangleInteriorAngle, true},
    {"Min VGS total dihedral angles", &SubdivisionOptions::minVgsTotalDihedralAngles, true},
    {"Max VGS base vector deviation", &SubdivisionOptions::maxVgsBaseVectorDeviation, true},
    {"Desired radius to height ratio", &SubdivisionOptions::desiredRadiusToHeightRatio, false},
};

// Every type is refused such a value, also one whose road does not read it: it can only come from
// code or the command line, since the sliders clamp.
std::optional<Refusal> refuseRealOption(const SubdivisionOptions& options)
{
    for (const RealOption& o : realOptions) {
        const double value = options.*o.field;
        if (std::isfinite(value) && (value > 0 || (o.mayBeZero && value == 0)))
            continue;
        char shown[32];
        std::snprintf(shown, sizeof shown, "%g", value);
        return Refusal{std::string(o.label) + " must be a finite number " +
                       (o.mayBeZero ? "of at least 0" : "greater than 0") + "; it is " + shown + "."};
    }
    return std::nullopt;
}

std::optional<Refusal> refuseOptions(const SubdivisionOptions& options)
{
    const std::int32_t type = options.subdivisionType;
    if (type < 0 || std::size_t(type) >= subdivisionTypeNames.size())
        return Refusal{"Unknown subdivision type " + std::to_string(type) + "."};
    if (type == std::int32_t(SubdivisionType::ModifiedButterfly)) {
        if (options.subdivisionCount < 1 || options.subdivisionCount > 4)
            return Refusal{"The number of subdivisions must lie between 1 and 4."};
    } else if (options.edgeSubdivisionCount < 2 || options.edgeSubdivisionCount > 16) {
        return Refusal{"The edge subdivision count must lie between 2 and 16."};
    }
    return refuseRealOption(options);
}

std::optional<Refusal> refuseInput(const IndexedMesh& input, const SubdivisionOptions& options)
{
    if (input.faces.empty())
        return Refusal{"The mesh has no faces to subdivide."};
    if (const MeshCheck check = checkClosedManifold(input); !check.ok())
        return Refusal{describeMeshCheck(check)};
    if (!allFinite(input.vertices))
        return Refusal{"A vertex of the mesh has a coordinate that is not a finite number."};
    if (expectedFaceCount(input, options) > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
        return Refusal{"The result would have too many faces; choose fewer subdivisions."};
    return std::nullopt;
}

// What a stage can leave behind by mistake and the rest of the tool must never see.
std::optional<Refusal> refuseResult(const IndexedMesh& result)
{
    const std::size_t count = result.vertices.size();
    for (const Vec3i& f : result.faces)
        for (int c = 0; c < 3; ++c)
            if (f[c] < 0 || std::size_t(f[c]) >= count)
                return Refusal{"Subdivision failed: the result uses a vertex that does not exist."};
    if (!allFinite(result.vertices))
        return Refusal{"Subdivision failed: the result has a coordinate that is not a finite number "
                       "(the mesh may be too large in extent for single precision)."};
    return std::nullopt;
}

// What the memory estimate of a pipeline request needs, once the extensions are known: the fairing's
// free regions lie between the feature edges that the strips run along.
RequestSize measureRequest(const IndexedMesh& input, const ExtendedMesh& extended, double keptBytesPerResultFace)
{
    const auto type = SubdivisionType(SubdivisionOptions::instance().subdivisionType);
    RequestSize size{type, input.faces.size(), extended.stripEdgeOrigins.size(), {}, keptBytesPerResultFace};
    if (type == SubdivisionType::NoSmoothing)
        return size;
    std::vector<VertexPair> featureEdges;
    featureEdges.reserve(extended.stripEdgeOrigins.size());
    for (const auto& [tail, heads] : extended.stripEdgeOrigins)
        for (const auto& [head, origin] : heads)
            featureEdges.emplace_back(origin.a, origin.b);
    size.regions = freeRegions(input, featureEdges);
    return size;
}

// Records what the request's estimate is made from and the estimate; throws RequestTooLarge when it
// exceeds what the budget has available.
void requireMemory(SubdivisionRequestResult& answer, RequestSize size, std::int32_t count, const MemoryBudget& budget)
{
    answer.size = std::move(size);
    answer.estimatedBytes = estimateRequestBytes(answer.size, count);
    requireRequestFits(answer.size, count, answer.estimatedBytes, budget.available());
}

IndexedMesh runButterfly(const IndexedMesh& input, const SubdivisionOptions& options, const MemoryBudget& budget,
                         SubdivisionRequestResult& answer)
{
    requireMemory(answer, {SubdivisionType::ModifiedButterfly, input.faces.size(), 0, {}, budget.keptBytesPerResultFace},
                  options.subdivisionCount, budget);
    StageTimer timer(answer.stages, "butterfly");
    return subdivideModifiedButterfly(input, options.subdivisionCount);
}

// With `excess`, also measures how far the fairing strayed from the input (see fairing_excess.h).
IndexedMesh runPipeline(const IndexedMesh& input, std::unique_ptr<SubdivisonAlgorithmFactory> factory,
                        const MemoryBudget& budget, SubdivisionRequestResult& answer, FairingExcess* excess)
{
    StageTimes& stages = answer.stages;
    std::optional<SubdivisionPipeline> pipeline;
    {
        StageTimer timer(stages, "copy");
        pipeline.emplace(input, std::move(factory));
    }
    const SubdivisionOptions& options = SubdivisionOptions::instance();
    pipeline->beforeRefinement = [&](const ExtendedMesh& extended) {
        requireMemory(answer, measureRequest(input, extended, budget.keptBytesPerResultFace),
                      options.edgeSubdivisionCount, budget);
    };
    try {
        pipeline->run();
    } catch (...) {
        stages.insert(stages.end(), pipeline->stageTimes().begin(), pipeline->stageTimes().end());
        throw;
    }
    stages.insert(stages.end(), pipeline->stageTimes().begin(), pipeline->stageTimes().end());
    if (excess)
        *excess = measureFairingExcess(
            input, pipeline->result(), SubdivisionOptions::instance().keepSurfaceExtensions ? &pipeline->fixed() : nullptr);
    return pipeline->takeResult();
}

// Fills answer.mesh, or answers why the request cannot be carried out.
std::optional<Refusal> runRequest(const IndexedMesh& input, const SubdivisionOptions& options,
                                  const MemoryBudget& budget, SubdivisionRequestResult& answer)
{
    {
        StageTimer timer(answer.stages, "check");
        if (auto r = refuseOptions(options))
            return r;
        if (auto r = refuseInput(input, options))
            return r;
    }
    const auto type = SubdivisionType(options.subdivisionType);
    FairingExcess excess;
    if (type == SubdivisionType::ModifiedButterfly) {
        answer.mesh = runButterfly(input, options, budget, answer);
    } else {
        auto factory = makeAlgorithmFactory(type);
        if (!factory)
            return Refusal{std::string(subdivisionTypeName(type)) + " has no smoothing algorithm."};
        const bool faired = type == SubdivisionType::Laplacian1 || type == SubdivisionType::Laplacian2 ||
                            type == SubdivisionType::Laplacian3;
        answer.mesh = runPipeline(input, std::move(factory), budget, answer, faired ? &excess : nullptr);
    }
    StageTimer timer(answer.stages, "result check");
    if (auto r = refuseResult(*answer.mesh))
        return r;
    // A fairing that ran wild still answers a closed, finite mesh.
    if (auto why = refuseRunawayFairing(type, excess))
        return Refusal{std::move(*why)};
    return std::nullopt;
}

}  // namespace

std::unique_ptr<SubdivisonAlgorithmFactory> makeAlgorithmFactory(SubdivisionType type)
{
    switch (type) {
    case SubdivisionType::NoSmoothing:
        return std::make_unique<SubdivisonAlgorithmFactory>();
    case SubdivisionType::Laplacian1:
    case SubdivisionType::Laplacian2:
    case SubdivisionType::Laplacian3:
        return std::make_unique<LaplaceSubdivisionFactory>(std::vector<LaplaceTerm>{
            {std::int32_t(type) - std::int32_t(SubdivisionType::Laplacian1) + 1, 1.0}});
    default:
        return nullptr;
    }
}

SubdivisionRequestResult subdivide(const IndexedMesh& input, const MemoryReading& availableMemory,
                                   double keptBytesPerResultFace)
{
    SubdivisionRequestResult answer;
    std::optional<Refusal> refusal;
    const MemoryBudget budget{availableMemory ? availableMemory : MemoryReading(availableMemoryBytes),
                              keptBytesPerResultFace};
    try {
        refusal = runRequest(input, SubdivisionOptions::instance(), budget, answer);
    } catch (const RequestTooLarge& e) {
        refusal = Refusal{e.what()};
    } catch (const std::bad_alloc&) {
        refusal = Refusal{"Subdivision ran out of memory."};
    } catch (const std::exception& e) {
        refusal = Refusal{std::string("Subdivision failed: ") + e.what()};
    }
    if (refusal) {
        answer.mesh.reset();
        answer.error = std::move(refusal->message);
    }
    return answer;
}
