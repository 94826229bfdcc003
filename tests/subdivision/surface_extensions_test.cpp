#include "subdivision/surface_extensions.h"

#include "mesh/mesh_model.h"
#include "mesh/stl_file.h"
#include "subdivision/feature_normals.h"
#include "subdivision/sharp_edges.h"
#include "subdivision/vgs_detector.h"
#include "support/meshes.h"
#include "support/shapes.h"
#include "support/test_names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

ExtendedMesh extend(SubdivisionMesh& mesh, double spacing, const std::vector<VertexPair>& sharp, VgsResult vgs = {})
{
    SurfaceExtensionBuilder builder(mesh, spacing, sharp, std::move(vgs));
    return builder.build();
}

std::vector<VertexPair> cubeEdges()
{
    std::vector<VertexPair> edges;
    for (std::size_t a = 0; a < 8; ++a)
        for (std::size_t bit : {1u, 2u, 4u})
            if ((a & bit) == 0)
                edges.push_back({a, a | bit});
    return edges;
}

Vec3f at(const IndexedMesh& mesh, int v) { return mesh.vertices[std::size_t(v)]; }

double area(const IndexedMesh& mesh, const Vec3i& f)
{
    const Eigen::Vector3d a = at(mesh, f[0]).cast<double>();
    const Eigen::Vector3d b = at(mesh, f[1]).cast<double>();
    const Eigen::Vector3d c = at(mesh, f[2]).cast<double>();
    return 0.5 * (b - a).cross(c - a).norm();
}

// The longest edge of the faces round v, computed from the corners directly.
double longestIncidentEdge(const IndexedMesh& mesh, std::size_t v)
{
    double longest = 0;
    for (const Vec3i& f : mesh.faces)
        for (int c = 0; c < 3; ++c)
            if (std::size_t(f[c]) == v)
                for (int o = 0; o < 3; ++o)
                    longest = std::max(longest, double((at(mesh, f[o]) - mesh.vertices[v]).norm()));
    return longest;
}

// How often each directed edge occurs.
std::map<VertexPair, int> directedEdges(const IndexedMesh& mesh)
{
    std::map<VertexPair, int> edges;
    for (const Vec3i& f : mesh.faces)
        for (int c = 0; c < 3; ++c)
            ++edges[{std::size_t(f[c]), std::size_t(f[(c + 1) % 3])}];
    return edges;
}

std::size_t countEntries(const auto& edgeMap)
{
    std::size_t n = 0;
    for (const auto& [tail, heads] : edgeMap)
        n += heads.size();
    return n;
}

// The strips appended after the input faces: (Y0, Y1, Z0) and (Y1, Z1, Z0) each.
struct Strip {
    std::size_t y0, y1, z0, z1;
    std::size_t firstFace;
};

std::vector<Strip> strips(const ExtendedMesh& ext, std::size_t inputFaces)
{
    std::vector<Strip> result;
    const std::vector<Vec3i>& f = ext.mesh.faces;
    for (std::size_t i = inputFaces; i + 1 < f.size(); i += 2) {
        EXPECT_EQ(f[i][1], f[i + 1][0]);
        EXPECT_EQ(f[i][2], f[i + 1][2]);
        result.push_back({std::size_t(f[i][0]), std::size_t(f[i][1]), std::size_t(f[i][2]),
                          std::size_t(f[i + 1][1]), i});
    }
    return result;
}

// The offset vertex of every corner vertex: a corner heads exactly one strip.
std::map<std::size_t, std::size_t> offsetOf(const std::vector<Strip>& all)
{
    std::map<std::size_t, std::size_t> offsets;
    for (const Strip& s : all)
        EXPECT_TRUE(offsets.emplace(s.y0, s.y1).second) << "corner " << s.y0 << " heads two strips";
    return offsets;
}

// Faces of the extended mesh across every strip base: each strip's neighbour there is the input face
// holding Y0 -> Z0, and no directed edge is used twice. Only the outer edges Y1 -> Z1 stay open.
void expectClosedExceptOuterEdges(const ExtendedMesh& ext, std::size_t inputFaces)
{
    const std::map<VertexPair, int> edges = directedEdges(ext.mesh);
    std::set<VertexPair> open;
    for (const auto& [edge, count] : edges) {
        EXPECT_EQ(count, 1) << edge.first << " -> " << edge.second;
        if (edges.count({edge.second, edge.first}) == 0)
            open.insert(edge);
    }
    std::set<VertexPair> outer;
    for (const Strip& s : strips(ext, inputFaces)) {
        outer.insert({s.y1, s.z1});
        int holders = 0;
        for (std::size_t f = 0; f < inputFaces; ++f)
            for (int c = 0; c < 3; ++c)
                holders += std::size_t(ext.mesh.faces[f][c]) == s.y0 && std::size_t(ext.mesh.faces[f][(c + 1) % 3]) == s.z0;
        EXPECT_EQ(holders, 1) << "base " << s.y0 << " -> " << s.z0;
    }
    EXPECT_EQ(open, outer);
}

TEST(SurfaceExtensions, CubeWithTwelveSharpEdges)
{
    const IndexedMesh input = shapes::cube(2.0f);
    SubdivisionMesh mesh{IndexedMesh(input)};
    const double spacing = 0.25;
    const ExtendedMesh ext = extend(mesh, spacing, cubeEdges());

    // 12 feature edges, two strips each (one per side) of two faces: 12 + 48 faces. Every corner has
    // three feature neighbours, so three sectors: two split copies and three offset vertices, 8 + 8 x 5.
    EXPECT_EQ(ext.mesh.faces.size(), 60u);
    EXPECT_EQ(ext.mesh.vertices.size(), 48u);
    EXPECT_EQ(ext.extensionVertices.size(), 24u);
    EXPECT_TRUE(ext.gluedHalfEdges.empty());  // no end has a single feature neighbour
    EXPECT_EQ(countEntries(ext.stripEdgeOrigins), 24u);
    EXPECT_EQ(countEntries(ext.features.curveRefs), 24u);
    EXPECT_TRUE(ext.features.vgsBoundaryEdges.empty());
    EXPECT_TRUE(ext.features.edgePatches.empty());
    EXPECT_EQ(ext.features.curves.size(), mesh.features.curves.size());

    for (std::size_t v = 0; v < 8; ++v)
        EXPECT_EQ(ext.mesh.vertices[v], input.vertices[v]) << v;

    // The split: each cube side (two faces) uses one corner vertex at each of its corners, and no two
    // sides share one, so the sides no longer touch.
    std::map<std::size_t, std::set<std::size_t>> sidesOfCorner;
    for (std::size_t f = 0; f < 12; ++f)
        for (int c = 0; c < 3; ++c) {
            const std::size_t corner = std::size_t(ext.mesh.faces[f][c]);
            EXPECT_EQ(ext.mesh.vertices[corner], input.vertices[std::size_t(input.faces[f][c])]);
            EXPECT_EQ(ext.extensionVertices.count(corner), 0u);
            sidesOfCorner[corner].insert(f / 2);
        }
    EXPECT_EQ(sidesOfCorner.size(), 24u);
    for (const auto& [corner, sides] : sidesOfCorner)
        EXPECT_EQ(sides.size(), 1u) << corner;

    const Vec3f centre(1, 1, 1);
    const std::vector<Strip> all = strips(ext, 12);
    ASSERT_EQ(all.size(), 24u);
    for (const auto& [corner, offset] : offsetOf(all)) {
        ASSERT_EQ(sidesOfCorner.count(corner), 1u);
        EXPECT_EQ(ext.extensionVertices.count(offset), 1u);
        const std::size_t side = *sidesOfCorner[corner].begin();
        const Vec3i& face = input.faces[2 * side];
        const Vec3f normal = (at(input, face[1]) - at(input, face[0])).cross(at(input, face[2]) - at(input, face[0])).normalized();
        const Vec3f p = ext.mesh.vertices[corner];
        std::size_t inputVertex = 0;
        while (input.vertices[inputVertex] != p)
            ++inputVertex;
        // The side's surface goes on beyond the corner along its diagonal, away from the side's centre.
        const Vec3f outward = (p - (centre + normal)).normalized();
        const float k = float(longestIncidentEdge(input, inputVertex) * spacing);
        const Vec3f step = ext.mesh.vertices[offset] - p;
        EXPECT_NEAR(step.norm(), k, 1e-5f) << corner;
        EXPECT_NEAR((step / k - outward).norm(), 0.0f, 1e-5f) << corner << ": " << step.transpose();
    }
    expectClosedExceptOuterEdges(ext, 12);
    for (std::size_t f = 12; f < ext.mesh.faces.size(); ++f)
        EXPECT_GT(area(ext.mesh, ext.mesh.faces[f]), 1e-3) << f;
}

// Every strip base edge names the feature edge it runs along, in curve direction, and carries that
// edge's curve reference in the same direction.
TEST(SurfaceExtensions, StripBasesKeepTheirFeatureEdge)
{
    SubdivisionMesh mesh{shapes::cube(2.0f)};
    const ExtendedMesh ext = extend(mesh, 0.125, cubeEdges());
    for (const Strip& s : strips(ext, 12)) {
        const StripEdgeOrigin& origin = ext.stripEdgeOrigins.at(s.y0).at(s.z0);
        const FeatureEdgeRef& inputRef = mesh.features.curveRefs.at(origin.a).at(origin.b);
        const std::size_t first = origin.aIsOrigin ? origin.a : origin.b;
        const std::size_t second = origin.aIsOrigin ? origin.b : origin.a;
        EXPECT_EQ(ext.mesh.vertices[s.y0], mesh.vertices[first]);
        EXPECT_EQ(ext.mesh.vertices[s.z0], mesh.vertices[second]);
        const FeatureEdgeRef& ref =
            origin.aIsOrigin ? ext.features.curveRefs.at(s.y0).at(s.z0) : ext.features.curveRefs.at(s.z0).at(s.y0);
        EXPECT_EQ(ref.curve, inputRef.curve);
        EXPECT_EQ(ref.segment, inputRef.segment);
        EXPECT_EQ(ref.sharp, inputRef.sharp);
    }
}

// A tetrahedron whose vertex 0 has the incident edges 2, 1 and 1 long.
IndexedMesh longEdgeTetrahedron()
{
    IndexedMesh m = shapes::tetrahedron();
    m.vertices = {Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 1)};
    return m;
}

TEST(SurfaceExtensions, OffsetIsSpacingTimesLongestIncidentEdge)
{
    SubdivisionMesh mesh{longEdgeTetrahedron()};
    const ExtendedMesh ext = extend(mesh, 1.0 / 8, {{0, 1}});
    // spacing 1/8 of the longest edge at vertex 0 (2.0): 0.25; at vertex 1 (sqrt 5): sqrt(5) / 8.
    const std::map<std::size_t, std::size_t> offsets = offsetOf(strips(ext, 4));
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_FLOAT_EQ((ext.mesh.vertices[offsets.at(0)] - ext.mesh.vertices[0]).norm(), 0.25f);
    EXPECT_NEAR((ext.mesh.vertices[offsets.at(1)] - ext.mesh.vertices[1]).norm(), std::sqrt(5.0f) / 8, 1e-6f);
}

// A lone crease: neither end is split, both strips use the unsplit ends, and each input face along the
// edge is glued to the first face of the strip on its own side.
TEST(SurfaceExtensions, LoneSharpEdgeGluesBothSides)
{
    const IndexedMesh input = longEdgeTetrahedron();
    SubdivisionMesh mesh{IndexedMesh(input)};
    const ExtendedMesh ext = extend(mesh, 0.25, {{0, 1}});

    // One row per end (the end itself and one offset vertex), two strips of two faces.
    EXPECT_EQ(ext.mesh.faces.size(), 8u);
    EXPECT_EQ(ext.mesh.vertices.size(), 6u);
    EXPECT_EQ(ext.extensionVertices, (std::unordered_set<std::size_t>{4, 5}));
    for (std::size_t f = 0; f < 4; ++f)
        EXPECT_EQ(ext.mesh.faces[f], input.faces[f]) << "no corner is re-pointed";
    ASSERT_EQ(mesh.features.curves.size(), 1u);
    EXPECT_EQ(mesh.features.curves[0].segments.size(), 1u);

    ASSERT_EQ(ext.gluedHalfEdges.size(), 2u);
    std::set<VertexPair> gluedInputEdges;
    for (const GluedHalfEdgePair& pair : ext.gluedHalfEdges) {
        ASSERT_LT(pair.first.face, 4);
        ASSERT_GE(pair.second.face, 4);
        EXPECT_EQ(pair.second.corner, 2);
        EXPECT_EQ((pair.second.face - 4) % 2, 0) << "the first face of a strip";
        const auto [tail, head] = halfEdgeVertices(pair.first, ext.mesh);
        EXPECT_EQ(halfEdgeVertices(pair.second, ext.mesh), std::make_pair(head, tail));
        gluedInputEdges.insert({tail, head});
    }
    EXPECT_EQ(gluedInputEdges, (std::set<VertexPair>{{0, 1}, {1, 0}}));

    // Once glued, the extended mesh's navigation crosses from each input face into its own strip.
    SubdivisionMesh extended{IndexedMesh(ext.mesh)};
    extended.setGluedHalfEdges(ext.gluedHalfEdges);
    for (const GluedHalfEdgePair& pair : ext.gluedHalfEdges)
        EXPECT_EQ(extended.adjacency().opposite(pair.first), pair.second);
}

// An open curve of two edges on a pyramid's rim: only its middle vertex is split; the curve has two
// segments (or the path two curves, each end vertex meets one), so nothing is glued; the ends keep
// all their faces, and the two strips at an end meet along the segment to its offset vertex.
TEST(SurfaceExtensions, OpenCurveSplitsOnlyItsInnerVertex)
{
    const IndexedMesh input = shapes::pyramid(shapes::squareRim(), 1.0f);
    SubdivisionMesh mesh{IndexedMesh(input)};
    const ExtendedMesh ext = extend(mesh, 0.25, {{1, 2}, {2, 3}});

    EXPECT_EQ(ext.mesh.faces.size(), input.faces.size() + 8);
    // Ends 1 and 3: one offset vertex each; vertex 2: one split copy and two offset vertices.
    EXPECT_EQ(ext.mesh.vertices.size(), input.vertices.size() + 5);
    EXPECT_EQ(ext.extensionVertices.size(), 4u);
    EXPECT_TRUE(ext.gluedHalfEdges.empty());

    std::map<std::size_t, int> uses;
    std::set<std::size_t> cornersOfTwo;
    for (std::size_t f = 0; f < input.faces.size(); ++f)
        for (int c = 0; c < 3; ++c) {
            const std::size_t v = std::size_t(ext.mesh.faces[f][c]);
            ++uses[v];
            if (input.faces[f][c] == 2) {
                cornersOfTwo.insert(v);
                EXPECT_EQ(ext.mesh.vertices[v], input.vertices[2]);
            } else {
                EXPECT_EQ(v, std::size_t(input.faces[f][c]));
            }
        }
    EXPECT_EQ(uses[1], 4);  // base faces 0 and 7, side faces 8 and 15
    EXPECT_EQ(uses[3], 4);
    // Vertex 2 keeps the sector on one side of the curve, its copy takes the other.
    ASSERT_EQ(cornersOfTwo.size(), 2u);
    EXPECT_EQ(cornersOfTwo.count(2), 1u);
    EXPECT_EQ(uses[*cornersOfTwo.begin()] + uses[*cornersOfTwo.rbegin()], 4);

    const std::vector<Strip> all = strips(ext, input.faces.size());
    const std::map<std::size_t, std::size_t> offsets = offsetOf(all);
    for (const std::size_t end : {1u, 3u}) {
        const std::size_t offset = offsets.at(end);
        int holders = 0;
        for (const Strip& s : all) {
            holders += s.y0 == end && s.y1 == offset;  // (Y0, Y1, Z0) holds Y0 -> Y1
            holders += s.z0 == end && s.z1 == offset;  // (Y1, Z1, Z0) holds Z1 -> Z0
        }
        EXPECT_EQ(holders, 2) << end;
    }
    expectClosedExceptOuterEdges(ext, input.faces.size());
}

TEST(SurfaceExtensions, NoFeaturesLeaveTheMeshAsItIs)
{
    const IndexedMesh input = shapes::cube(2.0f);
    SubdivisionMesh mesh{IndexedMesh(input)};
    VgsResult vgs;
    Matrix3f scale = Matrix3f::Identity();
    scale(0, 0) = 0.5f;
    vgs.transforms = {VgsTransform{3, scale}, VgsTransform{7, Matrix3f::Identity()}};
    const ExtendedMesh ext = extend(mesh, 0.125, {}, vgs);

    EXPECT_EQ(ext.mesh.faces, input.faces);
    EXPECT_EQ(ext.mesh.vertices, input.vertices);
    EXPECT_TRUE(ext.extensionVertices.empty());
    EXPECT_TRUE(ext.stripEdgeOrigins.empty());
    EXPECT_TRUE(ext.features.curveRefs.empty());
    EXPECT_TRUE(ext.features.curves.empty());
    EXPECT_TRUE(ext.features.edgePatches.empty());
    EXPECT_TRUE(ext.gluedHalfEdges.empty());
    ASSERT_EQ(ext.vgsTransforms.size(), 2u);
    EXPECT_EQ(ext.vgsTransforms[0].seedFace, 3u);
    EXPECT_EQ(ext.vgsTransforms[0].scale, scale);
    EXPECT_EQ(ext.vgsTransforms[1].seedFace, 7u);
}

// The VGS boundary edges become feature curves; their strips carry an edge patch under the strip
// base edge, unless the edge is sharp as well.
TEST(SurfaceExtensions, VgsBoundaryStripsGetEdgePatches)
{
    const IndexedMesh input = shapes::torus(12, 8);
    const HalfEdge boundary{5, 1};
    {
        SubdivisionMesh mesh{IndexedMesh(input)};
        const VertexPair edge = halfEdgeVertices(boundary, mesh);
        const ExtendedMesh ext = extend(mesh, 0.125, {}, VgsResult{{}, {boundary}});

        EXPECT_TRUE(mesh.isVgsBoundaryEdge(edge.first, edge.second));
        EXPECT_TRUE(ext.features.vgsBoundaryEdges.empty());
        const std::vector<Strip> all = strips(ext, input.faces.size());
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(countEntries(ext.features.edgePatches), 2u);
        for (const Strip& s : all) {
            const VgsPatch& patch = ext.features.edgePatches.at(s.y0).at(s.z0);
            EXPECT_FALSE(patch.points.empty());
            EXPECT_TRUE(patch.coefficients.allFinite());
        }
    }
    {
        SubdivisionMesh mesh{IndexedMesh(input)};
        const VertexPair edge = halfEdgeVertices(boundary, mesh);
        const VertexPair sharp{std::min(edge.first, edge.second), std::max(edge.first, edge.second)};
        const ExtendedMesh ext = extend(mesh, 0.125, {sharp}, VgsResult{{}, {boundary}});
        EXPECT_EQ(strips(ext, input.faces.size()).size(), 2u);
        EXPECT_TRUE(ext.features.edgePatches.empty());
    }
}

// The fan tangent of an octahedron's vertex over its whole fan is zero: the mean outward bisector is
// parallel to the mean normal. The offset vertex still leaves the curve in the fan's plane.
TEST(SurfaceExtensions, ZeroFanTangentFallsBackToADirectionAwayFromTheSector)
{
    const IndexedMesh input = shapes::octahedron();
    SubdivisionMesh mesh{IndexedMesh(input)};
    {
        std::unordered_set<std::size_t> all;
        for (std::size_t f = 0; f < input.faces.size(); ++f)
            all.insert(f);
        const Vec3f t = fanTangent(halfEdgeFromVertexInFace(4, 0, input), all, mesh);
        ASSERT_FALSE(t.allFinite() && t.squaredNorm() > 0.25f) << t.transpose();
    }
    const ExtendedMesh ext = extend(mesh, 0.25, {{0, 4}});
    const std::vector<Strip> all = strips(ext, input.faces.size());
    ASSERT_EQ(all.size(), 2u);
    const std::map<std::size_t, std::size_t> offsets = offsetOf(all);
    const float k = std::sqrt(2.0f) * 0.25f;
    for (const std::size_t end : {0u, 4u}) {
        const Vec3f step = ext.mesh.vertices[offsets.at(end)] - ext.mesh.vertices[end];
        ASSERT_TRUE(step.allFinite());
        EXPECT_NEAR(step.norm(), k, 1e-6f) << end;
        // Tangent to the fan (perpendicular to the vertex's axis) and away from the other end.
        const Vec3f axis = ext.mesh.vertices[end];
        EXPECT_NEAR(step.dot(axis), 0.0f, 1e-6f) << end;
        EXPECT_LT(step.dot(ext.mesh.vertices[end == 0 ? 4 : 0] - axis), 0.0f) << end;
    }
    for (std::size_t f = input.faces.size(); f < ext.mesh.faces.size(); ++f)
        EXPECT_GT(area(ext.mesh, ext.mesh.faces[f]), 1e-3) << f;
}

// A flat tetrahedron whose face (0, 1, 2) has collinear corners: the sector of vertex 0 between its
// feature edges to 1 and 2 is that face alone, and its fan tangent would run along the curve.
TEST(SurfaceExtensions, DegenerateSectorStillGetsStripsWithArea)
{
    IndexedMesh input = shapes::tetrahedron();
    input.vertices = {Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 0, 1)};
    SubdivisionMesh mesh{IndexedMesh(input)};
    const ExtendedMesh ext = extend(mesh, 0.25, {{0, 1}, {0, 2}});

    // Vertex 0: two sectors (one split copy, two offset vertices); ends 1 and 2: one offset vertex each.
    EXPECT_EQ(ext.mesh.vertices.size(), 4u + 5u);
    const std::vector<Strip> all = strips(ext, 4);
    ASSERT_EQ(all.size(), 4u);
    for (const Vec3f& p : ext.mesh.vertices)
        ASSERT_TRUE(p.allFinite()) << p.transpose();
    for (const auto& [corner, offset] : offsetOf(all)) {
        const std::size_t v = corner < 4 ? corner : 0;  // the split copy belongs to vertex 0
        EXPECT_NEAR((ext.mesh.vertices[offset] - ext.mesh.vertices[corner]).norm(),
                    longestIncidentEdge(input, v) * 0.25, 1e-6) << corner;
    }
    for (std::size_t f = 4; f < ext.mesh.faces.size(); ++f)
        EXPECT_GT(area(ext.mesh, ext.mesh.faces[f]), 1e-3) << f;
}

struct BadFanCase {
    const char* name;
    IndexedMesh mesh;
    std::vector<VertexPair> sharp;
    VgsResult vgs;
};

void PrintTo(const BadFanCase& c, std::ostream* os) { *os << c.name; }

class SurfaceExtensionsOnBadFans : public testing::TestWithParam<BadFanCase> {};

// A fan that does not close round a feature vertex stops the build with an error naming the vertex.
TEST_P(SurfaceExtensionsOnBadFans, ThrowNamingTheVertex)
{
    SubdivisionMesh mesh{IndexedMesh(GetParam().mesh)};
    try {
        SurfaceExtensionBuilder builder(mesh, 0.25, GetParam().sharp, GetParam().vgs);
        builder.build();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("vertex 0 "), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fans, SurfaceExtensionsOnBadFans,
    testing::Values(BadFanCase{"border", shapes::withoutFace(shapes::cube(2.0f), 0), {{0, 1}}, {}},
                    // Vertex 0 joins two fans; its feature edges lie one in each (the VGS boundary
                    // half-edge 1 -> 0 is found from vertex 1, so it lands in the other fan).
                    BadFanCase{"two_fans", shapes::bowtie(), {{0, 4}}, VgsResult{{}, {HalfEdge(1, 2)}}}),
    [](const testing::TestParamInfo<BadFanCase>& info) { return std::string(info.param.name); });

class SurfaceExtensionsOnRealMeshes : public testing::TestWithParam<const char*> {};

TEST_P(SurfaceExtensionsOnRealMeshes, FiniteWithNonDegenerateStrips)
{
    SKIP_WITHOUT_REAL_MESHES();
    MeshModel model;
    ASSERT_TRUE(read_stl_mesh(model, (realMeshDir() / GetParam()).string(), true));
    const IndexedMesh input(model);

    const auto run = [&input](std::size_t& featureEdges) {
        SubdivisionMesh mesh{IndexedMesh(input)};
        const std::vector<VertexPair> sharp = detectSharpEdges(mesh);
        VgsResult vgs = VgsDetector(&mesh, sharp).detect();
        ExtendedMesh ext = extend(mesh, 1.0 / 8, sharp, std::move(vgs));
        featureEdges = countEntries(mesh.features.curveRefs);
        return ext;
    };
    std::size_t featureEdges = 0;
    const ExtendedMesh ext = run(featureEdges);

    EXPECT_EQ(ext.mesh.faces.size(), input.faces.size() + 4 * featureEdges);
    EXPECT_EQ(countEntries(ext.stripEdgeOrigins), 2 * featureEdges);
    for (std::size_t v = 0; v < input.vertices.size(); ++v)
        ASSERT_EQ(ext.mesh.vertices[v], input.vertices[v]) << v;
    for (const Vec3f& p : ext.mesh.vertices)
        ASSERT_TRUE(p.allFinite()) << p.transpose();
    for (std::size_t f = input.faces.size(); f < ext.mesh.faces.size(); ++f)
        ASSERT_GT(area(ext.mesh, ext.mesh.faces[f]), 0.0) << f;

    // The same input gives the same numbering.
    std::size_t again = 0;
    const ExtendedMesh second = run(again);
    EXPECT_EQ(second.mesh.faces, ext.mesh.faces);
    EXPECT_EQ(second.mesh.vertices, ext.mesh.vertices);
    ASSERT_EQ(second.gluedHalfEdges.size(), ext.gluedHalfEdges.size());
    for (std::size_t i = 0; i < ext.gluedHalfEdges.size(); ++i) {
        EXPECT_EQ(second.gluedHalfEdges[i].first, ext.gluedHalfEdges[i].first);
        EXPECT_EQ(second.gluedHalfEdges[i].second, ext.gluedHalfEdges[i].second);
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, SurfaceExtensionsOnRealMeshes,
                         testing::Values("featuretype.STL", "20mm-xyz-cube.stl", "cylinder.stl", "torus.STL"),
                         [](const testing::TestParamInfo<const char*>& info) { return testNameFrom(info.param); });

}  // namespace
