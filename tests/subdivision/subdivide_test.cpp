/*
 * Drives subdivide from the input check to the result check and examines what it returns: a mesh
 * or an error text, together with the list of stages that ran. The options are process-wide, so a
 * test sets the type and the counts first, calls subdivide on a shape, and reads the stage names
 * to see how far the request got; a refused input stops after "check". The fixtures copy the
 * options at construction and write them back in TearDown. Further tests send results through an
 * OBJ file, or run shared meshes and let checkClosedManifold decide what to expect.
 */
#include "subdivision/subdivide.h"

#include "mesh/mesh_io.h"
#include "mesh/mesh_model.h"
#include "mesh/obj.h"
#include "subdivision/algorithm.h"
#include "subdivision/butterfly.h"
#include "subdivision/mesh_check.h"

#include "support/meshes.h"
#include "support/shared_mesh_import.h"
#include "support/shapes.h"
#include "support/temp_dir.h"
#include "support/test_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace {

class Subdivide : public testing::Test {
protected:
    void TearDown() override { SubdivisionOptions::instance() = saved; }

    static SubdivisionOptions& options() { return SubdivisionOptions::instance(); }
    static void useType(SubdivisionType type, std::int32_t n = 3)
    {
        options().subdivisionType = std::int32_t(type);
        options().edgeSubdivisionCount = n;
    }
    // The names in the order the stages ran. A list of just "check" shows that a request was
    // refused before any work on the mesh.
    static std::vector<std::string> stageNames(const SubdivisionRequestResult& r)
    {
        std::vector<std::string> names;
        for (const StageTime& s : r.stages)
            names.push_back(s.name);
        return names;
    }

    SubdivisionOptions saved = SubdivisionOptions::instance();
};

bool allFinite(const IndexedMesh& m)
{
    return std::all_of(m.vertices.begin(), m.vertices.end(), [](const Vec3f& v) { return v.allFinite(); });
}

// Two tetrahedra sharing the edge 0 - 1: closed, but that edge has four faces.
IndexedMesh tetrahedraOnOneEdge()
{
    IndexedMesh m = shapes::tetrahedron();
    m.vertices.push_back(Vec3f(3, -1, 1));
    m.vertices.push_back(Vec3f(3, 1, -1));
    // Corner i of the first tetrahedron becomes map[i] in the copy: 0 and 1 are shared, 2 and 3
    // turn into the two new vertices 4 and 5. Each tetrahedron has two faces on edge 0 - 1, which
    // makes four.
    const int map[4] = {0, 1, 4, 5};
    for (int i = 0; i < 4; ++i) {
        // Copied, not referenced: push_back may reallocate m.faces while f is still in use. The
        // bound of 4 keeps the loop to the original faces as the list grows.
        const Vec3i f = m.faces[std::size_t(i)];
        m.faces.push_back(Vec3i(map[f[0]], map[f[1]], map[f[2]]));
    }
    return m;
}

IndexedMesh flippedFace(IndexedMesh m, std::size_t f)
{
    // Swapping two corners reverses the winding. Each edge of a closed mesh still has two faces,
    // but along this face's three edges both now run the same way.
    std::swap(m.faces[f][1], m.faces[f][2]);
    return m;
}

IndexedMesh withVertex(IndexedMesh m, std::size_t v, const Vec3f& p)
{
    m.vertices[v] = p;
    return m;
}

TEST_F(Subdivide, RefusesInputTheCoreIsNotBuiltFor)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    IndexedMesh outOfRange = shapes::tetrahedron();
    outOfRange.faces[2][1] = 9;
    IndexedMesh repeated = shapes::tetrahedron();
    repeated.faces[1][2] = repeated.faces[1][0];
    struct Case {
        const char* name;
        IndexedMesh mesh;
        std::string message;
    };
    // The messages are searched for as parts of r.error, which can also name the place of the
    // defect. Index 9 lies beyond a tetrahedron's vertices 0 to 3, and the repeated face has the
    // form (a, b, a).
    const std::vector<Case> cases = {
        {"empty", IndexedMesh{}, "The mesh has no faces to subdivide."},
        {"open", shapes::withoutFace(shapes::cube(), 3), describeMeshDefect(MeshDefect::OpenEdge)},
        {"disc", shapes::disc(), describeMeshDefect(MeshDefect::OpenEdge)},
        {"fin", shapes::finnedTetrahedron(), describeMeshDefect(MeshDefect::OpenEdge)},
        {"four faces on an edge", tetrahedraOnOneEdge(), describeMeshDefect(MeshDefect::NonManifoldEdge)},
        {"flipped", flippedFace(shapes::cube(), 5), describeMeshDefect(MeshDefect::InconsistentOrientation)},
        {"index", outOfRange, describeMeshDefect(MeshDefect::VertexIndexOutOfRange)},
        {"repeated", repeated, describeMeshDefect(MeshDefect::RepeatedCorner)},
        {"nan", withVertex(shapes::cube(), 3, Vec3f(0, nan, 0)), "not a finite number"},
        {"inf", withVertex(shapes::cube(), 6, Vec3f(inf, 0, 0)), "not a finite number"},
    };
    // One type that goes through the pipeline and one that does not, to show that the check stands
    // before both.
    for (const SubdivisionType type : {SubdivisionType::NoSmoothing, SubdivisionType::ModifiedButterfly}) {
        useType(type);
        for (const Case& c : cases) {
            const SubdivisionRequestResult r = subdivide(c.mesh);
            EXPECT_FALSE(r.ok()) << c.name;
            EXPECT_FALSE(r.mesh.has_value()) << c.name;
            EXPECT_NE(r.error.find(c.message), std::string::npos) << c.name << ": " << r.error;
            EXPECT_EQ(stageNames(r), std::vector<std::string>{"check"}) << c.name;
        }
    }
}

TEST_F(Subdivide, DefectMessageNamesTheFirstFaceFound)
{
    useType(SubdivisionType::NoSmoothing);
    const SubdivisionRequestResult r = subdivide(tetrahedraOnOneEdge());
    EXPECT_EQ(r.error, std::string(describeMeshDefect(MeshDefect::NonManifoldEdge)) + " First found at face 0.");
}

TEST_F(Subdivide, RefusesCountsOutsideTheirRanges)
{
    struct Case {
        std::int32_t type, edgeCount, passes;
        const char* message;
    };
    // Each case puts one setting out of range and gives the others values that pass elsewhere,
    // such as 8 for the edge count and 3 for the passes, so the message can only come from that
    // setting.
    for (const Case& c : {Case{0, 1, 3, "edge subdivision count"}, Case{0, 17, 3, "edge subdivision count"},
                          Case{3, 0, 3, "edge subdivision count"}, Case{1, 8, 0, "number of subdivisions"},
                          Case{1, 8, 5, "number of subdivisions"}, Case{5, 8, 3, "Unknown subdivision type 5."},
                          Case{-1, 8, 3, "Unknown subdivision type -1."}}) {
        options().subdivisionType = c.type;
        options().edgeSubdivisionCount = c.edgeCount;
        options().subdivisionCount = c.passes;
        const SubdivisionRequestResult r = subdivide(shapes::cube());
        EXPECT_FALSE(r.ok());
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
    }
}

// Each real-valued option, for every type, whether its road reads it or not.
TEST_F(Subdivide, RefusesRealOptionsThatAreNotFiniteOrBelowTheirRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Field {
        double SubdivisionOptions::*field;
        const char* label;
        bool mayBeZero;
    };
    // Pointers to members let one loop set each of the options; the flag says whether zero is
    // allowed, and picks the wording of the expected message.
    const Field fields[] = {
        {&SubdivisionOptions::edgeDihedralAngleUpper, "Edge dihedral angle upper", true},
        {&SubdivisionOptions::edgeDihedralAngleLower, "Edge dihedral angle lower", true},
        {&SubdivisionOptions::sharpEdgePathConnectionAngle, "Sharp edge path connection angle", true},
        {&SubdivisionOptions::sharpFanAverageTotalAngle, "Sharp fan average total angle", true},
        {&SubdivisionOptions::maxVgsTriangleInteriorAngle, "Max VGS triangle interior angle", true},
        {&SubdivisionOptions::minVgsTotalDihedralAngles, "Min VGS total dihedral angles", true},
        {&SubdivisionOptions::maxVgsBaseVectorDeviation, "Max VGS base vector deviation", true},
        {&SubdivisionOptions::desiredRadiusToHeightRatio, "Desired radius to height ratio", false},
    };
    // The values to refuse and how the message must print them. -1e-300 is the narrow one: it is
    // below zero by almost nothing, and a fixed number of decimals would show it as zero.
    const struct {
        double value;
        const char* shown;
    } bad[] = {{nan, "nan"}, {-nan, "-nan"}, {inf, "inf"}, {-inf, "-inf"}, {-1, "-1"}, {-1e-300, "-1e-300"}};
    for (const Field& f : fields) {
        for (std::int32_t type = 0; type < 5; ++type) {
            // Small counts, because zero is accepted for seven of the eight options and each of
            // those requests runs in full: 7 options by 5 types make 35 complete subdivisions.
            useType(SubdivisionType(type), 2);
            options().subdivisionCount = 1;
            options().keepSharpFans = true;
            for (const auto& b : bad) {
                options().*f.field = b.value;
                const SubdivisionRequestResult r = subdivide(shapes::cube());
                EXPECT_FALSE(r.ok()) << f.label << " = " << b.shown;
                EXPECT_EQ(r.error, std::string(f.label) + " must be a finite number " +
                                       (f.mayBeZero ? "of at least 0" : "greater than 0") + "; it is " + b.shown + ".");
                EXPECT_EQ(stageNames(r), std::vector<std::string>{"check"});
            }
            options().*f.field = 0.0;
            const SubdivisionRequestResult zero = subdivide(shapes::cube());
            EXPECT_EQ(zero.ok(), f.mayBeZero) << f.label << " = 0, type " << type << ": " << zero.error;
            if (!f.mayBeZero) {
                EXPECT_EQ(zero.error, std::string(f.label) + " must be a finite number greater than 0; it is 0.");
            }
            // Puts back just this field, so that the next one is tested with the others valid and
            // the message names the right label.
            options().*f.field = saved.*f.field;
        }
    }
}

TEST_F(Subdivide, NoSmoothingRunsThePipeline)
{
    useType(SubdivisionType::NoSmoothing, 4);
    const IndexedMesh cube = shapes::cube();
    const SubdivisionRequestResult r = subdivide(cube);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(r.error.empty());
    // An edge count of N cuts a triangle into N * N: 12 faces at N = 4 give 192.
    EXPECT_EQ(r.mesh->faces.size(), cube.faces.size() * 16);
    EXPECT_TRUE(isClosedManifold(*r.mesh));
    EXPECT_EQ(stageNames(r), (std::vector<std::string>{"check", "copy", "extensions", "refinement", "smoothing",
                                                       "stripping", "result check"}));
}

TEST_F(Subdivide, ModifiedButterflyRunsItsPasses)
{
    for (const std::int32_t passes : {1, 3}) {
        useType(SubdivisionType::ModifiedButterfly);
        options().subdivisionCount = passes;
        const IndexedMesh ico = shapes::icosahedron();
        const SubdivisionRequestResult r = subdivide(ico);
        ASSERT_TRUE(r.ok()) << r.error;
        // The request must change nothing against the direct call, so faces and positions are
        // compared exactly. The stage list shows that this type skips the copy, the extensions and
        // the refinement.
        const IndexedMesh direct = subdivideModifiedButterfly(ico, passes);
        EXPECT_EQ(r.mesh->faces, direct.faces);
        EXPECT_EQ(r.mesh->vertices, direct.vertices);
        EXPECT_EQ(stageNames(r), (std::vector<std::string>{"check", "butterfly", "result check"}));
    }
}

TEST_F(Subdivide, LaplacianTypesRunThroughThePipelineWithTheirFactory)
{
    for (const SubdivisionType type :
         {SubdivisionType::Laplacian1, SubdivisionType::Laplacian2, SubdivisionType::Laplacian3}) {
        useType(type, 2);
        ASSERT_NE(makeAlgorithmFactory(type), nullptr);
        const SubdivisionRequestResult r = subdivide(shapes::cube());
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.mesh->faces.size(), 12u * 4u);
        EXPECT_TRUE(isClosedManifold(*r.mesh));
        EXPECT_TRUE(allFinite(*r.mesh));
        const std::vector<std::string> names = stageNames(r);
        EXPECT_NE(std::find(names.begin(), names.end(), "smoothing"), names.end());
    }
    // A null factory marks the type that does not use the pipeline; no smoothing has a real
    // factory, as it runs through the same stages as the Laplacian types.
    EXPECT_EQ(makeAlgorithmFactory(SubdivisionType::ModifiedButterfly), nullptr);
    EXPECT_NE(makeAlgorithmFactory(SubdivisionType::NoSmoothing), nullptr);
}

TEST_F(Subdivide, ResultThatOverflowsSinglePrecisionIsRefused)
{
    // Finite input whose edge vectors are not: every method that mixes positions overflows.
    IndexedMesh huge = shapes::cube();
    // Float ends near 3.4e38. Coordinates of 3e38 and -3e38 are finite and pass the input check,
    // but their difference of 6e38 becomes infinite, so the trouble is caught in the last stage.
    for (Vec3f& v : huge.vertices)
        v = (v - Vec3f(1, 1, 1)) * 3e38f;
    for (const SubdivisionType type : {SubdivisionType::NoSmoothing, SubdivisionType::ModifiedButterfly}) {
        useType(type, 3);
        options().subdivisionCount = 1;
        const SubdivisionRequestResult r = subdivide(huge);
        EXPECT_FALSE(r.ok()) << int(type);
        EXPECT_NE(r.error.find("not a finite number"), std::string::npos) << r.error;
        ASSERT_FALSE(r.stages.empty());
        EXPECT_EQ(r.stages.back().name, "result check");
    }
}

// Closed and edge-manifold, but not manifold at a vertex: no type has a sound answer on them (the
// Laplacian stencils and the surface extensions walk one fan per vertex), so every type refuses.
TEST_F(Subdivide, MeshesNotManifoldAtAVertexAreRefusedByEveryType)
{
    // The pillow's vertices follow the cube's eight, so its vertex 0 is reported as vertex 8.
    IndexedMesh cubeAndPillow = shapes::cube();
    shapes::append(cubeAndPillow, shapes::pillow(), Vec3f(5, 0, 0));
    struct Case {
        const char* name;
        IndexedMesh mesh;
        MeshDefect defect;
        std::size_t vertex;
    };
    const std::vector<Case> cases = {
        {"bowtie", shapes::bowtie(), MeshDefect::PinchedVertex, 0},
        {"cones touching at their tips", shapes::touchingCones(), MeshDefect::PinchedVertex, 9},
        {"pillow", shapes::pillow(), MeshDefect::FacesOnSameVertices, 0},
        {"cube and a pillow", cubeAndPillow, MeshDefect::FacesOnSameVertices, 8},
    };
    for (const Case& c : cases)
        for (std::int32_t type = 0; type < 5; ++type) {
            useType(SubdivisionType(type), 3);
            options().subdivisionCount = 2;
            const SubdivisionRequestResult r = subdivide(c.mesh);
            EXPECT_FALSE(r.ok()) << c.name << ", type " << type;
            EXPECT_EQ(r.error, std::string(describeMeshDefect(c.defect)) + " First found at vertex " +
                                   std::to_string(c.vertex) + ".")
                << c.name << ", type " << type;
            // rfind with position 0 matches at the very start only, so this asks that the messages
            // of both defects open with the same words.
            EXPECT_EQ(r.error.rfind("The mesh is not manifold at a vertex", 0), 0u) << r.error;
            EXPECT_EQ(stageNames(r), std::vector<std::string>{"check"}) << c.name;
        }
}

TEST_F(Subdivide, MeshesTheCheckLetsThroughStaySafe)
{
    // A cube with a vertex no face uses: every type answers, and the vertex stays where it was.
    IndexedMesh loose = shapes::cube();
    loose.vertices.push_back(Vec3f(5, 5, 5));
    for (std::int32_t type = 0; type < 5; ++type) {
        useType(SubdivisionType(type), 3);
        options().subdivisionCount = 2;
        const SubdivisionRequestResult r = subdivide(loose);
        ASSERT_TRUE(r.ok()) << type << ": " << r.error;
        EXPECT_TRUE(isClosedManifold(*r.mesh)) << type;
        EXPECT_TRUE(allFinite(*r.mesh)) << type;
        EXPECT_EQ(r.mesh->vertices[0], loose.vertices[0]) << type;
        // Searched by value, since the position is what must survive, not the index in the result.
        EXPECT_NE(std::find(r.mesh->vertices.begin(), r.mesh->vertices.end(), Vec3f(5, 5, 5)), r.mesh->vertices.end())
            << type;
    }
}

// A refined small model keeps every vertex apart through an OBJ file: a print of a few millimetres
// in metres, a mesh near the smallest floats.
class SubdivideAndExport : public Subdivide {
protected:
    // The result of "No smoothing" at N = 8 on the mesh scaled, exported and read again, compared
    // with the result itself.
    void expectExportKeepsEveryVertex(const IndexedMesh& mesh, float scale)
    {
        IndexedMesh scaled = mesh;
        for (Vec3f& v : scaled.vertices)
            v *= scale;
        useType(SubdivisionType::NoSmoothing, 8);
        const SubdivisionRequestResult r = subdivide(scaled);
        ASSERT_TRUE(r.ok()) << r.error;
        TempDir dir;
        ASSERT_TRUE(export_mesh(dir.path("small.obj"), MeshModel(*r.mesh)));
        MeshModel read;
        ASSERT_TRUE(load_obj(dir.path("small.obj"), &read));
        // Arrays are used because a set needs an ordering that Vec3f does not offer; they compare
        // by exact value, so two vertices count as one only when all three coordinates are equal.
        const auto distinct = [](const std::vector<Vec3f>& vertices) {
            std::set<std::array<float, 3>> points;
            for (const Vec3f& v : vertices)
                points.insert({v.x(), v.y(), v.z()});
            return points.size();
        };
        // The three checks build on each other: writing and reading merged nothing, the result had
        // no coinciding vertices to begin with, and each vertex came back with the same value at
        // the same index. The last one needs enough digits in the file, nine significant ones for
        // an arbitrary float.
        EXPECT_EQ(distinct(read.vertices), distinct(r.mesh->vertices)) << scale;
        EXPECT_EQ(distinct(read.vertices), r.mesh->vertices.size()) << scale;
        EXPECT_TRUE(read.vertices == r.mesh->vertices) << scale;
        EXPECT_TRUE(isClosedManifold(read));
    }
};

TEST_F(SubdivideAndExport, SmallShapesKeepEveryVertexApart)
{
    // At 1e-30 a fixed number of decimals would write zeros, and products of two coordinates,
    // around 1e-60, underflow in single precision.
    for (const float scale : {1e-5f, 1e-30f})
        expectExportKeepsEveryVertex(shapes::icosahedron(), scale);
}

TEST_F(SubdivideAndExport, SpotInMetresKeepsEveryVertexApart)
{
    SKIP_WITHOUT_REAL_MESHES();
    MeshModel spot;
    ASSERT_TRUE(importSharedMesh("spot.obj", spot));
    expectExportKeepsEveryVertex(spot, 1e-3f);
}

// Every shared mesh through the entry point: closed ones give a closed, finite result of F N^2
// faces, the others are refused with the reason.
class SubdivideRealMeshes : public testing::TestWithParam<std::string> {
protected:
    void TearDown() override { SubdivisionOptions::instance() = saved; }
    // Repeats the saving done in Subdivide, because this fixture derives from TestWithParam and
    // not from that class.
    SubdivisionOptions saved = SubdivisionOptions::instance();
};

TEST_P(SubdivideRealMeshes, NoSmoothingAtTwoAndEight)
{
    SKIP_WITHOUT_REAL_MESHES();
    MeshModel model;
    // The plain return counts as passed, not as skipped.
    if (!importSharedMesh(GetParam(), model))
        return;  // refused as it must be
    // The verdict on the input decides what is expected for both counts: a defect must come back
    // in the error text, and a mesh without one must give a result.
    const MeshCheck check = checkClosedManifold(model);
    for (const std::int32_t n : {2, 8}) {
        SubdivisionOptions::instance().subdivisionType = std::int32_t(SubdivisionType::NoSmoothing);
        SubdivisionOptions::instance().edgeSubdivisionCount = n;
        const SubdivisionRequestResult r = subdivide(model);
        if (!check.ok()) {
            EXPECT_FALSE(r.ok());
            EXPECT_NE(r.error.find(describeMeshDefect(check.defect)), std::string::npos) << r.error;
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.mesh->faces.size(), model.faces.size() * std::size_t(n * n));
        EXPECT_TRUE(isClosedManifold(*r.mesh));
        EXPECT_TRUE(allFinite(*r.mesh));
        const float volume = its_signed_volume(model);
        // Refining without smoothing should keep the enclosed volume. The margin is a thousandth
        // of it plus 1e-6 for volumes near zero, so 8000 may differ by about 8; the sign counts,
        // so a result turned inside out fails.
        EXPECT_NEAR(its_signed_volume(*r.mesh), volume, 1e-3 * std::abs(volume) + 1e-6);
    }
}

std::vector<std::string> sharedMeshNames()
{
    return {"20mm-xyz-cube.stl", "cylinder.stl", "cylinder_quads.obj", "featuretype.STL", "horse_quad.obj",
            "icosahedron_ascii.stl", "icosahedron_binary.stl", "spot.obj", "stanford-bunny.obj",
            "thingi10k_101951.stl", "thingi10k_50736.stl", "thingi10k_52863.stl", "thingi10k_68256.stl",
            "thingi10k_73340.stl", "thingi10k_741527.stl", "torus.STL", "unit_sphere.STL"};
}

// GoogleTest allows only letters, digits and underscores in these names, which the dots and
// hyphens of the file names would break; hence the conversion.
INSTANTIATE_TEST_SUITE_P(Meshes, SubdivideRealMeshes, testing::ValuesIn(sharedMeshNames()),
                         [](const auto& info) { return testNameFrom(info.param); });

}  // namespace
