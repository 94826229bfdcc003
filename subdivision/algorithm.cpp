/*
 * Both base versions ignore their arguments: apply does nothing, and create returns the base
 * algorithm.
 */
#include "subdivision/algorithm.h"

void SubdivisonAlgorithm::apply(const std::unordered_set<std::size_t>&, std::int32_t) {}

std::unique_ptr<SubdivisonAlgorithm> SubdivisonAlgorithmFactory::create(SubdivisionMesh&, std::int32_t)
{
    return std::make_unique<SubdivisonAlgorithm>();
}
