#pragma once

// Vertex normals and tangents that respect feature edges.

#include "mesh/types.h"
#include "subdivision/subdivision_mesh.h"

#include <cstddef>
#include <cstdint>
#include <unordered_set>

// Edges keyed [tail][head], the shape of MeshFeatures::curveRefs.
using FeatureEdgeRefMap = MeshFeatures::EdgeMap<FeatureEdgeRef>;

struct FeatureNormal {
    Vec3f normal = Vec3f::Zero();
    // The sector closes into a point too sharp for its mean normal; normal is then a face normal.
    bool sharpFan = false;
};

// The normal at h's head vertex over the sector of its fan between the nearest feature edges
// (the whole fan when none bounds it). VGS boundary edges never bound the sector.
//   mode 0: the sector round h's face, bounded on both sides; a sharp fan answers h's face. When
//           both bounds are curve edges the normal follows the curves.
//   mode 1: the sector behind h, up to the face across h (left out); a sharp fan answers that face.
//   mode 2: the sector from h's face forward; a sharp fan answers h's face.
//   mode 3: as mode 0, but a sharp fan answers the mean of the two faces at h.
// Any other mode behaves as 0. extraStopEdges bound the sector in modes 1 and 2 only, in either
// direction and only where their `sharp` flag is set (h itself does not stop the backward walk).
// A border bounds the sector as well. The sharpFanAverageTotalAngle option is read at every call.
FeatureNormal featureAwareNormal(const HalfEdge& h, SubdivisionMesh& mesh, std::int32_t mode,
                                 const FeatureEdgeRefMap& extraStopEdges = {});

Vec3f featureAwareNormalVector(const HalfEdge& h, SubdivisionMesh& mesh, std::int32_t mode,
                               const FeatureEdgeRefMap& extraStopEdges = {});

// The unit direction at h's tail vertex in which the given faces of its fan would go on beyond it:
// the angle-weighted mean of their outward corner bisectors, made tangent to their angle-weighted
// mean normal. Zero when no face of the fan is in the set.
Vec3f fanTangent(const HalfEdge& h, const std::unordered_set<std::size_t>& faces, SubdivisionMesh& mesh);
