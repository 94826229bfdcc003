// Every shared mesh through the three Laplacian types: each answer is either a sound mesh or a
// refusal with a message, never a success that ran wild; "Laplacian 1" and "Laplacian 2" answer
// every closed manifold part with a sound mesh.

#include "mesh/mesh_io.h"
#include "mesh/mesh_model.h"
#include "subdivision/fairing_excess.h"
#include "subdivision/mesh_check.h"
#include "subdivision/options.h"
#include "subdivision/subdivide.h"
#include "support/meshes.h"
#include "support/options_guard.h"
#include "support/test_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The CAD and printed parts, where the fairing used to break, run at every N; the large organic
// meshes (above this many faces), which the fairing always handled, at the smallest and the default
// N, and order 3 (whose factorisation is the slowest) at the smallest only. The sanitizer build runs
// many times slower: it keeps the smallest and the default N on the parts, and orders 1 and 2 at
// the smallest N on the large meshes.
constexpr std::size_t largeMeshFaces = 1000;
#if defined(__SANITIZE_ADDRESS__)
const std::vector<int> partEdgeCounts = {2, 8};
const std::vector<int> largeEdgeCounts = {2};
constexpr bool orderThreeOnLargeMeshes = false;
#else
const std::vector<int> partEdgeCounts = {2, 3, 4, 8};
const std::vector<int> largeEdgeCounts = {2, 8};
constexpr bool orderThreeOnLargeMeshes = true;
#endif

class FairingRealMesh : public testing::TestWithParam<std::string> {};

TEST_P(FairingRealMesh, EveryAnswerIsSoundOrARefusal)
{
    SKIP_WITHOUT_REAL_MESHES();
    OptionsGuard guard;
    MeshModel model;
    ASSERT_TRUE(import_mesh((realMeshDir() / GetParam()).string(), model));
    const IndexedMesh& input = model;
    const bool closedManifold = isClosedManifold(input);
    SubdivisionOptions& o = SubdivisionOptions::instance();
    for (const SubdivisionType type :
         {SubdivisionType::Laplacian1, SubdivisionType::Laplacian2, SubdivisionType::Laplacian3})
        for (const int n : input.faces.size() > largeMeshFaces ? largeEdgeCounts : partEdgeCounts) {
            // Order 3 is the slowest: the ends of the N range on the parts, the smallest N on the rest.
            const bool large = input.faces.size() > largeMeshFaces;
            if (type == SubdivisionType::Laplacian3 &&
                (large ? !orderThreeOnLargeMeshes || n != 2 : n != 2 && n != 8))
                continue;
            o.subdivisionType = std::int32_t(type);
            o.edgeSubdivisionCount = n;
            const std::string what = GetParam() + ", " + subdivisionTypeName(type) + ", N = " + std::to_string(n);
            const SubdivisionRequestResult r = subdivide(input);
            if (!r.ok()) {
                EXPECT_FALSE(r.error.empty()) << what;
                // Orders 1 and 2 refuse only what the input check refuses.
                if (type != SubdivisionType::Laplacian3) {
                    EXPECT_FALSE(closedManifold) << what << ": " << r.error;
                }
                continue;
            }
            ASSERT_TRUE(closedManifold) << what << " answered a mesh for an input the check refuses";
            const MeshCheck check = checkClosedManifold(*r.mesh);
            EXPECT_TRUE(check.ok()) << what << ": " << describeMeshDefect(check.defect);
            for (const Vec3f& p : r.mesh->vertices)
                ASSERT_TRUE(p.allFinite()) << what;
            const FairingExcess e = measureFairingExcess(input, *r.mesh, nullptr);
            EXPECT_LE(e.overshoot, largestSoundOvershoot) << what;
            EXPECT_LE(e.growth, largestSoundGrowth) << what;
            EXPECT_FALSE(e.turnedInsideOut) << what;
            RecordProperty(testNameFrom(what) + "_overshoot", std::to_string(e.overshoot));
            // Order 3 may swell a part (the cylinder's smooth bulge, the mathematics of order 3
            // without creases); orders 1 and 2 must keep its volume within 100 %.
            if (type != SubdivisionType::Laplacian3) {
                const double ratio = its_signed_volume(*r.mesh) / its_signed_volume(input);
                EXPECT_GT(ratio, 0.0) << what;
                EXPECT_LE(ratio, 2.0) << what;
            }
        }
}

std::vector<std::string> sharedMeshes()
{
    // cylinder_quads.obj is left out: the OBJ reader refuses its polygons of more than four corners.
    return {"20mm-xyz-cube.stl",    "cylinder.stl",        "featuretype.STL",     "horse_quad.obj",
            "icosahedron_ascii.stl", "icosahedron_binary.stl", "spot.obj",        "stanford-bunny.obj",
            "thingi10k_101951.stl", "thingi10k_50736.stl", "thingi10k_52863.stl", "thingi10k_68256.stl",
            "thingi10k_73340.stl",  "thingi10k_741527.stl", "torus.STL",          "unit_sphere.STL"};
}

INSTANTIATE_TEST_SUITE_P(SharedMeshes, FairingRealMesh, testing::ValuesIn(sharedMeshes()),
                         [](const testing::TestParamInfo<std::string>& info) { return testNameFrom(info.param); });

}  // namespace
