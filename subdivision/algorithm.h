#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>

class SubdivisionMesh;

// The smoothing step that follows face refinement. The base class is the "No smoothing"
// algorithm: it leaves every vertex where it is.
class SubdivisonAlgorithm {
public:
    virtual ~SubdivisonAlgorithm() = default;

    // Moves the vertices not in fixedVertices of the mesh the algorithm was created for.
    virtual void apply(const std::unordered_set<std::size_t>& fixedVertices,
                       std::int32_t edgeSubdivisionCount);
};

// Makes the algorithm of one subdivision type. The base class is the "No smoothing" factory.
class SubdivisonAlgorithmFactory {
public:
    virtual ~SubdivisonAlgorithmFactory() = default;

    // A derived algorithm may keep a reference to mesh, which must outlive it.
    virtual std::unique_ptr<SubdivisonAlgorithm> create(SubdivisionMesh& mesh,
                                                        std::int32_t edgeSubdivisionCount);
};
