#pragma once

// What a sound answer of a fairing request is, for the tests of the fairing's soundness.

#include "mesh/mesh_model.h"
#include "subdivision/fairing_excess.h"
#include "subdivision/mesh_check.h"
#include "subdivision/options.h"
#include "subdivision/subdivide.h"

#include <gtest/gtest.h>

#include <string>

// Closed, finite and within the limits of the request's own check; orders 1 and 2 also keep the
// volume's sign and change it by at most 100 % (order 3 may swell a part: the cylinder's smooth
// bulge is the mathematics of order 3 without creases).
inline void expectSound(const SubdivisionRequestResult& r, const IndexedMesh& input, SubdivisionType type,
                        const std::string& what)
{
    ASSERT_TRUE(r.ok()) << what << ": " << r.error;
    const MeshCheck check = checkClosedManifold(*r.mesh);
    EXPECT_TRUE(check.ok()) << what << ": " << describeMeshDefect(check.defect) << " at face " << check.face;
    for (const Vec3f& p : r.mesh->vertices)
        ASSERT_TRUE(p.allFinite()) << what;
    const FairingExcess e = measureFairingExcess(input, *r.mesh, nullptr);
    EXPECT_LE(e.overshoot, largestSoundOvershoot) << what;
    EXPECT_LE(e.growth, largestSoundGrowth) << what;
    EXPECT_FALSE(e.turnedInsideOut) << what;
    if (type != SubdivisionType::Laplacian3) {
        const double ratio = its_signed_volume(*r.mesh) / its_signed_volume(input);
        EXPECT_GT(ratio, 0.0) << what;
        EXPECT_LE(ratio, 2.0) << what;
    }
}
