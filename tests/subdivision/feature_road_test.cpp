#include "subdivision/curve_point_limit.h"

#include "mesh/mesh_io.h"
#include "mesh/mesh_model.h"
#include "subdivision/mesh_check.h"
#include "subdivision/options.h"
#include "subdivision/pipeline.h"

#include "support/meshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Face (tail, head, opposite) in the xy plane: the edge runs along x, the face lies at y > 0.
struct LimitCase {
    const char* name;
    Vec3f opposite;
    Vec3f offset;   // of the curve point from the straight point at t
    double t;
    int n;
    Vec3f expected;  // offset after the limit
};

class CurvePointLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(CurvePointLimit, KeepsThePointOnTheEdgesSideOfTheGrid)
{
    const LimitCase& c = GetParam();
    const Vec3f tail(0, 0, 0), head(4, 0, 0);
    const Vec3f straight = tail + float(c.t) * (head - tail);
    const Vec3f limited = limitCurvePointToFace(straight + c.offset, tail, head, c.opposite, c.t, c.n);
    EXPECT_NEAR((limited - straight - c.expected).norm(), 0.0f, 1e-5f)
        << limited.x() << " " << limited.y() << " " << limited.z();
}

// Room at t = 1/2 of a face of height 2 refined by 4: the first grid row lies 0.5 from the edge,
// so the point may go 0.25 into the face. A needle with its far corner at (40, 0.1) leaves only
// t * 4 * sin(angle at the tail) = 1 * 0.1 / |(40, 0.1)| next to the tail.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurvePointLimit,
    testing::Values(
        LimitCase{"WithinTheRoom", {2, 2, 0}, {0, 0.2f, 0}, 0.5, 4, {0, 0.2f, 0}},
        LimitCase{"OutOfTheFace", {2, 2, 0}, {0, -1.5f, 0}, 0.5, 4, {0, -1.5f, 0}},
        LimitCase{"OutOfThePlane", {2, 2, 0}, {0, 0, 3}, 0.5, 4, {0, 0, 3}},
        LimitCase{"BeyondTheFirstRow", {2, 2, 0}, {0, 0.6f, 0.3f}, 0.5, 4, {0, 0.25f, 0.3f}},
        LimitCase{"FinerGridLessRoom", {2, 2, 0}, {0, 0.2f, 0}, 0.5, 8, {0, 0.125f, 0}},
        LimitCase{"NeedleNextToTheTail", {40, 0.1f, 0}, {0, 0.01f, 0}, 0.25, 4,
                  {0, float(0.5 * 0.1 / std::sqrt(1600.01)), 0}},
        LimitCase{"FaceWithoutArea", {8, 0, 0}, {0, 0.6f, 0}, 0.5, 4, {0, 0.6f, 0}}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// The largest angle between the normals of two faces sharing an edge, in degrees (180 is a fold).
double largestDihedralDegrees(const IndexedMesh& mesh)
{
    std::vector<Eigen::Vector3d> normals;
    std::map<std::pair<int, int>, std::size_t> faceOf;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const Vec3i& c = mesh.faces[f];
        const Eigen::Vector3d a = mesh.vertices[std::size_t(c[0])].cast<double>();
        const Eigen::Vector3d b = mesh.vertices[std::size_t(c[1])].cast<double>();
        const Eigen::Vector3d d = mesh.vertices[std::size_t(c[2])].cast<double>();
        normals.push_back((b - a).cross(d - a).normalized());
        for (int k = 0; k < 3; ++k)
            faceOf[{c[k], c[(k + 1) % 3]}] = f;
    }
    double largest = 0.0;
    for (const auto& [edge, f] : faceOf) {
        const auto twin = faceOf.find({edge.second, edge.first});
        if (edge.first > edge.second || twin == faceOf.end())
            continue;
        const double cosine = std::clamp(normals[f].dot(normals[twin->second]), -1.0, 1.0);
        largest = std::max(largest, std::acos(cosine) * 180.0 / M_PI);
    }
    return largest;
}

// Shared meshes with needle faces along curved rims, whose curve points used to fold the refined
// faces with nothing moved; their input dihedrals are at most about 155 degrees.
class FeatureRoadFolds : public testing::TestWithParam<std::pair<const char*, int>> {
protected:
    void TearDown() override { SubdivisionOptions::instance() = saved; }
    SubdivisionOptions saved = SubdivisionOptions::instance();
};

TEST_P(FeatureRoadFolds, NothingMovedFoldsNoFace)
{
    SKIP_WITHOUT_REAL_MESHES();
    const auto [name, n] = GetParam();
    MeshModel model;
    ASSERT_TRUE(import_mesh((realMeshDir() / name).string(), model));
    ASSERT_TRUE(isClosedManifold(model));
    SubdivisionOptions& o = SubdivisionOptions::instance();
    o.subdivisionType = std::int32_t(SubdivisionType::Laplacian2);
    o.keepSharpEdges = true;
    o.preventShrinking = false;
    o.edgeSubdivisionCount = n;
    SubdivisionPipeline pipeline(model, std::make_unique<SubdivisonAlgorithmFactory>());
    pipeline.run();
    EXPECT_LT(largestDihedralDegrees(model), 170.0);
    EXPECT_LT(largestDihedralDegrees(pipeline.result()), 170.0);
}

INSTANTIATE_TEST_SUITE_P(SharedMeshes, FeatureRoadFolds,
                         testing::Values(std::pair{"featuretype.STL", 2}, std::pair{"featuretype.STL", 4},
                                         std::pair{"thingi10k_101951.stl", 2},
                                         std::pair{"thingi10k_50736.stl", 2}),
                         [](const testing::TestParamInfo<std::pair<const char*, int>>& info) {
                             std::string name = info.param.first;
                             name = name.substr(0, name.find('.'));
                             return name + "_N" + std::to_string(info.param.second);
                         });

} // namespace
