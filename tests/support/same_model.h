/*
 * Supports tests that an operation which fails leaves its target model untouched. A test fills the
 * target with sentinelModel(), keeps a copy, runs the operation and compares both with
 * sameModel(), which names the first group of fields that differs.
 */
#pragma once

// Field-by-field equality of two models, for checking that a failed operation changed nothing.

#include "mesh/mesh_model.h"

#include <gtest/gtest.h>

inline testing::AssertionResult sameModel(const MeshModel& a, const MeshModel& b)
{
    // All comparisons are exact, with no tolerance, so a NaN in a vertex or in the volume makes a
    // model differ even from its own copy.
    if (a.faces != b.faces)
        return testing::AssertionFailure() << "faces differ";
    if (a.vertices != b.vertices)
        return testing::AssertionFailure() << "vertices differ";
    const MeshStats& s = a.stats;
    const MeshStats& t = b.stats;
    if (s.facetCount != t.facetCount || s.max != t.max || s.min != t.min || s.size != t.size ||
        s.volume != t.volume || s.numberOfParts != t.numberOfParts || s.openEdges != t.openEdges)
        return testing::AssertionFailure() << "statistics differ";
    const RepairCounts& r = a.repairs;
    const RepairCounts& q = b.repairs;
    if (r.edgesFixed != q.edgesFixed || r.degenerateFacets != q.degenerateFacets ||
        r.facetsRemoved != q.facetsRemoved || r.facetsReversed != q.facetsReversed ||
        r.backwardsEdges != q.backwardsEdges)
        return testing::AssertionFailure() << "repair counters differ";
    return testing::AssertionSuccess();
}

// A model that no import produces: a tetrahedron with hand-set statistics and counters.
inline MeshModel sentinelModel()
{
    IndexedMesh tetra;
    tetra.vertices = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 1)};
    tetra.faces = {Vec3i(0, 2, 1), Vec3i(0, 1, 3), Vec3i(0, 3, 2), Vec3i(1, 2, 3)};
    MeshModel model(tetra);
    // The tetrahedron's real volume is 1/6, so recomputed statistics would show up as a
    // difference.
    model.stats.volume = 42.0f;
    // Distinct non-zero values reveal a counter that was reset or swapped with another.
    model.repairs = {1, 2, 3, 4, 5};
    return model;
}
