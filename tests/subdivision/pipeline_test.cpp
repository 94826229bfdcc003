/*
 * Runs the subdivision pipeline from the input mesh to the stripped result and checks what its
 * stages leave behind. In many tests the smoothing is done by a still factory and algorithm that
 * move nothing and write what they were given into a StillCalls record, so sharp edges, extensions
 * and scaling can be checked against known geometry. The options are one record shared by the
 * process: a test sets them before it makes the pipeline, and they are put back afterwards. Small
 * geometry helpers measure how far refined points lie from the input surface.
 */
#include "subdivision/pipeline.h"

#include "mesh/mesh_io.h"
#include "mesh/mesh_model.h"
#include "subdivision/mesh_check.h"
#include "subdivision/options.h"
#include "subdivision/sharp_edges.h"

#include "support/meshes.h"
#include "support/shared_mesh_import.h"
#include "support/shapes.h"
#include "support/test_names.h"
#include "vgs_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace {

// A smoothing step that moves nothing, as "No smoothing" does, but remembers how it was called and
// times two steps of its own, so that the feature stages can be run under the options of the
// Laplacian types.
struct StillCalls {
    int created = 0;
    int applied = 0;
    std::int32_t count = 0;
    // This and the fields below it except `fixed` are read when the algorithm is made, so they
    // describe the refined mesh before smoothing.
    std::size_t meshFaces = 0;
    bool linked = false;           // the mesh came with its coarse link
    std::size_t alternates = 0;    // and this many alternate positions
    std::size_t vertices = 0;
    std::unordered_set<std::size_t> fixed;
};

// Being a StageTimeSource as well lets its two steps appear in the pipeline's stage times under
// the name of the smoothing stage. It keeps a reference to the record, which has to outlive it.
class StillAlgorithm : public SubdivisonAlgorithm, public StageTimeSource {
public:
    StillAlgorithm(StillCalls& calls) : calls(calls) {}
    void apply(const std::unordered_set<std::size_t>& fixedVertices, std::int32_t edgeSubdivisionCount) override
    {
        ++calls.applied;
        calls.fixed = fixedVertices;
        calls.count = edgeSubdivisionCount;
        // Both times are exact in binary, so a test can compare the reported 0.5 with EXPECT_EQ.
        // Before the first apply the list is empty.
        steps = {{"assembly", 0.25}, {"solves", 0.5}};
    }
    const StageTimes& stageTimes() const override { return steps; }

private:
    StillCalls& calls;
    StageTimes steps;
};

class StillFactory : public SubdivisonAlgorithmFactory {
public:
    explicit StillFactory(StillCalls& calls) : calls(calls) {}
    std::unique_ptr<SubdivisonAlgorithm> create(SubdivisionMesh& mesh, std::int32_t) override
    {
        ++calls.created;
        calls.meshFaces = mesh.faces.size();
        calls.linked = mesh.coarseLink != nullptr;
        calls.alternates = mesh.alternatePositions.size();
        calls.vertices = mesh.vertices.size();
        return std::make_unique<StillAlgorithm>(calls);
    }

private:
    StillCalls& calls;
};

// Holds for a closed mesh, where each edge is shared by two faces: the cube has 12 * 3 / 2 = 18.
std::size_t edgeCount(const IndexedMesh& m) { return m.faces.size() * 3 / 2; }

// Vertex count of the plain N x N refinement of a closed mesh.
std::size_t refinedVertexCount(const IndexedMesh& m, std::size_t n)
{
    // Each edge gains n - 1 points and each face (n - 1)(n - 2) / 2 inside it. The cube at n = 4
    // has 8 + 18 * 3 + 12 * 3 = 98 vertices.
    return m.vertices.size() + edgeCount(m) * (n - 1) + m.faces.size() * (n - 1) * (n - 2) / 2;
}

bool allFinite(const IndexedMesh& m)
{
    return std::all_of(m.vertices.begin(), m.vertices.end(), [](const Vec3f& v) { return v.allFinite(); });
}

// Whether p lies in the triangle's plane (within tolerance) and inside the triangle.
bool liesOnTriangle(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c, float tolerance)
{
    const Vec3d ap = (p - a).cast<double>(), ab = (b - a).cast<double>(), ac = (c - a).cast<double>();
    const Vec3d n = ab.cross(ac);
    // The squared length of the normal, which is four times the squared area. Zero means the
    // corners lie on one line, and no point counts as lying on such a face.
    const double area2 = n.squaredNorm();
    if (area2 == 0 || std::abs(ap.dot(n)) / std::sqrt(area2) > tolerance)
        return false;
    // p = a + s ab + t ac
    const double s = ap.cross(ac).dot(n) / area2;
    // With p written as above, ab x ap has the component t n along the normal; dotting it with n
    // and dividing by the squared length of n leaves t. s comes the same way from ap x ac.
    const double t = ab.cross(ap).dot(n) / area2;
    // A share of the triangle's sides, not a length as `tolerance` is, so the slack grows with the
    // triangle.
    const double eps = 1e-5;
    return s >= -eps && t >= -eps && s + t <= 1 + eps;
}

// Distance from p to the segment a b.
double distanceToSegment(const Vec3f& p, const Vec3f& a, const Vec3f& b)
{
    const Vec3d ab = (b - a).cast<double>(), ap = (p - a).cast<double>();
    // Clamping takes points beyond an end to that end: for a = (0, 0, 0), b = (2, 0, 0) and p =
    // (3, 0, 0), t goes from 1.5 to 1 and the distance is 1. a and b must differ, or the division
    // is 0 / 0.
    const double t = std::clamp(ap.dot(ab) / ab.squaredNorm(), 0.0, 1.0);
    return (ap - t * ab).norm();
}

// Distance from p to the triangle a b c.
double distanceToTriangle(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    const Vec3d ap = (p - a).cast<double>(), ab = (b - a).cast<double>(), ac = (c - a).cast<double>();
    const Vec3d n = ab.cross(ac);
    const double area2 = n.squaredNorm();
    // The height above the plane is the distance when p projects into the triangle. Otherwise, and
    // for a face with no area, the nearest point lies on a side.
    if (area2 > 0) {
        const double s = ap.cross(ac).dot(n) / area2;
        const double t = ab.cross(ap).dot(n) / area2;
        if (s >= 0 && t >= 0 && s + t <= 1)
            return std::abs(ap.dot(n)) / std::sqrt(area2);
    }
    return std::min({distanceToSegment(p, a, b), distanceToSegment(p, b, c), distanceToSegment(p, c, a)});
}

class Pipeline : public testing::Test {
protected:
    // Runs after a failed assertion too, so changed options do not leak into the next test.
    void TearDown() override { SubdivisionOptions::instance() = saved; }

    static SubdivisionOptions& options() { return SubdivisionOptions::instance(); }
    static void useType(SubdivisionType type, std::int32_t n)
    {
        options().subdivisionType = std::int32_t(type);
        options().edgeSubdivisionCount = n;
    }

    static IndexedMesh runNoSmoothing(const IndexedMesh& input)
    {
        // The base factory is used whatever type is set. The result is copied out, since the
        // pipeline ends with this function.
        SubdivisionPipeline p(input, std::make_unique<SubdivisonAlgorithmFactory>());
        p.run();
        return p.result();
    }

    // Runs the pipeline with the still factory; the calls land in `calls`.
    static std::unique_ptr<SubdivisionPipeline> runStill(const IndexedMesh& input, StillCalls& calls)
    {
        // `calls` is held by reference down to the algorithm, so the caller has to keep it alive
        // as long as the pipeline may use it.
        auto p = std::make_unique<SubdivisionPipeline>(input, std::make_unique<StillFactory>(calls));
        p->run();
        return p;
    }

    static std::vector<std::string> stageNames(const SubdivisionPipeline& p)
    {
        std::vector<std::string> names;
        for (const StageTime& s : p.stageTimes())
            names.push_back(s.name);
        return names;
    }

    SubdivisionOptions saved = SubdivisionOptions::instance();
};

TEST_F(Pipeline, ConstructionFixesExactlyTheInputVertices)
{
    useType(SubdivisionType::NoSmoothing, 8);
    const IndexedMesh cube = shapes::cube();
    const SubdivisionPipeline p(cube, std::make_unique<SubdivisonAlgorithmFactory>());
    EXPECT_EQ(p.fixed(), (std::unordered_set<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(p.spacing(), 0.125);
    EXPECT_EQ(p.result().faces, cube.faces) << "the working mesh is a copy of the input until run";

    const SubdivisionPipeline empty(IndexedMesh{}, std::make_unique<SubdivisonAlgorithmFactory>());
    EXPECT_TRUE(empty.fixed().empty());
}

TEST_F(Pipeline, ShrinkPreventionOnlyForLaplacian2)
{
    // Each tuple is the type, the preventShrinking option and the expected answer: the option
    // counts for Laplacian2 and is overruled for the other types. The pipeline is asked without
    // being run.
    for (const auto& [type, prevent, expected] :
         {std::tuple{SubdivisionType::Laplacian2, true, true}, std::tuple{SubdivisionType::Laplacian2, false, false},
          std::tuple{SubdivisionType::Laplacian1, true, false}, std::tuple{SubdivisionType::Laplacian3, true, false},
          std::tuple{SubdivisionType::NoSmoothing, true, false}}) {
        useType(type, 4);
        options().preventShrinking = prevent;
        const SubdivisionPipeline p(shapes::cube(), std::make_unique<SubdivisonAlgorithmFactory>());
        EXPECT_EQ(p.preventsShrinking(), expected) << int(type) << " " << prevent;
    }
}

TEST_F(Pipeline, NoSmoothingIsThePlainRefinementOnTheInputSurface)
{
    for (const IndexedMesh& input : {shapes::tetrahedron(), shapes::cube(), shapes::icosahedron(), shapes::torus(6, 5)}) {
        for (const std::int32_t n : {2, 3, 8}) {
            useType(SubdivisionType::NoSmoothing, n);
            const IndexedMesh out = runNoSmoothing(input);
            // Face f of the result comes from input face f / N^2: at N = 3, faces 18 to 26 belong
            // to input face 2.
            const std::size_t perFace = std::size_t(n) * std::size_t(n);
            ASSERT_EQ(out.faces.size(), input.faces.size() * perFace) << n;
            EXPECT_EQ(out.vertices.size(), refinedVertexCount(input, std::size_t(n)));
            for (std::size_t v = 0; v < input.vertices.size(); ++v)
                ASSERT_EQ(out.vertices[v], input.vertices[v]) << v;
            EXPECT_TRUE(isClosedManifold(out));
            // Faces follow their coarse face, N^2 each, and lie on it.
            for (std::size_t f = 0; f < out.faces.size(); ++f) {
                const Vec3i& coarse = input.faces[f / perFace];
                for (int c = 0; c < 3; ++c)
                    ASSERT_TRUE(liesOnTriangle(out.vertices[std::size_t(out.faces[f][c])],
                                               input.vertices[std::size_t(coarse[0])],
                                               input.vertices[std::size_t(coarse[1])],
                                               input.vertices[std::size_t(coarse[2])], 1e-5f))
                        << "face " << f << " n " << n;
            }
            EXPECT_NEAR(its_signed_volume(out), its_signed_volume(input), 1e-4 * std::abs(its_signed_volume(input)));
        }
    }
}

TEST_F(Pipeline, NoSmoothingDetectsNoFeaturesAndMakesNoExtensions)
{
    useType(SubdivisionType::NoSmoothing, 4);
    // Both options are switched on and the cube has sharp edges, so the missing stages are down to
    // the type.
    options().keepSharpEdges = true;
    options().preventShrinking = true;
    StillCalls calls;
    const auto p = runStill(shapes::cube(), calls);
    const std::vector<std::string> names = stageNames(*p);
    EXPECT_EQ(std::count(names.begin(), names.end(), "sharp edges"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "VGS"), 0);
    EXPECT_TRUE(p->extensions().extensionVertices.empty());
    EXPECT_TRUE(p->extensions().mergeTargets.empty());
}

TEST_F(Pipeline, StagesRunAsTheTypeAsks)
{
    struct Case {
        SubdivisionType type;
        bool sharp;
        bool vgs;
    };
    // Each case gives the type, whether sharp edges are sought and whether VGS are. Scaling goes
    // with VGS, and Laplacian3 takes neither although both options are on.
    for (const Case& c : {Case{SubdivisionType::Laplacian1, true, false}, Case{SubdivisionType::Laplacian2, true, true},
                          Case{SubdivisionType::Laplacian3, false, false}}) {
        useType(c.type, 3);
        options().keepSharpEdges = true;
        options().preventShrinking = true;
        StillCalls calls;
        const auto p = runStill(vgs_shapes::cylinder(12, 1.0f, 3.0f), calls);
        const std::vector<std::string> names = stageNames(*p);
        const auto has = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
        EXPECT_EQ(has("sharp edges"), c.sharp) << int(c.type);
        EXPECT_EQ(has("VGS"), c.vgs) << int(c.type);
        EXPECT_EQ(has("scaling"), c.vgs) << int(c.type);
        EXPECT_TRUE(has("extensions") && has("refinement") && has("smoothing") && has("stripping"));
    }
}

TEST_F(Pipeline, StageTimesAreInOrderWithTheAlgorithmsStepsAfterSmoothing)
{
    useType(SubdivisionType::Laplacian2, 3);
    StillCalls calls;
    const auto p = runStill(vgs_shapes::cylinder(12, 1.0f, 3.0f), calls);
    // The list relies on the default options: sharp edges kept, shrinking prevented, extensions
    // stripped at the end. The algorithm's own steps carry the name of the stage they ran in as a
    // prefix.
    EXPECT_EQ(stageNames(*p),
              (std::vector<std::string>{"sharp edges", "VGS", "extensions", "refinement", "scaling", "smoothing",
                                        "smoothing/assembly", "smoothing/solves", "unscaling", "stripping"}));
    EXPECT_EQ(p->stageTimes()[7].seconds, 0.5);
    for (const StageTime& s : p->stageTimes())
        EXPECT_GE(s.seconds, 0.0) << s.name;
}

TEST_F(Pipeline, AlgorithmIsMadeOnceForTheRefinedMeshWithTheWholeFixedSet)
{
    useType(SubdivisionType::Laplacian2, 4);
    StillCalls calls;
    const IndexedMesh cube = shapes::cube();
    const auto p = runStill(cube, calls);
    EXPECT_EQ(calls.created, 1);
    EXPECT_EQ(calls.applied, 1);
    EXPECT_EQ(calls.count, 4);
    // Refined: 16 faces per input face and 2N + 1 per strip (a strip on each side of the 12 edges).
    EXPECT_EQ(calls.meshFaces, cube.faces.size() * 16 + 24 * 9);
    for (std::size_t v = 0; v < cube.vertices.size(); ++v)
        EXPECT_TRUE(calls.fixed.count(v)) << v;
    // Stops here if there are no extension vertices; the loop below would otherwise pass without
    // checking one.
    ASSERT_FALSE(p->extensions().extensionVertices.empty());
    for (const std::size_t v : p->extensions().extensionVertices)
        EXPECT_TRUE(calls.fixed.count(v)) << v;
    EXPECT_EQ(calls.fixed, p->fixed());
    // Any algorithm but "No smoothing" may read the coarse link and the alternate positions.
    EXPECT_TRUE(calls.linked);
    EXPECT_EQ(calls.alternates, calls.vertices);
}

TEST_F(Pipeline, EveryAlgorithmButNoSmoothingGetsTheCoarseLinkWhateverTheType)
{
    // The type alone does not decide: the still factory gets the link and the alternate positions
    // even when the type says no smoothing.
    for (const SubdivisionType type : {SubdivisionType::NoSmoothing, SubdivisionType::Laplacian3}) {
        useType(type, 3);
        StillCalls calls;
        runStill(shapes::icosahedron(), calls);
        EXPECT_TRUE(calls.linked) << int(type);
        EXPECT_EQ(calls.alternates, calls.vertices) << int(type);
    }
}

// The cube's 12 edges are sharp under the Laplacian options: with nothing moved, every point made on
// them lies on them, the stripped result is the plain refinement, and the volume is the cube's.
void expectStillCubeResult(const IndexedMesh& cube, const IndexedMesh& out, std::size_t n)
{
    // A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_TRUE(isClosedManifold(out)) << describeMeshDefect(checkClosedManifold(out).defect);
    ASSERT_TRUE(allFinite(out));
    EXPECT_EQ(out.faces.size(), cube.faces.size() * n * n);
    EXPECT_EQ(out.vertices.size(), refinedVertexCount(cube, n));
    for (std::size_t v = 0; v < cube.vertices.size(); ++v)
        EXPECT_EQ(out.vertices[v], cube.vertices[v]) << v;
    EXPECT_NEAR(its_signed_volume(out), 8.0f, 1e-4f);
    // The cube's corners are numbered so that the two ends of an edge differ in one bit: bit 0 for
    // the first four pairs, then bit 1, then bit 2. The six other edges of the mesh are face
    // diagonals and are not sharp.
    const std::vector<std::pair<int, int>> edges = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                                    {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& [a, b] : edges) {
        const Vec3f pa = cube.vertices[std::size_t(a)], pb = cube.vertices[std::size_t(b)];
        // Two limits work together: a point within 1e-2 is taken to belong to the edge and must
        // then lie within 1e-5 of it. The other new points should be at least 2 / n away, 0.4 at n
        // = 5, so they are not miscounted.
        std::size_t near = 0;
        for (std::size_t v = cube.vertices.size(); v < out.vertices.size(); ++v)
            if (distanceToSegment(out.vertices[v], pa, pb) < 1e-2) {
                ++near;
                EXPECT_LT(distanceToSegment(out.vertices[v], pa, pb), 1e-5) << a << "-" << b;
            }
        EXPECT_EQ(near, n - 1) << "edge " << a << "-" << b;
    }
    for (const Vec3f& v : out.vertices) {
        // Inside the box from 0 to 2, and with at least one coordinate at 0 or 2: together this
        // puts the point on the cube's surface.
        EXPECT_TRUE((v.array() >= -1e-5f).all() && (v.array() <= 2 + 1e-5f).all());
        EXPECT_LT(std::min((v.array().abs()).minCoeff(), (v.array() - 2).abs().minCoeff()), 1e-5f) << v.transpose();
    }
}

TEST_F(Pipeline, FeatureRoadOnTheCubeGivesTheRefinedCubeBack)
{
    for (const std::int32_t n : {2, 5}) {
        useType(SubdivisionType::Laplacian2, n);
        StillCalls calls;
        const IndexedMesh cube = shapes::cube();
        const auto p = runStill(cube, calls);
        expectStillCubeResult(cube, p->result(), std::size_t(n));
    }
}

TEST_F(Pipeline, KeptExtensionsLeaveTheStripsInPlace)
{
    useType(SubdivisionType::Laplacian2, 4);
    options().keepSurfaceExtensions = true;
    StillCalls calls;
    const IndexedMesh cube = shapes::cube();
    const auto p = runStill(cube, calls);
    const IndexedMesh& out = p->result();
    // 12 * 16 + 24 * 9 = 408 faces, the size of the mesh the smoothing was given: nothing has been
    // taken out.
    EXPECT_EQ(out.faces.size(), cube.faces.size() * 16 + 24 * 9);
    EXPECT_EQ(checkClosedManifold(out).defect, MeshDefect::OpenEdge) << "the strips end in borders";
    EXPECT_TRUE(allFinite(out));
    const std::vector<std::string> names = stageNames(*p);
    EXPECT_EQ(std::count(names.begin(), names.end(), "stripping"), 0);
    // Every vertex of an extension is still there and was fixed.
    for (const std::size_t v : p->extensions().extensionVertices) {
        EXPECT_LT(v, out.vertices.size());
        EXPECT_TRUE(calls.fixed.count(v));
    }
}

// The cylinder's side ring is a VGS: its vertices are scaled down during the smoothing.
TEST_F(Pipeline, VgsScalingIsUndoneUnlessKeptWithTheExtensions)
{
    const IndexedMesh cylinder = vgs_shapes::cylinder(12, 1.0f, 3.0f);
    // Sets the same four options on each call, so the runs do not depend on their order. The mesh
    // is copied because the pipeline is a temporary.
    const auto resultWith = [&](bool keepExtensions, bool keepScaled) {
        useType(SubdivisionType::Laplacian2, 3);
        options().keepSurfaceExtensions = keepExtensions;
        options().keepVgsScaledDown = keepScaled;
        StillCalls calls;
        return IndexedMesh(runStill(cylinder, calls)->result());
    };
    const IndexedMesh plain = resultWith(false, false);
    const IndexedMesh scaledAlone = resultWith(false, true);
    EXPECT_EQ(scaledAlone.faces, plain.faces) << "keepVgsScaledDown alone changes nothing";
    EXPECT_EQ(scaledAlone.vertices, plain.vertices);
    ASSERT_TRUE(isClosedManifold(plain));
    for (std::size_t v = 0; v < cylinder.vertices.size(); ++v)
        EXPECT_LT((plain.vertices[v] - cylinder.vertices[v]).norm(), 1e-5f) << "scaled back up " << v;

    const IndexedMesh kept = resultWith(true, false);
    const IndexedMesh keptScaled = resultWith(true, true);
    ASSERT_EQ(kept.vertices.size(), keptScaled.vertices.size());
    EXPECT_EQ(kept.faces, keptScaled.faces);
    std::size_t moved = 0;
    for (std::size_t v = 0; v < cylinder.vertices.size(); ++v) {
        EXPECT_LT((kept.vertices[v] - cylinder.vertices[v]).norm(), 1e-5f) << "scaled back up " << v;
        const Vec3f& scaled = keptScaled.vertices[v];
        // The scaling acts along the cylinder's axis, z: x and y stay, and each vertex that sits
        // more than 1e-3 lower adds one to `moved`.
        EXPECT_FLOAT_EQ(scaled.x(), cylinder.vertices[v].x());
        EXPECT_FLOAT_EQ(scaled.y(), cylinder.vertices[v].y());
        moved += scaled.z() < cylinder.vertices[v].z() - 1e-3f;
    }
    // The cut along the rims leaves an input index with the side sector at some top-ring vertices only.
    EXPECT_GT(moved, 0u) << "the VGS region stays scaled down along the axis";
}

TEST_F(Pipeline, StageFailureLeavesThePipelineDestroyableWithItsStagesSoFar)
{
    class Failing : public SubdivisonAlgorithmFactory {
    public:
        std::unique_ptr<SubdivisonAlgorithm> create(SubdivisionMesh&, std::int32_t) override
        {
            // Thrown during the smoothing stage, which is why that stage still appears in the list
            // below while stripping does not.
            throw std::runtime_error("no algorithm");
        }
    };
    useType(SubdivisionType::NoSmoothing, 2);
    auto p = std::make_unique<SubdivisionPipeline>(shapes::cube(), std::make_unique<Failing>());
    EXPECT_THROW(p->run(), std::runtime_error);
    const std::vector<std::string> names = stageNames(*p);
    EXPECT_EQ(names, (std::vector<std::string>{"extensions", "refinement", "smoothing"}));
    // Destroyed here so that a fault while tearing down a half-run pipeline falls inside this
    // test.
    p.reset();
}

// The entry point refuses a mesh pinched at a vertex; the stages themselves still run on one safely.
TEST_F(Pipeline, PinchedFeatureVertexRunsToAFiniteResultPinchedWhereTheInputWas)
{
    // Two tetrahedra sharing vertex 0, every edge sharp: the fan of vertex 0 has two parts.
    useType(SubdivisionType::Laplacian2, 3);
    const IndexedMesh input = shapes::bowtie();
    StillCalls calls;
    SubdivisionPipeline p(input, std::make_unique<StillFactory>(calls));
    p.run();
    const IndexedMesh& out = p.result();
    EXPECT_EQ(calls.applied, 1);
    // Two tetrahedra make 8 faces, refined at N = 3 to 8 * 9 = 72; the extensions are gone again.
    EXPECT_EQ(out.faces.size(), input.faces.size() * 9);
    EXPECT_TRUE(allFinite(out));
    // The pinch of the input is expected back at the shared vertex 0: the stages neither close it
    // nor leave an open edge.
    const MeshCheck check = checkClosedManifold(out);
    EXPECT_EQ(check.defect, MeshDefect::PinchedVertex);
    EXPECT_EQ(check.vertex, 0u);
    for (std::size_t v = 0; v < input.vertices.size(); ++v)
        EXPECT_EQ(out.vertices[v], input.vertices[v]) << v;
}

// Every closed mesh of the shared folder through the feature road with nothing moved.
class PipelineOnRealMeshes : public testing::TestWithParam<std::string> {
protected:
    // This class derives from TestWithParam and not from Pipeline, so it saves and restores the
    // options itself.
    void TearDown() override { SubdivisionOptions::instance() = saved; }
    SubdivisionOptions saved = SubdivisionOptions::instance();
};

TEST_P(PipelineOnRealMeshes, FeatureRoadWithNothingMovedStaysClosedAndFinite)
{
    SKIP_WITHOUT_REAL_MESHES();
    MeshModel model;
    if (!importSharedMesh(GetParam(), model))
        return;  // refused as it must be
    // The import may succeed on a mesh that is not closed; such a mesh is reported as skipped, not
    // as passed.
    if (!isClosedManifold(model))
        GTEST_SKIP() << "not closed and edge-manifold; the entry point refuses it";
    SubdivisionOptions& o = SubdivisionOptions::instance();
    o.subdivisionType = std::int32_t(SubdivisionType::Laplacian2);
    o.keepSharpEdges = true;
    o.preventShrinking = true;
    o.edgeSubdivisionCount = 2;
    StillCalls calls;
    SubdivisionPipeline p(model, std::make_unique<StillFactory>(calls));
    p.run();
    const IndexedMesh& out = p.result();
    EXPECT_TRUE(isClosedManifold(out)) << describeMeshDefect(checkClosedManifold(out).defect);
    EXPECT_TRUE(allFinite(out));
    EXPECT_EQ(out.faces.size(), model.faces.size() * 4);
    // The bound grows with the distance from the origin, as rounding in floats does: a vertex 100
    // away may differ by about 0.01.
    for (std::size_t v = 0; v < model.vertices.size(); ++v)
        ASSERT_LT((out.vertices[v] - model.vertices[v]).norm(), 1e-4f * (1 + model.vertices[v].norm())) << v;
    // With nothing moved every refined face stays by its coarse face (N^2 each, in order): points
    // on feature curves and VGS patches leave the flat face only as far as those bend (up to about
    // half the longest edge on the shared meshes).
    for (std::size_t f = 0; f < out.faces.size(); ++f) {
        const Vec3i& coarse = model.faces[f / 4];
        const Vec3f a = model.vertices[std::size_t(coarse[0])], b = model.vertices[std::size_t(coarse[1])],
                    c = model.vertices[std::size_t(coarse[2])];
        const double longest = std::max({(b - a).norm(), (c - b).norm(), (a - c).norm()});
        for (int k = 0; k < 3; ++k)
            ASSERT_LE(distanceToTriangle(out.vertices[std::size_t(out.faces[f][k])], a, b, c), 0.5 * longest + 1e-6)
                << "face " << f;
    }
}

// The same request on the same shape at two scales must give the same shape at those scales.
TEST(PipelineScale, FeatureRoadDoesNotDependOnTheMeshScale)
{
    SKIP_WITHOUT_REAL_MESHES();
    // A plain TEST has no fixture to restore the options, so this is done by hand. The import is
    // checked before any option changes, and the options are put back before the next ASSERT can
    // return.
    const SubdivisionOptions saved = SubdivisionOptions::instance();
    MeshModel model;
    ASSERT_TRUE(import_mesh((realMeshDir() / "horse_quad.obj").string(), model));
    SubdivisionOptions::instance().subdivisionType = std::int32_t(SubdivisionType::Laplacian1);
    SubdivisionOptions::instance().edgeSubdivisionCount = 2;
    const auto runAt = [&](float scale) {
        // Each run scales its own copy, and the result is divided by the same factor, so both are
        // compared in the units of the input.
        IndexedMesh scaled = model;
        for (Vec3f& v : scaled.vertices)
            v *= scale;
        SubdivisionPipeline p(scaled, std::make_unique<SubdivisonAlgorithmFactory>());
        p.run();
        IndexedMesh out = p.result();
        for (Vec3f& v : out.vertices)
            v /= scale;
        return out;
    };
    const IndexedMesh small = runAt(0.1f), large = runAt(10.0f);
    SubdivisionOptions::instance() = saved;
    ASSERT_EQ(small.vertices.size(), large.vertices.size());
    double worst = 0;
    for (std::size_t v = 0; v < small.vertices.size(); ++v)
        worst = std::max(worst, double((small.vertices[v] - large.vertices[v]).norm()));
    EXPECT_LT(worst, 1e-5) << "largest difference, in units of the original mesh";
}

// File names hold dots and dashes, which GoogleTest does not accept in test names, so testNameFrom
// supplies the names. A listed file may still be refused by the import or skipped as not closed.
INSTANTIATE_TEST_SUITE_P(Meshes, PipelineOnRealMeshes,
                         testing::Values("20mm-xyz-cube.stl", "cylinder.stl", "cylinder_quads.obj", "featuretype.STL",
                                         "horse_quad.obj", "icosahedron_binary.stl", "spot.obj",
                                         "thingi10k_101951.stl", "thingi10k_68256.stl", "thingi10k_73340.stl",
                                         "torus.STL", "unit_sphere.STL"),
                         [](const auto& info) { return testNameFrom(info.param); });

}  // namespace
