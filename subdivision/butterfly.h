#pragma once

// Modified butterfly: interpolating 1-to-4 subdivision. Every pass keeps the vertices where they
// are, adds one vertex per edge placed by the butterfly stencils (with the modified rules where a
// vertex's valence is not 6) and splits every triangle into four.
//
// Built for closed, edge-manifold meshes. Elsewhere it stays safe and gives a valid mesh: an edge
// without a face across it gets its midpoint, and a stencil centred at a vertex whose fan does not
// close is not used (the other end's stencil serves, or the midpoint when neither end has one).

#include "mesh/types.h"
#include "subdivision/subdivision_mesh.h"

#include <cstdint>

// count passes, each on the previous result; an empty mesh when count is below 1. Throws
// std::length_error when a pass would need more vertex indices than 32-bit faces can hold.
IndexedMesh subdivideModifiedButterfly(const IndexedMesh& mesh, std::int32_t count);
IndexedMesh modifiedButterflyStep(const IndexedMesh& mesh);

// The new point of h's edge when both ends have valence 6; the midpoint where a face it needs is missing.
Vec3f butterflyRegularStencil(SubdivisionMesh& mesh, const HalfEdge& h);
// The new point of h's edge from the ring of h's tail; the midpoint when that ring does not close.
Vec3f butterflyExtraordinaryStencil(SubdivisionMesh& mesh, const HalfEdge& h);
