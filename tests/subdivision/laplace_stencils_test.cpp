#include "subdivision/laplace_stencils.h"

#include "subdivision/cubic_spline.h"
#include "subdivision/mollified_triangle.h"
#include "subdivision/edge_subdivider.h"
#include "subdivision/feature_normals.h"
#include "subdivision/options.h"
#include "subdivision/sharp_edges.h"
#include "subdivision/surface_extensions.h"
#include "subdivision/vgs_detector.h"
#include "subdivision/vgs_scaler.h"
#include "support/meshes.h"
#include "mesh/mesh_io.h"
#include "support/shapes.h"
#include "support/test_names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr double pi = std::numbers::pi;
const double realCotangentCap = 0.9999 / std::sqrt(1 - 0.9999 * 0.9999);

// Every test may change the process-wide options; each gets them back as they were.
class LaplaceStencils : public ::testing::Test {
protected:
    void TearDown() override { SubdivisionOptions::instance() = saved_; }

private:
    SubdivisionOptions saved_ = SubdivisionOptions::instance();
};

// A mesh that is its own coarse mesh: every half-edge is linked to itself, so that hand-made fans
// can play a refined mesh. chain: every vertex is a feature-chain vertex.
SubdivisionMesh selfLinked(const IndexedMesh& input, bool chain = true, MeshFeatures features = {})
{
    SubdivisionMesh mesh{IndexedMesh(input)};
    auto link = std::make_unique<CoarseMeshLink>();
    link->coarseMesh = SubdivisionMesh{IndexedMesh(input)};
    link->coarseMesh.features = std::move(features);
    for (const Vec3i& f : input.faces)
        for (int k = 0; k < 3; ++k) {
            const auto t = std::size_t(f[k]);
            const auto h = std::size_t(f[(k + 1) % 3]);
            link->refinedEdgeOrigins[t][h] = {t, h};
        }
    for (std::size_t v = 0; chain && v < input.vertices.size(); ++v)
        link->featureChainVertices.insert(v);
    mesh.coarseLink = std::move(link);
    mesh.alternatePositions = mesh.vertices;
    return mesh;
}

std::size_t fixedPointCount(const LaplaceStencil& st)
{
    std::size_t count = 0;
    for (const StencilEntry& e : st.entries)
        count += e.node.isVertex() ? 0 : 1;
    return count;
}

std::multiset<std::size_t> vertexEntries(const LaplaceStencil& st)
{
    std::multiset<std::size_t> vertices;
    for (const StencilEntry& e : st.entries)
        if (e.node.isVertex())
            vertices.insert(e.node.vertexIndex());
    return vertices;
}

double weightSum(const LaplaceStencil& st)
{
    double sum = 0;
    for (const StencilEntry& e : st.entries)
        sum += e.weight;
    return sum;
}

// The cotangent at `at` in the triangle (at, p, q) from its side lengths, each measured in single
// precision as the mesh measures them, mollified and clamped as a real edge's are.
double cotangentAt(const Vec3f& at, const Vec3f& p, const Vec3f& q)
{
    const auto [a, b, c] = mollifiedSides({double((p - at).norm()), double((q - at).norm()), double((q - p).norm())});
    const double cosine = std::clamp((a * a + b * b - c * c) / (2 * a * b), -0.9999, 0.9999);
    return cosine / std::sqrt(1 - cosine * cosine);
}

// Recomputes every weight slot from the positions they were prepared on: the mean of the cotangents
// opposite the edge, or half the one-sided cotangent at a border, and 0 where that is negative.
void expectWeightsMatchGeometry(const LaplaceStencilProvider& provider, SubdivisionMesh& mesh, double tolerance,
                                const std::vector<Vec3f>* prepared = nullptr)
{
    const std::vector<Vec3f>& positions = prepared ? *prepared : mesh.vertices;
    const FaceAdjacency& adjacency = mesh.adjacency();
    ASSERT_EQ(provider.weights().size(), mesh.faces.size());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (int c = 0; c < 3; ++c) {
            const HalfEdge h(std::int32_t(f), c);
            const auto opposite = [&](const HalfEdge& g) {
                const Vec3i& face = mesh.faces[std::size_t(g.face)];
                return cotangentAt(positions[std::size_t(face[(g.corner + 2) % 3])],
                                   positions[std::size_t(face[g.corner])],
                                   positions[std::size_t(face[(g.corner + 1) % 3])]);
            };
            const HalfEdge o = adjacency.opposite(h);
            const double expected =
                std::max(0.0, o.isNone() ? 0.5 * opposite(h) : 0.5 * (opposite(h) + opposite(o)));
            const double actual = provider.weights()[f][std::size_t(c)];
            ASSERT_TRUE(std::isfinite(actual)) << "face " << f << " corner " << c;
            ASSERT_NEAR(actual, expected, tolerance * std::max(1.0, std::abs(expected)))
                << "face " << f << " corner " << c << (o.isNone() ? " (border)" : "");
        }
}

TEST_F(LaplaceStencils, FlatRegularValenceSixVertexWithUnitEdges)
{
    for (const bool chain : {false, true}) {
        SubdivisionMesh mesh = selfLinked(shapes::pyramid(shapes::regularPolygon(6), 1.0f), chain);
        LaplaceStencilProvider provider(mesh, 2);
        provider.prepare();
        const LaplaceStencil& st = provider.stencil(0, 1);
        EXPECT_NEAR(mesh.vertexAreas()[0], std::sqrt(3.0) / 2, 1e-6);
        EXPECT_NEAR(st.scale, 2 / std::sqrt(3.0), 1e-5);
        ASSERT_EQ(st.entries.size(), 6u);
        EXPECT_EQ(vertexEntries(st), (std::multiset<std::size_t>{1, 2, 3, 4, 5, 6}));
        for (const StencilEntry& e : st.entries)
            EXPECT_NEAR(e.weight, 1 / std::sqrt(3.0), 1e-5);
    }
}

TEST_F(LaplaceStencils, InteriorEntriesFollowTheFanWalk)
{
    SubdivisionMesh mesh = selfLinked(shapes::pyramid(shapes::regularPolygon(6), 1.0f), false);
    LaplaceStencilProvider provider(mesh, 2);
    provider.prepare();
    const LaplaceStencil st = provider.interiorStencil(0);
    ASSERT_EQ(st.entries.size(), 6u);
    // Base face i is (0, rim i + 1, rim i): the walk turns from rim to rim in increasing order.
    for (std::size_t i = 1; i < 6; ++i)
        EXPECT_EQ((st.entries[i].node.vertexIndex() + 6 - st.entries[i - 1].node.vertexIndex()) % 6, 1u);
}

TEST_F(LaplaceStencils, RightAngleContributesNothingAndBordersGetTheOneSidedWeight)
{
    // Faces (0, 1, 2) with the right angle at 0 and (1, 3, 2) with cot = 4/3 at vertex 3.
    IndexedMesh kite;
    kite.vertices = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(2, 2, 0)};
    kite.faces = {Vec3i(0, 1, 2), Vec3i(1, 3, 2)};
    SubdivisionMesh mesh = selfLinked(kite);
    LaplaceStencilProvider provider(mesh, 2);
    provider.prepare();
    const HalfEdge shared = findHalfEdge(1, 2, mesh);
    ASSERT_EQ(shared, HalfEdge(0, 1));
    EXPECT_NEAR(cotAngleAtHead(mesh.adjacency().next(shared), mesh), 0.0, 1e-6);
    EXPECT_NEAR(provider.halfEdgeWeight(shared), 2.0 / 3.0, 1e-6);
    EXPECT_NEAR(provider.halfEdgeWeight(findHalfEdge(2, 1, mesh)), 2.0 / 3.0, 1e-6);
    // The border edges 0 -> 1 and 2 -> 0 face 45-degree corners; 1 -> 3 and 3 -> 2 face the corner at
    // 1 or 2 of face (1, 3, 2).
    EXPECT_NEAR(provider.halfEdgeWeight(HalfEdge(0, 0)), 0.5, 1e-6);
    EXPECT_NEAR(provider.halfEdgeWeight(HalfEdge(0, 2)), 0.5, 1e-6);
    expectWeightsMatchGeometry(provider, mesh, 1e-5);
}

TEST_F(LaplaceStencils, NeedleTriangleCapsTheCotangent)
{
    IndexedMesh needle;
    needle.vertices = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1e-5f, 0)};
    needle.faces = {Vec3i(0, 1, 2)};
    SubdivisionMesh mesh = selfLinked(needle);
    // (0, 2) runs 2 -> 0: its head is the needle's tip.
    EXPECT_NEAR(cotAngleAtHead(HalfEdge(0, 2), mesh), realCotangentCap, 1e-3);
    EXPECT_NEAR(realCotangentCap, 70.7, 0.01);
    LaplaceStencilProvider provider(mesh, 2);
    provider.prepare();
    // The edge 1 -> 2 faces the tip: one-sided, half the cap.
    EXPECT_NEAR(provider.halfEdgeWeight(HalfEdge(0, 1)), realCotangentCap / 2, 1e-3);
}

TEST_F(LaplaceStencils, EveryWeightSlotOfAnOpenMeshIsDefined)
{
    // The border edges come first in corner order in some faces, so every later slot must be filled.
    for (IndexedMesh open : {shapes::disc(6), shapes::withoutFace(shapes::icosahedron(), 3),
                             shapes::withoutFace(shapes::cube(), 0)}) {
        SubdivisionMesh mesh = selfLinked(open);
        LaplaceStencilProvider provider(mesh, 2);
        provider.prepare();
        expectWeightsMatchGeometry(provider, mesh, 1e-5);
    }
}

TEST_F(LaplaceStencils, OppositeHalfEdgesShareTheirWeight)
{
    SubdivisionMesh mesh = selfLinked(shapes::icosahedron());
    LaplaceStencilProvider provider(mesh, 2);
    provider.prepare();
    const FaceAdjacency& adjacency = mesh.adjacency();
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (int c = 0; c < 3; ++c) {
            const HalfEdge h(std::int32_t(f), c);
            const HalfEdge o = adjacency.opposite(h);
            EXPECT_EQ(provider.halfEdgeWeight(h), provider.halfEdgeWeight(o));
            // Exactly the mean of the two cotangents opposite the edge.
            EXPECT_EQ(provider.halfEdgeWeight(h),
                      (cotAngleAtHead(adjacency.next(o), mesh) + cotAngleAtHead(adjacency.next(h), mesh)) * 0.5);
        }
    expectWeightsMatchGeometry(provider, mesh, 1e-5);
}

TEST_F(LaplaceStencils, AnOpenFanListsTheNeighbourAcrossItsBorderToo)
{
    SubdivisionMesh mesh = selfLinked(shapes::disc(6), false);
    LaplaceStencilProvider provider(mesh, 2);
    provider.prepare();
    // Rim vertex 1 has faces (0, 1, 2) and (0, 6, 1): neighbours 0, 2 and 6.
    const LaplaceStencil st = provider.interiorStencil(1);
    EXPECT_EQ(vertexEntries(st), (std::multiset<std::size_t>{0, 2, 6}));
    EXPECT_TRUE(std::isnan(st.scale));
    EXPECT_FALSE(stencilIsFinite(st));
}

TEST_F(LaplaceStencils, AZeroAreaFaceGetsAFiniteStencil)
{
    // Rim vertex 1 moved onto the centre: the two faces at it have no area. Mollified, they still
    // give the centre a finite area and weights.
    IndexedMesh pyramid = shapes::pyramid(shapes::regularPolygon(6), 1.0f);
    pyramid.vertices[1] = Vec3f::Zero();
    SubdivisionMesh mesh = selfLinked(pyramid, false);
    LaplaceStencilProvider provider(mesh, 2);
    provider.prepare();
    const LaplaceStencil& st = provider.stencil(0, 2);
    EXPECT_TRUE(stencilIsFinite(st));
    EXPECT_GT(st.scale, 0.0);
    for (const StencilEntry& e : st.entries)
        EXPECT_GE(e.weight, 0.0);
    EXPECT_NO_THROW(requireFiniteStencil(st, 0));
    expectWeightsMatchGeometry(provider, mesh, 1e-5);

    // Two virtual neighbours at one place: the triangle between them is flat, and mollified too.
    const Vec3f p(1, 0, 0);
    EXPECT_TRUE(stencilIsFinite(provider.ringStencil(
        0, {RingNeighbour::vertex(2), RingNeighbour::virtualPoint({p, p}), RingNeighbour::virtualPoint({p, p})})));
}

TEST_F(LaplaceStencils, ARingWithoutExtentGivesANonFiniteStencilThatNamesItsVertex)
{
    SubdivisionMesh mesh = selfLinked(shapes::pyramid(shapes::regularPolygon(6), 1.0f), false);
    LaplaceStencilProvider provider(mesh, 2);
    provider.prepare();
    // Virtual neighbours on the vertex itself: triangles whose three corners coincide have no size
    // to mollify by, so no area at all.
    const Vec3f centre = mesh.vertices[0];
    const LaplaceStencil st = provider.ringStencil(
        0, {RingNeighbour::virtualPoint({centre, centre}), RingNeighbour::virtualPoint({centre, centre}),
            RingNeighbour::virtualPoint({centre, centre})});
    EXPECT_FALSE(stencilIsFinite(st));
    try {
        requireFiniteStencil(st, 0);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("vertex 0 "), std::string::npos) << e.what();
    }
    // Every weight stays finite: the cotangent of a zero-length side is capped.
    for (const StencilEntry& e : st.entries)
        EXPECT_TRUE(std::isfinite(e.weight));
    // A healthy vertex passes.
    EXPECT_NO_THROW(requireFiniteStencil(provider.stencil(0, 2), 0));
}

// Two obtuse angles opposite one edge: the cotangent weight would be negative and push the two
// vertices apart; it is 0, and every other weight stays the mean of its two cotangents.
TEST_F(LaplaceStencils, AnObtusePairGivesItsEdgeNoWeight)
{
    // The quad (0, 2) x (1, +-0.2): the diagonal 0 - 1 faces 2 x 157 degrees.
    IndexedMesh flat;
    flat.vertices = {Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(1, 0.2f, 0), Vec3f(1, -0.2f, 0)};
    flat.faces = {Vec3i(0, 1, 2), Vec3i(1, 0, 3)};
    SubdivisionMesh mesh = selfLinked(flat);
    const HalfEdge diagonal = findHalfEdge(0, 1, mesh);
    const double raw = 0.5 * (cotAngleAtHead(mesh.adjacency().next(diagonal), mesh) +
                              cotAngleAtHead(mesh.adjacency().next(mesh.adjacency().opposite(diagonal)), mesh));
    ASSERT_LT(raw, -2.0);
    LaplaceStencilProvider provider(mesh, 2);
    provider.prepare();
    EXPECT_EQ(provider.halfEdgeWeight(diagonal), 0.0);
    EXPECT_EQ(provider.halfEdgeWeight(findHalfEdge(1, 0, mesh)), 0.0);
    EXPECT_GT(provider.halfEdgeWeight(findHalfEdge(1, 2, mesh)), 0.0);
    expectWeightsMatchGeometry(provider, mesh, 1e-6);
}

// The same for the virtual neighbours of a ring: a neighbour far out between two close ones sees
// obtuse angles on both sides, and its weight is 0 instead of negative.
TEST_F(LaplaceStencils, AVirtualNeighbourBetweenObtuseAnglesGetsNoWeight)
{
    SubdivisionMesh mesh = selfLinked(shapes::pyramid(shapes::regularPolygon(6), 1.0f), false);
    LaplaceStencilProvider provider(mesh, 2);
    provider.prepare();
    const Vec3f centre = mesh.vertices[0];
    const auto at = [&](double degrees, float r) {
        const double a = degrees * pi / 180;
        const Vec3f q = centre + r * Vec3f(float(std::cos(a)), float(std::sin(a)), 0.0f);
        return RingNeighbour::virtualPoint({q, q});
    };
    // Far neighbour at 0 degrees between close ones at -50 and 50: the angles at the close ones are
    // about 125 degrees.
    const LaplaceStencil st = provider.ringStencil(0, {at(-50, 0.2f), at(0, 2.0f), at(50, 0.2f), at(180, 0.2f)});
    ASSERT_EQ(st.entries.size(), 4u);
    EXPECT_EQ(st.entries[1].weight, 0.0);
    for (const StencilEntry& e : st.entries)
        EXPECT_GE(e.weight, 0.0);
    EXPECT_TRUE(stencilIsFinite(st));
}

// Needles whose short side is at the limit of single precision: the cosine clamp caps their
// cotangents, and mollifying gives their corners an area, so every stencil round them is finite.
TEST_F(LaplaceStencils, NeedlesAtTheLimitOfSinglePrecisionGiveFiniteStencils)
{
    IndexedMesh pyramid = shapes::pyramid(shapes::regularPolygon(6), 1.0f);
    // Rim vertex 1 moved to within 1e-7 of rim vertex 2, towards the centre: faces (0, 2, 1) and
    // (1, 2, 7) become needles, the first one flat in single precision.
    pyramid.vertices[1] = pyramid.vertices[2] + 1e-7f * (pyramid.vertices[0] - pyramid.vertices[2]);
    SubdivisionMesh mesh = selfLinked(pyramid, false);
    LaplaceStencilProvider provider(mesh, 2);
    provider.prepare();
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
        const LaplaceStencil& st = provider.stencil(v, 0);
        EXPECT_TRUE(stencilIsFinite(st)) << "vertex " << v;
        for (const StencilEntry& e : st.entries)
            EXPECT_LE(e.weight, realCotangentCap) << "vertex " << v;
    }
    expectWeightsMatchGeometry(provider, mesh, 1e-5);
}

TEST_F(LaplaceStencils, RingStencilOfTheRealRingEqualsTheInteriorStencil)
{
    SubdivisionMesh mesh = selfLinked(shapes::pyramid(shapes::regularPolygon(6), 1.0f), false);
    LaplaceStencilProvider provider(mesh, 2);
    provider.prepare();
    const LaplaceStencil interior = provider.interiorStencil(0);
    std::vector<RingNeighbour> ring;
    for (const StencilEntry& e : interior.entries)
        ring.push_back(RingNeighbour::vertex(e.node.vertexIndex()));
    const LaplaceStencil st = provider.ringStencil(0, ring);
    EXPECT_NEAR(st.scale, interior.scale, 1e-6);
    ASSERT_EQ(st.entries.size(), interior.entries.size());
    for (std::size_t i = 0; i < st.entries.size(); ++i)
        EXPECT_EQ(st.entries[i].weight, interior.entries[i].weight);

    // Virtual neighbours at the same places get the same weights up to the tighter clamp's rounding.
    std::vector<RingNeighbour> virtualRing;
    for (const StencilEntry& e : interior.entries) {
        const Vec3f q = mesh.vertices[e.node.vertexIndex()];
        virtualRing.push_back(RingNeighbour::virtualPoint({q, q + Vec3f(0, 0, 5)}));
    }
    const LaplaceStencil virtualSt = provider.ringStencil(0, virtualRing);
    EXPECT_NEAR(virtualSt.scale, interior.scale, 1e-5);
    ASSERT_EQ(virtualSt.entries.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(virtualSt.entries[i].weight, 1 / std::sqrt(3.0), 1e-5);
        // The entry carries the value, not the shape.
        EXPECT_EQ(virtualSt.entries[i].node.point().z(), 5.0f);
    }
}

TEST_F(LaplaceStencils, RingStencilMeasuresOnTheAlternatePositions)
{
    SubdivisionMesh mesh = selfLinked(shapes::pyramid(shapes::regularPolygon(6), 1.0f), false);
    // The current rim sits twice as far out; the alternate one is the unit hexagon.
    for (std::size_t v = 1; v <= 6; ++v)
        mesh.vertices[v] *= 2;
    LaplaceStencilProvider provider(mesh, 2);
    mesh.swapVertexBuffers();
    provider.prepare();
    mesh.swapVertexBuffers();
    std::vector<RingNeighbour> ring;
    for (std::size_t v = 1; v <= 6; ++v)
        ring.push_back(RingNeighbour::vertex(v));
    const LaplaceStencil st = provider.ringStencil(0, ring);
    EXPECT_NEAR(st.scale, 2 / std::sqrt(3.0), 1e-5);
    // Swapped back afterwards.
    EXPECT_EQ(mesh.vertices[1], Vec3f(2, 0, 0));
}

// A tall six-sided cone, refined plainly: its apex is a sharp fan.
struct RefinedMesh {
    SubdivisionMesh mesh;
    std::unordered_set<std::size_t> fixed;
};

RefinedMesh refinedPlain(const IndexedMesh& input, int n)
{
    SubdivisionOptions::instance().edgeSubdivisionCount = n;
    RefinedMesh r;
    for (std::size_t v = 0; v < input.vertices.size(); ++v)
        r.fixed.insert(v);
    ExtendedMesh extended;
    extended.mesh = input;
    EdgeSubdivider subdivider(std::move(extended), r.fixed);
    subdivider.refineFaces(r.mesh);
    return r;
}

constexpr std::size_t coneApex = 7;

TEST_F(LaplaceStencils, SharpFanStencilIsMadeAnewForEveryRequest)
{
    SubdivisionOptions::instance().keepSharpFans = true;
    SubdivisionOptions::instance().subdivisionType = std::int32_t(SubdivisionType::Laplacian2);
    RefinedMesh r = refinedPlain(shapes::pyramid(shapes::regularPolygon(6), 5.0f), 2);
    LaplaceStencilProvider provider(r.mesh, 2);
    ASSERT_TRUE(provider.usesSharpFanStencils());
    r.mesh.swapVertexBuffers();
    provider.prepare();
    r.mesh.swapVertexBuffers();

    const LaplaceStencil interior = provider.interiorStencil(coneApex);
    ASSERT_EQ(interior.entries.size(), 6u);
    {
        const HalfEdge h0 = findHalfEdge(coneApex, interior.entries[0].node.vertexIndex(), r.mesh);
        const auto c = provider.coarseFeatureHalfEdge(h0);
        ASSERT_TRUE(c);
        SubdivisionMesh& coarse = r.mesh.coarseLink->coarseMesh;
        const auto fan = featureAwareNormal(coarse.adjacency().opposite(*c), coarse, 3);
        EXPECT_TRUE(fan.sharpFan) << halfEdgeVertices(*c, coarse).first << " " << halfEdgeVertices(*c, coarse).second;
    }
    const std::size_t a = interior.entries[0].node.vertexIndex();
    const std::size_t b = interior.entries[1].node.vertexIndex();
    const LaplaceStencil& fromA = provider.stencil(coneApex, a);
    const LaplaceStencil& fromB = provider.stencil(coneApex, b);
    EXPECT_NE(&fromA, &fromB);
    EXPECT_EQ(provider.cachedStencilCount(), 0u);
    EXPECT_EQ(provider.sharpFanStencilCount(), 2u);
    for (const auto& [st, previous] : {std::pair<const LaplaceStencil*, std::size_t>{&fromA, a}, {&fromB, b}}) {
        ASSERT_EQ(st->entries.size(), 6u);
        ASSERT_TRUE(st->entries[0].node.isVertex());
        EXPECT_EQ(st->entries[0].node.vertexIndex(), previous);
        EXPECT_EQ(fixedPointCount(*st), 5u);
        const Vec3f apex = r.mesh.vertices[coneApex];
        const float distance = (r.mesh.vertices[previous] - apex).norm();
        for (std::size_t i = 1; i < 6; ++i)
            EXPECT_NEAR((st->entries[i].node.point() - apex).norm(), distance, 1e-5f);
        EXPECT_TRUE(stencilIsFinite(*st));
        EXPECT_GT(weightSum(*st), 0.0);
    }
    // The first stencil did not change when the second was made.
    EXPECT_EQ(fromA.entries[0].node.vertexIndex(), a);
}

TEST_F(LaplaceStencils, SharpFanApexGetsTheInteriorStencilWhenSharpFansAreOff)
{
    struct Case {
        bool keepSharpFans;
        SubdivisionType type;
    };
    for (const Case c : {Case{false, SubdivisionType::Laplacian2}, Case{true, SubdivisionType::Laplacian3}}) {
        SubdivisionOptions::instance().keepSharpFans = c.keepSharpFans;
        SubdivisionOptions::instance().subdivisionType = std::int32_t(c.type);
        RefinedMesh r = refinedPlain(shapes::pyramid(shapes::regularPolygon(6), 5.0f), 2);
        LaplaceStencilProvider provider(r.mesh, 2);
        EXPECT_FALSE(provider.usesSharpFanStencils());
        provider.prepare();
        const LaplaceStencil interior = provider.interiorStencil(coneApex);
        const std::size_t a = interior.entries[0].node.vertexIndex();
        const LaplaceStencil& st = provider.stencil(coneApex, a);
        EXPECT_EQ(fixedPointCount(st), 0u);
        EXPECT_EQ(vertexEntries(st), vertexEntries(interior));
        EXPECT_EQ(provider.cachedStencilCount(), 1u);
        EXPECT_EQ(provider.sharpFanStencilCount(), 0u);
    }
}

TEST_F(LaplaceStencils, TheFirstRequestFixesAVertexsStencil)
{
    RefinedMesh r = refinedPlain(shapes::cube(), 3);
    LaplaceStencilProvider provider(r.mesh, 3);
    provider.prepare();
    // A coarse corner of the cube (a feature-chain vertex without features) and a free point.
    for (const std::size_t v : {std::size_t(0), r.mesh.vertices.size() - 1}) {
        const LaplaceStencil interior = provider.interiorStencil(v);
        const std::size_t a = interior.entries[0].node.vertexIndex();
        const std::size_t b = interior.entries[1].node.vertexIndex();
        const LaplaceStencil& fromA = provider.stencil(v, a);
        const LaplaceStencil& fromB = provider.stencil(v, b);
        EXPECT_EQ(&fromA, &fromB) << "vertex " << v;
    }
    EXPECT_EQ(provider.cachedStencilCount(), 2u);
}

TEST_F(LaplaceStencils, ARefinedMeshNeedsItsCoarseLink)
{
    SubdivisionMesh mesh(shapes::tetrahedron());
    LaplaceStencilProvider provider(mesh, 2);
    provider.prepare();
    EXPECT_THROW(provider.stencil(0, 1), std::runtime_error);
}

// ---- Feature corners: a tall pyramid whose flat base centre (vertex 0) lies on feature edges.

struct CornerCase {
    const char* name;
    std::vector<double> rimDegrees;  // counter-clockwise seen from +z; the base walk turns this way
    int featureA;                    // rim index of the feature edge stored out of the centre
    int featureB;                    // rim index of the feature edge stored into the centre
    int previous;                    // rim index of the previous vertex
    int virtualCount;
    int realCount;
    double sweptDegrees;
};

std::vector<Vec3f> rimAt(const std::vector<double>& degrees)
{
    std::vector<Vec3f> rim;
    for (const double d : degrees)
        rim.push_back(Vec3f(float(std::cos(d * pi / 180)), float(std::sin(d * pi / 180)), 0));
    return rim;
}

// The coarse features of a curve rim B -> centre -> rim A, with planar patches stored for the two
// coarse half-edges whose patches the corner stencil asks for, so that values equal shapes.
SubdivisionMesh cornerMesh(const CornerCase& c, bool planarValues)
{
    const IndexedMesh input = shapes::pyramid(rimAt(c.rimDegrees), 5.0f);
    const std::size_t a = std::size_t(c.featureA + 1);
    const std::size_t b = std::size_t(c.featureB + 1);
    MeshFeatures features;
    features.curves.push_back(fitCubicSpline({input.vertices[b], input.vertices[0], input.vertices[a]}, false));
    features.curveRefs[b][0] = {0, 0, true};
    features.curveRefs[0][a] = {0, 1, true};
    SubdivisionMesh mesh = selfLinked(input, true, features);
    if (planarValues) {
        SubdivisionMesh& coarse = mesh.coarseLink->coarseMesh;
        const HalfEdge toA = findHalfEdge(0, a, coarse);
        const HalfEdge fromB = findHalfEdge(b, 0, coarse);
        coarse.features.edgePatches[0][a] = VgsPatch(toA, false, &coarse, true);
        coarse.features.edgePatches[b][0] = VgsPatch(fromB, false, &coarse, true);
    }
    return mesh;
}

class CornerStencils : public LaplaceStencils, public ::testing::WithParamInterface<CornerCase> {};

TEST_P(CornerStencils, VirtualNeighboursEverySixtyDegreesAcrossTheReplacedSide)
{
    const CornerCase& c = GetParam();
    const int n = 2;
    SubdivisionMesh mesh = cornerMesh(c, true);
    LaplaceStencilProvider provider(mesh, n);
    provider.prepare();
    const std::size_t previous = std::size_t(c.previous + 1);
    const LaplaceStencil& st = provider.stencil(0, previous);

    ASSERT_EQ(st.entries.size(), std::size_t(c.virtualCount + c.realCount));
    EXPECT_EQ(fixedPointCount(st), std::size_t(c.virtualCount));
    EXPECT_TRUE(stencilIsFinite(st));
    EXPECT_GT(weightSum(st), 0.0);
    // The virtual neighbours come first, from the feature edge to A to the one to B, at 1/N of the
    // unit spokes, turning like the walk (counter-clockwise seen from +z); the patch evaluation finds
    // its distance by bisection, to a few parts in 10^4.
    const Vec3f e0 = mesh.vertices[std::size_t(c.featureA + 1)];
    const double step = c.sweptDegrees / (c.virtualCount - 1);
    for (int i = 0; i < c.virtualCount; ++i) {
        const Vec3f q = st.entries[std::size_t(i)].node.point();
        EXPECT_NEAR(q.norm(), 1.0f / n, 1e-3f) << "virtual " << i;
        EXPECT_NEAR(q.z(), 0.0f, 1e-5f) << "virtual " << i;
        double angle = std::atan2(e0.cross(q).z(), double(e0.dot(q))) * 180 / pi;
        if (angle < -1e-3)
            angle += 360;
        EXPECT_NEAR(angle, step * i, 0.05) << "virtual " << i;
    }
    // Then the real ring from after B round to before A, the previous vertex among it.
    const std::multiset<std::size_t> reals = vertexEntries(st);
    EXPECT_EQ(reals.size(), std::size_t(c.realCount));
    EXPECT_EQ(reals.count(previous), 1u);
    EXPECT_EQ(reals.count(std::size_t(c.featureA + 1)), 0u);
    EXPECT_EQ(reals.count(std::size_t(c.featureB + 1)), 0u);
    EXPECT_EQ(provider.cachedStencilCount(), 1u);
}

TEST_P(CornerStencils, CubicValuePatchesGiveFiniteNeighbours)
{
    SubdivisionMesh mesh = cornerMesh(GetParam(), false);
    LaplaceStencilProvider provider(mesh, 3);
    provider.prepare();
    const LaplaceStencil& st = provider.stencil(0, std::size_t(GetParam().previous + 1));
    EXPECT_EQ(fixedPointCount(st), std::size_t(GetParam().virtualCount));
    EXPECT_TRUE(stencilIsFinite(st));
}

INSTANTIATE_TEST_SUITE_P(
    SweptAngles, CornerStencils,
    ::testing::Values(CornerCase{"straight_180", {0, 60, 120, 180, 240, 300}, 0, 3, 5, 4, 2, 180},
                      CornerCase{"opening_120", {0, 60, 120, 180, 240, 300}, 0, 2, 4, 3, 3, 120},
                      CornerCase{"opening_240", {0, 60, 120, 180, 240, 300}, 0, 4, 5, 5, 1, 240},
                      CornerCase{"narrow_20", {0, 20, 90, 160, 220, 290}, 0, 1, 3, 2, 4, 20}),
    [](const auto& info) { return testNameFrom(info.param.name); });

TEST_F(LaplaceStencils, AnIdentityTransformChangesNoCornerStencil)
{
    const CornerCase c{"straight", {0, 60, 120, 180, 240, 300}, 0, 3, 5, 4, 2, 180};
    SubdivisionMesh plain = cornerMesh(c, false);
    SubdivisionMesh scaled = cornerMesh(c, false);
    scaled.vertexTransforms[0] = Matrix3f::Identity();
    LaplaceStencilProvider p(plain, 2);
    LaplaceStencilProvider q(scaled, 2);
    p.prepare();
    q.prepare();
    const LaplaceStencil& a = p.stencil(0, 6);
    const LaplaceStencil& b = q.stencil(0, 6);
    EXPECT_EQ(a.scale, b.scale);
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        EXPECT_EQ(a.entries[i].weight, b.entries[i].weight);
        EXPECT_EQ(a.entries[i].node.node, b.entries[i].node.node);
    }
}

TEST_F(LaplaceStencils, CoarseVgsPatchPrefersTheStoredPatch)
{
    const CornerCase c{"straight", {0, 60, 120, 180, 240, 300}, 0, 3, 5, 4, 2, 180};
    SubdivisionMesh mesh = cornerMesh(c, true);
    LaplaceStencilProvider provider(mesh, 2);
    SubdivisionMesh& coarse = mesh.coarseLink->coarseMesh;
    const HalfEdge stored = findHalfEdge(0, 1, coarse);
    const HalfEdge other = findHalfEdge(0, 2, coarse);
    EXPECT_EQ(provider.coarseVgsPatch(stored).coefficients, coarse.findVgsPatch(stored)->coefficients);
    const VgsPatch fitted = provider.coarseVgsPatch(other);
    EXPECT_EQ(fitted.coefficients, VgsPatch(other, false, &coarse, false).coefficients);
}

TEST_F(LaplaceStencils, CornerWithASingleFeatureEdgeFailsWithAnAbsentOptional)
{
    IndexedMesh input = shapes::pyramid(shapes::regularPolygon(6), 5.0f);
    MeshFeatures features;
    features.curves.push_back(fitCubicSpline({input.vertices[0], input.vertices[1]}, false));
    features.curveRefs[0][1] = {0, 0, true};
    SubdivisionMesh mesh = selfLinked(input, true, features);
    LaplaceStencilProvider provider(mesh, 2);
    provider.prepare();
    EXPECT_THROW(provider.stencil(0, 3), std::bad_optional_access);
    EXPECT_EQ(provider.cachedStencilCount(), 0u);
}

TEST_F(LaplaceStencils, CoarseLookupsFollowTheLink)
{
    const CornerCase c{"straight", {0, 60, 120, 180, 240, 300}, 0, 3, 5, 4, 2, 180};
    SubdivisionMesh mesh = cornerMesh(c, false);
    mesh.coarseLink->featureChainVertices.erase(4);
    LaplaceStencilProvider provider(mesh, 2);
    EXPECT_TRUE(provider.isFeatureChainVertex(0));
    EXPECT_FALSE(provider.isFeatureChainVertex(4));
    const HalfEdge h = findHalfEdge(0, 1, mesh);
    ASSERT_TRUE(provider.coarseFeatureHalfEdge(h));
    EXPECT_EQ(halfEdgeVertices(*provider.coarseFeatureHalfEdge(h), mesh.coarseLink->coarseMesh),
              (std::pair<std::size_t, std::size_t>{0, 1}));
    EXPECT_TRUE(provider.coarseHalfEdge(findHalfEdge(4, 0, mesh)));
    EXPECT_FALSE(provider.coarseFeatureHalfEdge(findHalfEdge(4, 0, mesh)));
    mesh.coarseLink->refinedEdgeOrigins[0].erase(2);
    EXPECT_FALSE(provider.coarseHalfEdge(findHalfEdge(0, 2, mesh)));
}

// ---- The corner vertex at the open end of a feature curve, its fan as face refinement leaves it.

// Vertex 0 at the origin; its outgoing edges counter-clockwise: x, s1 .. s4, x' (a copy of x at the
// same place), then the three strip half-edges b2, offset, b1. The walk turns clockwise.
constexpr std::size_t curveX = 1, curveS1 = 2, curveS4 = 5, curveXCopy = 6;

SubdivisionMesh curveEndMesh()
{
    IndexedMesh m;
    m.vertices.push_back(Vec3f::Zero());
    m.vertices.push_back(Vec3f(1, 0, 0));
    for (int k = 1; k <= 4; ++k) {
        const double a = 2 * pi * k / 5;
        m.vertices.push_back(Vec3f(float(std::cos(a)), float(std::sin(a)), 0));
    }
    m.vertices.push_back(Vec3f(1, 0, 0));
    m.vertices.push_back(Vec3f(1.1f, -0.2f, 0.1f));
    m.vertices.push_back(Vec3f(0.9f, -0.3f, 0.2f));
    m.vertices.push_back(Vec3f(0.8f, -0.1f, 0.3f));
    const std::size_t ring[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (std::size_t k = 0; k < 9; ++k)
        m.faces.push_back(Vec3i(0, int(ring[k]), int(ring[(k + 1) % 9])));
    MeshFeatures features;
    features.curveRefs[0][curveX] = {0, 0, true};
    features.curveRefs[0][curveXCopy] = {0, 0, true};
    SubdivisionMesh mesh = selfLinked(m, true, features);
    // The neighbour's alternate position lies off the curve.
    mesh.alternatePositions[curveX] = Vec3f(1, 0, -0.25f);
    return mesh;
}

TEST_F(LaplaceStencils, CurveEndKeepsTheSectorAndOneCopyOfTheFeatureNeighbour)
{
    SubdivisionMesh mesh = curveEndMesh();
    LaplaceStencilProvider provider(mesh, 2);
    provider.prepare();
    const LaplaceStencil& st = provider.stencil(0, 3);
    ASSERT_EQ(st.entries.size(), 5u);
    EXPECT_EQ(vertexEntries(st), (std::multiset<std::size_t>{2, 3, 4, 5}));
    ASSERT_EQ(fixedPointCount(st), 1u);
    // Walk order from s2: s2, s1, then the feature neighbour, then s4, s3.
    EXPECT_EQ(st.entries[1].node.vertexIndex(), curveS1);
    EXPECT_EQ(st.entries[2].node.point(), mesh.vertices[curveX]);
    EXPECT_EQ(st.entries[3].node.vertexIndex(), curveS4);
    EXPECT_TRUE(stencilIsFinite(st));
    EXPECT_GT(weightSum(st), 0.0);
}

TEST_F(LaplaceStencils, CurveEndReachedFromTheSkippedCopyGivesUpInsteadOfLooping)
{
    SubdivisionMesh mesh = curveEndMesh();
    LaplaceStencilProvider provider(mesh, 2);
    provider.prepare();
    EXPECT_THROW(provider.stencil(0, curveXCopy), std::runtime_error);
    EXPECT_EQ(provider.cachedStencilCount(), 0u);
    // The other copy starts the walk on the feature edge itself and closes.
    EXPECT_EQ(fixedPointCount(provider.stencil(0, curveX)), 1u);
}

TEST_F(LaplaceStencils, AStencilRequestFromANonNeighbourIsRefused)
{
    SubdivisionMesh mesh = curveEndMesh();
    LaplaceStencilProvider provider(mesh, 2);
    provider.prepare();
    EXPECT_THROW(provider.stencil(3, 8), std::out_of_range);
}

// ---- Refined meshes.

// A provider prepared as the solver prepares it, on the alternate positions.
std::unique_ptr<LaplaceStencilProvider> preparedProvider(RefinedMesh& r, int n)
{
    auto provider = std::make_unique<LaplaceStencilProvider>(r.mesh, n);
    r.mesh.swapVertexBuffers();
    provider->prepare();
    r.mesh.swapVertexBuffers();
    return provider;
}

// Every free vertex's stencil is finite with a positive weight sum; so are the stencils of its vertex
// neighbours asked from it (as the expansion of order 2 asks them) finite, strip-adjacent curve points
// and split corner vertices included. Every weight slot matches the alternate positions.
void expectFiniteStencils(RefinedMesh& r, LaplaceStencilProvider& provider)
{
    expectWeightsMatchGeometry(provider, r.mesh, 1e-4, &r.mesh.alternatePositions);
    std::size_t free = 0;
    for (std::size_t v = 0; v < r.mesh.vertices.size(); ++v) {
        if (r.fixed.contains(v))
            continue;
        ++free;
        const LaplaceStencil& st = provider.stencil(v, 0);
        ASSERT_TRUE(stencilIsFinite(st)) << "vertex " << v;
        ASSERT_GT(weightSum(st), 0.0) << "vertex " << v;
        for (const StencilEntry& e : st.entries) {
            if (!e.node.isVertex())
                continue;
            ASSERT_TRUE(stencilIsFinite(provider.stencil(e.node.vertexIndex(), v)))
                << "vertex " << e.node.vertexIndex() << " from " << v;
        }
    }
    EXPECT_GT(free, 0u);
}

void expectFiniteStencils(RefinedMesh& r, int n) { expectFiniteStencils(r, *preparedProvider(r, n)); }

TEST_F(LaplaceStencils, EveryStencilOfAPlainlyRefinedCubeIsFinite)
{
    for (const float edge : {2.0f, 0.01f}) {
        RefinedMesh r = refinedPlain(shapes::cube(edge), 4);
        expectFiniteStencils(r, 4);
    }
}

// Refined as a request does it: sharp edges and VGSs detected, the surface extended across them,
// faces refined, the VGS regions given their transforms and scaled down.
RefinedMesh refinedWithFeatures(const IndexedMesh& input, int n)
{
    SubdivisionOptions::instance().edgeSubdivisionCount = n;
    RefinedMesh r;
    for (std::size_t v = 0; v < input.vertices.size(); ++v)
        r.fixed.insert(v);
    SubdivisionMesh mesh{IndexedMesh(input)};
    const std::vector<VertexPair> sharp = detectSharpEdges(mesh);
    VgsResult vgs = VgsDetector(&mesh, sharp).detect();
    SurfaceExtensionBuilder builder(mesh, 1.0 / n, sharp, std::move(vgs));
    EdgeSubdivider subdivider(builder.build(), r.fixed);
    ExtensionState state = subdivider.refineFaces(r.mesh);
    VgsScaler(&r.mesh, std::move(state.vgsTransforms)).assignTransforms();
    r.mesh.applyVgsTransforms(false);
    return r;
}

// How many coarse vertices of the refined mesh, asked from a free neighbour as the solver asks them,
// get a stencil with fixed points (a curve-end or corner stencil).
std::size_t featureStencilCount(RefinedMesh& r, LaplaceStencilProvider& provider)
{
    std::size_t withFixedPoints = 0;
    for (const std::size_t v : r.mesh.coarseLink->featureChainVertices)
        for (const StencilEntry& e : provider.interiorStencil(v).entries)
            if (!r.fixed.contains(e.node.vertexIndex())) {
                const LaplaceStencil& st = provider.stencil(v, e.node.vertexIndex());
                EXPECT_TRUE(stencilIsFinite(st)) << "vertex " << v;
                withFixedPoints += fixedPointCount(st) > 0 ? 1 : 0;
                break;
            }
    return withFixedPoints;
}

TEST_F(LaplaceStencils, EveryStencilOfARefinedCubeWithItsSharpEdgesIsFinite)
{
    for (const float edge : {2.0f, 0.01f}) {
        RefinedMesh r = refinedWithFeatures(shapes::cube(edge), 4);
        expectFiniteStencils(r, 4);
    }
    // Each cube corner is split into three corner vertices, one per face, each between two curves.
    // Only those whose sector holds both triangles of the face (two corners of each face, at the ends
    // of its diagonal) have a free neighbour: 12 corner stencils.
    RefinedMesh r = refinedWithFeatures(shapes::cube(), 4);
    EXPECT_EQ(featureStencilCount(r, *preparedProvider(r, 4)), 12u);
}

TEST_F(LaplaceStencils, EveryStencilOfTheRefinedFeaturetypeMeshIsFinite)
{
    SKIP_WITHOUT_REAL_MESHES();
    MeshModel model;
    ASSERT_TRUE(import_mesh((realMeshDir() / "featuretype.STL").string(), model));
    RefinedMesh r = refinedWithFeatures(model, 4);
    const auto provider = preparedProvider(r, 4);
    expectFiniteStencils(r, *provider);
    EXPECT_GT(featureStencilCount(r, *provider), 0u);
}

} // namespace
