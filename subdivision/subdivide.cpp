#include "subdivision/subdivide.h"

#include "subdivision/algorithm.h"

std::unique_ptr<SubdivisonAlgorithmFactory> makeAlgorithmFactory(SubdivisionType type)
{
    switch (type) {
    case SubdivisionType::NoSmoothing:
        return std::make_unique<SubdivisonAlgorithmFactory>();
    default:
        return nullptr;
    }
}

SubdivisionRequestResult subdivide(const IndexedMesh&)
{
    SubdivisionRequestResult result;
    result.error = "Subdivision is not built yet.";
    return result;
}
