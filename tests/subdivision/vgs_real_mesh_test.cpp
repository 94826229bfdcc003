// VGS detection as the overlay runs it, and scaling, on real meshes (some with borders, holes or
// inconsistent faces).

#include "mesh/mesh_model.h"
#include "mesh/obj.h"
#include "mesh/stl_file.h"
#include "subdivision/sharp_edges.h"
#include "subdivision/subdivision_mesh.h"
#include "subdivision/vgs_detector.h"
#include "subdivision/vgs_scaler.h"
#include "support/meshes.h"
#include "support/test_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct RealMeshCase {
    // Names the mesh inside realMeshDir() and also labels the case in the output and in the test
    // name.
    const char* file;
    // A lower bound, not the expected count. With 0 the size check holds for whatever is found, so
    // such a mesh exercises only the checks on each transform, the boundary and the round trip.
    std::size_t leastVgsCount;
};

void PrintTo(const RealMeshCase& c, std::ostream* os) { *os << c.file; }

// Only a lower-case ".obj" ending selects the OBJ reader; every other name, "featuretype.STL"
// included, goes to the STL reader. A failed load is recorded but does not stop the caller,
// because ASSERT cannot be used in a function that returns a value.
MeshModel load(const std::string& file)
{
    MeshModel model;
    const std::string path = (realMeshDir() / file).string();
    const bool ok = file.ends_with(".obj") ? load_obj(path, &model) : read_stl_mesh(model, path, true);
    EXPECT_TRUE(ok) << path;
    return model;
}

class VgsOnRealMeshes : public testing::TestWithParam<RealMeshCase> {};

TEST_P(VgsOnRealMeshes, DetectionAndScalingStayFiniteAndInsideTheMesh)
{
    // Has to stand in the test body, before the load: GTEST_SKIP returns from the function that
    // contains it.
    SKIP_WITHOUT_REAL_MESHES();
    const MeshModel model = load(GetParam().file);
    SubdivisionMesh mesh{IndexedMesh(model)};
    const VgsResult result = VgsDetector(&mesh, detectSharpEdges(mesh)).detect();

    EXPECT_GE(result.transforms.size(), GetParam().leastVgsCount);
    EXPECT_EQ(result.transforms.empty(), result.boundary.empty());
    for (const VgsTransform& t : result.transforms) {
        EXPECT_LT(t.seedFace, mesh.faces.size());
        ASSERT_TRUE(t.scale.allFinite());
        const float d = t.scale.determinant();
        // A scaling by d along one direction has determinant d, so this bounds the factor to 0.05
        // up to, but not including, 1; 1e-5 allows for rounding.
        EXPECT_GE(d, 0.05f - 1e-5f);
        EXPECT_LT(d, 1.0f);
    }
    const FaceAdjacency& adjacency = mesh.adjacency();
    for (const HalfEdge& h : result.boundary)
        EXPECT_TRUE(adjacency.contains(h)) << h.face << " " << int(h.corner);

    const std::vector<Vec3f> before = mesh.vertices;
    VgsScaler scaler(&mesh, result.transforms);
    scaler.assignTransforms();
    mesh.applyVgsTransforms(false);
    mesh.applyVgsTransforms(true);
    // The tolerance grows with the distance from the origin, as float rounding does: 1e-4 at the
    // origin, 0.01 for a vertex 99 units away.
    for (std::size_t i = 0; i < before.size(); ++i)
        ASSERT_LT((mesh.vertices[i] - before[i]).norm(), 1e-4f * (1 + before[i].norm())) << i;
}

INSTANTIATE_TEST_SUITE_P(Meshes, VgsOnRealMeshes,
                         testing::Values(RealMeshCase{"cylinder.stl", 1}, RealMeshCase{"featuretype.STL", 1},
                                         RealMeshCase{"thingi10k_50736.stl", 0},
                                         RealMeshCase{"thingi10k_101951.stl", 0},
                                         RealMeshCase{"thingi10k_73340.stl", 0}, RealMeshCase{"spot.obj", 0},
                                         RealMeshCase{"stanford-bunny.obj", 0}),
                         [](const testing::TestParamInfo<RealMeshCase>& info) {
                             return testNameFrom(info.param.file);
                         });

}  // namespace
