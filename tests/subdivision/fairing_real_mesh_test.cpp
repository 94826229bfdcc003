// Every shared mesh through the three Laplacian types: each answer is either a sound mesh or a
// refusal with a message, never a success that ran wild; "Laplacian 1" and "Laplacian 2" answer
// every closed manifold part with a sound mesh.

#include "mesh/mesh_io.h"
#include "mesh/mesh_model.h"
#include "subdivision/fairing_excess.h"
#include "subdivision/mesh_check.h"
#include "subdivision/options.h"
#include "subdivision/subdivide.h"
#include "support/fairing_checks.h"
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
            expectSound(r, input, type, what);
            RecordProperty(testNameFrom(what) + "_overshoot",
                           std::to_string(measureFairingExcess(input, *r.mesh, nullptr).overshoot));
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
