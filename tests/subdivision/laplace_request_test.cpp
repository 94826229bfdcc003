// Whole "Laplacian 1" to "Laplacian 3" requests: the fairing on the meshes that refinement and the
// surface extensions really make.

#include "mesh/mesh_io.h"
#include "mesh/mesh_model.h"
#include "subdivision/laplace_subdivision.h"
#include "subdivision/mesh_check.h"
#include "subdivision/options.h"
#include "subdivision/pipeline.h"
#include "subdivision/subdivide.h"
#include "support/meshes.h"
#include "support/options_guard.h"
#include "support/shapes.h"
#include "support/test_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr SubdivisionType laplacianTypes[] = {SubdivisionType::Laplacian1, SubdivisionType::Laplacian2,
                                              SubdivisionType::Laplacian3};

IndexedMesh subdivided(const IndexedMesh& input, SubdivisionType type, int n)
{
    SubdivisionOptions& o = SubdivisionOptions::instance();
    o.subdivisionType = std::int32_t(type);
    o.edgeSubdivisionCount = n;
    SubdivisionRequestResult r = subdivide(input);
    EXPECT_TRUE(r.ok()) << subdivisionTypeName(type) << ": " << r.error;
    return r.ok() ? std::move(*r.mesh) : IndexedMesh();
}

void expectSoundResult(const IndexedMesh& m, const std::string& what)
{
    const MeshCheck check = checkClosedManifold(m);
    EXPECT_TRUE(check.ok()) << what << ": " << describeMeshDefect(check.defect) << " at face " << check.face;
    for (const Vec3f& p : m.vertices)
        ASSERT_TRUE(p.allFinite()) << what;
}

TEST(LaplaceRequest, FactoryChoiceGivesOneTermOfTheTypesOrder)
{
    for (int k = 1; k <= 3; ++k) {
        auto factory = makeAlgorithmFactory(laplacianTypes[k - 1]);
        auto* laplace = dynamic_cast<LaplaceSubdivisionFactory*>(factory.get());
        ASSERT_NE(laplace, nullptr) << k;
        ASSERT_EQ(laplace->terms.size(), 1u);
        EXPECT_EQ(laplace->terms[0].order, k);
        EXPECT_EQ(laplace->terms[0].weight, 1.0);
    }
}

// The icosahedron's symmetries map its refinement onto itself, and a fairing made only of the
// geometry must respect them: points that a symmetry exchanges end equally far from the centre.
// A point's class is told by its sorted distances to the twelve corners in the plain refinement.
TEST(LaplaceRequest, IcosahedronKeepsItsSymmetry)
{
    OptionsGuard guard;
    const IndexedMesh ico = shapes::icosahedron();
    const int n = 8;
    const IndexedMesh plain = subdivided(ico, SubdivisionType::NoSmoothing, n);
    ASSERT_EQ(plain.faces.size(), ico.faces.size() * n * n);
    std::vector<std::array<long, 12>> classOf(plain.vertices.size());
    for (std::size_t v = 0; v < plain.vertices.size(); ++v) {
        std::array<float, 12> d{};
        for (std::size_t c = 0; c < 12; ++c)
            d[c] = (plain.vertices[v] - ico.vertices[c]).norm();
        std::sort(d.begin(), d.end());
        for (std::size_t c = 0; c < 12; ++c)
            classOf[v][c] = std::lround(d[c] * 1e4f);
    }
    for (const SubdivisionType type : laplacianTypes) {
        const IndexedMesh m = subdivided(ico, type, n);
        ASSERT_EQ(m.vertices.size(), plain.vertices.size()) << subdivisionTypeName(type);
        expectSoundResult(m, subdivisionTypeName(type));
        for (std::size_t c = 0; c < 12; ++c)
            EXPECT_EQ(m.vertices[c], ico.vertices[c]) << subdivisionTypeName(type);
        std::map<std::array<long, 12>, std::pair<double, double>> radii;  // class -> (min, max)
        for (std::size_t v = 0; v < m.vertices.size(); ++v) {
            const double r = m.vertices[v].norm();
            auto [it, fresh] = radii.emplace(classOf[v], std::make_pair(r, r));
            it->second.first = std::min(it->second.first, r);
            it->second.second = std::max(it->second.second, r);
        }
        EXPECT_GT(radii.size(), 5u);
        for (const auto& [key, range] : radii)
            EXPECT_LE(range.second - range.first, 1e-5 * range.second) << subdivisionTypeName(type);
    }
}

// The cube's edges are sharp: the extensions hold its sides flat and its edges straight.
TEST(LaplaceRequest, CubeKeepsItsEdgesAndCorners)
{
    OptionsGuard guard;
    SubdivisionOptions::instance().keepSharpEdges = true;
    const float edge = 2.0f;
    const IndexedMesh cube = shapes::cube(edge);
    const IndexedMesh plain = subdivided(cube, SubdivisionType::NoSmoothing, 4);
    const IndexedMesh m = subdivided(cube, SubdivisionType::Laplacian2, 4);
    ASSERT_EQ(m.vertices.size(), plain.vertices.size());
    expectSoundResult(m, "cube");
    for (std::size_t c = 0; c < 8; ++c)
        EXPECT_EQ(m.vertices[c], cube.vertices[c]);
    auto onSide = [&](float x) { return x == 0.0f || x == edge; };
    double flatness = 0;
    std::size_t edgePoints = 0, sidePoints = 0;
    for (std::size_t v = 8; v < m.vertices.size(); ++v) {
        const Vec3f& p = plain.vertices[v];
        int sides = 0;
        for (int a = 0; a < 3; ++a)
            sides += onSide(p[a]);
        edgePoints += sides >= 2;
        sidePoints += sides == 1;
        for (int a = 0; a < 3; ++a)
            if (onSide(p[a])) {
                const double off = std::abs(double(m.vertices[v][a]) - double(p[a]));
                if (sides >= 2)
                    EXPECT_LT(off, 1e-5) << "edge point " << v << " left its edge";
                else
                    flatness = std::max(flatness, off);
            }
    }
    EXPECT_EQ(edgePoints, 12u * 3u);
    EXPECT_EQ(sidePoints, 6u * 9u);
    RecordProperty("largest_distance_from_side_plane", std::to_string(flatness));
    std::printf("cube, Laplacian 2, N = 4: largest distance of a side point from its plane %.3g\n", flatness);
}

// One term of the given order, factorised by the simplicial route alone or supernodal first.
class RouteFactory : public SubdivisonAlgorithmFactory {
public:
    RouteFactory(std::int32_t order, bool supernodal) : order(order), supernodal(supernodal) {}
    std::unique_ptr<SubdivisonAlgorithm> create(SubdivisionMesh& mesh, std::int32_t n) override
    {
        auto algorithm = std::make_unique<LaplaceSubdivision>(mesh, std::vector<LaplaceTerm>{{order, 1.0}}, n);
        algorithm->useSupernodal = supernodal;
        return algorithm;
    }

private:
    std::int32_t order;
    bool supernodal;
};

IndexedMesh pipelineResult(const IndexedMesh& input, std::int32_t order, bool supernodal)
{
    SubdivisionPipeline pipeline(input, std::make_unique<RouteFactory>(order, supernodal));
    pipeline.run();
    return pipeline.result();
}

// On the systems that refinement, the extensions and the feature stencils really make, the
// supernodal route (or its fallback) places every vertex where the simplicial factorisation does.
TEST(LaplaceRequest, SupernodalRouteGivesTheSimplicialPositions)
{
    SKIP_WITHOUT_REAL_MESHES();
    for (const char* file : {"20mm-xyz-cube.stl", "cylinder.stl", "thingi10k_101951.stl"}) {
        MeshModel model;
        ASSERT_TRUE(import_mesh((realMeshDir() / file).string(), model));
        for (const bool llt : {false, true})
            for (const SubdivisionType type : laplacianTypes) {
                OptionsGuard guard;
                SubdivisionOptions& o = SubdivisionOptions::instance();
                o.subdivisionType = std::int32_t(type);
                o.edgeSubdivisionCount = 2;
                o.useCholeskyLlt = llt;
                const std::int32_t order = std::int32_t(type) - std::int32_t(SubdivisionType::Laplacian1) + 1;
                IndexedMesh simplicial, supernodal;
                try {
                    simplicial = pipelineResult(model, order, false);
                } catch (const std::runtime_error& e) {
                    // An LLT of a system that is not positive definite: the supernodal route must fail too.
                    EXPECT_TRUE(llt) << file << ": " << e.what();
                    EXPECT_THROW(pipelineResult(model, order, true), std::runtime_error) << file;
                    continue;
                }
                supernodal = pipelineResult(model, order, true);
                ASSERT_EQ(supernodal.vertices.size(), simplicial.vertices.size());
                Eigen::AlignedBox3f box;
                for (const Vec3f& p : simplicial.vertices)
                    box.extend(Eigen::Vector3f(p));
                const float tolerance = 1e-5f * box.diagonal().norm();
                for (std::size_t v = 0; v < simplicial.vertices.size(); ++v)
                    ASSERT_LT((supernodal.vertices[v] - simplicial.vertices[v]).norm(), tolerance)
                        << file << " " << subdivisionTypeName(type) << " llt " << llt << " vertex " << v;
            }
    }
}

struct RealMeshCase {
    std::string file;
    SubdivisionType type;
};

class LaplaceRealMesh : public testing::TestWithParam<RealMeshCase> {};

// Every closed, consistently oriented shared mesh through each Laplacian type at N = 2, with the
// default options (sharp edges and shrink prevention on).
TEST_P(LaplaceRealMesh, ResultIsClosedManifoldAndFinite)
{
    SKIP_WITHOUT_REAL_MESHES();
    OptionsGuard guard;
    MeshModel model;
    ASSERT_TRUE(import_mesh((realMeshDir() / GetParam().file).string(), model));
    const IndexedMesh& input = model;
    if (!isClosedManifold(input))
        GTEST_SKIP() << GetParam().file << " is not closed and consistently oriented; the request refuses it";
    SubdivisionOptions& o = SubdivisionOptions::instance();
    o.subdivisionType = std::int32_t(GetParam().type);
    o.edgeSubdivisionCount = 2;
    SubdivisionRequestResult r = subdivide(input);
    if (!r.ok()) {
        // Only the order-3 fairing may run wild on a part; the request then says so.
        EXPECT_EQ(GetParam().type, SubdivisionType::Laplacian3) << r.error;
        EXPECT_EQ(r.error.rfind("\"Laplacian 3\" ran wild on this mesh: ", 0), 0u) << r.error;
        return;
    }
    ASSERT_EQ(r.mesh->faces.size(), input.faces.size() * 4);
    expectSoundResult(*r.mesh, GetParam().file);
}

std::vector<RealMeshCase> realMeshCases()
{
    // cylinder_quads.obj is left out: it holds polygons of more than four corners, which the OBJ
    // reader refuses.
    const char* files[] = {"20mm-xyz-cube.stl", "cylinder.stl",         "horse_quad.obj",      "icosahedron_ascii.stl",
                           "spot.obj",          "thingi10k_101951.stl", "thingi10k_68256.stl", "thingi10k_73340.stl",
                           "torus.STL",         "unit_sphere.STL"};
    std::vector<RealMeshCase> cases;
    for (const char* f : files)
        for (const SubdivisionType t : laplacianTypes)
            cases.push_back({f, t});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SharedMeshes, LaplaceRealMesh, testing::ValuesIn(realMeshCases()),
                         [](const testing::TestParamInfo<RealMeshCase>& info) {
                             return testNameFrom(info.param.file + "_" + subdivisionTypeName(info.param.type));
                         });

}  // namespace
