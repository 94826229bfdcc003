/*
 * Checks the STL import both as a whole and stage by stage. The import tests build a facet soup in
 * code, write it out as a file, read it back with read_stl_mesh and compare the counts, volume and
 * repair figures with values worked out by hand. The stage tests skip the file and call the
 * connecting, flipping, orienting, checking and vertex-sharing functions on a StlFile directly;
 * those that need neighbour records run stl_connect_exact first or fill the records in by hand.
 * The last tests read real meshes and randomly damaged bytes.
 */
#include "mesh/stl_file.h"

#include "stl_soup.h"
#include "stl_test_files.h"
#include "support/capture.h"
#include "support/meshes.h"
#include "support/shapes.h"
#include "support/test_names.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Binary STL bytes of a soup, each facet with the normal it carries.
std::string binaryOf(const StlFile& file)
{
    // Just normals and corners reach the bytes, and the stored count is derived from their length.
    // A test may therefore push facets onto a soup without updating its stats or neighbour
    // records.
    BinaryStl stl;
    for (const StlFacet& f : file.facets) {
        float corners[9];
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                corners[3 * c + k] = f.vertex[std::size_t(c)][k];
        stl.facet(f.normal.data(), corners);
    }
    return stl.bytes();
}

// Sends the soup through a real file, so reading and repair are tested together. The check is an
// EXPECT because the fatal ASSERT macros need a function that returns void.
MeshModel imported(const StlFile& file, bool repair = true)
{
    TempDir dir;
    MeshModel model;
    EXPECT_TRUE(read_stl_mesh(model, dir.write("m.stl", binaryOf(file)), repair));
    return model;
}

// The cube spans 0 to 2, so the copy spans 5 to 7 in x. The gap of 3 keeps the corners apart: 24
// faces, 16 vertices and a volume of 16.
IndexedMesh twoCubes()
{
    IndexedMesh m = shapes::cube();
    shapes::append(m, shapes::cube(), Vec3f(5, 0, 0));
    return m;
}

TEST(ReadStlMesh, CubeSoupBecomesTheIndexedCube)
{
    // The soup holds 12 * 3 = 36 separate corners, which must merge into 8 vertices.
    const MeshModel model = imported(soupOf(shapes::cube()));
    EXPECT_EQ(model.faces.size(), 12u);
    EXPECT_EQ(model.vertices.size(), 8u);
    EXPECT_EQ(model.stats.facetCount, 12u);
    EXPECT_EQ(model.stats.numberOfParts, 1);
    EXPECT_EQ(model.stats.openEdges, 0);
    EXPECT_NEAR(model.stats.volume, 8.0f, 1e-5f);
    EXPECT_EQ(model.stats.max, (std::array<float, 3>{2, 2, 2}));
    EXPECT_EQ(model.stats.size, (std::array<float, 3>{2, 2, 2}));
    EXPECT_EQ(model.repairs.facetsReversed, 0);
    EXPECT_EQ(model.repairs.backwardsEdges, 0);
    // Every vertex is shared by all the faces round it, so the usual statistics agree.
    const MeshModel recomputed(static_cast<const IndexedMesh&>(model));
    EXPECT_EQ(recomputed.stats.openEdges, 0);
    EXPECT_EQ(recomputed.stats.numberOfParts, 1);
}

TEST(ReadStlMesh, InvertedCubeIsTurnedRightByTheVolume)
{
    // Swapping two corners reverses the winding, and soupOf derives the normals from that winding.
    // Facets, neighbours and normals then all agree with each other, which leaves the sign of the
    // volume to show that the cube is inside out.
    IndexedMesh cube = shapes::cube();
    for (Vec3i& f : cube.faces)
        std::swap(f[1], f[2]);
    const MeshModel model = imported(soupOf(cube));  // stored normals point inward too
    EXPECT_EQ(model.repairs.facetsReversed, 12);
    EXPECT_NEAR(model.stats.volume, 8.0f, 1e-5f);
    EXPECT_NEAR(its_signed_volume(model), 8.0f, 1e-5f);
}

TEST(ReadStlMesh, OneReversedFacetIsFlippedAlone)
{
    IndexedMesh cube = shapes::cube();
    std::swap(cube.faces[7][1], cube.faces[7][2]);
    StlFile soupFile = soupOf(cube);
    // soupOf computed this normal from the swapped corners, so it points inward; negating it makes
    // normal and winding disagree.
    soupFile.facets[7].normal = -soupFile.facets[7].normal;  // its stored normal still points out
    const MeshModel model = imported(soupFile);
    EXPECT_EQ(model.repairs.facetsReversed, 1);
    EXPECT_EQ(model.repairs.backwardsEdges, 0);
    EXPECT_EQ(model.stats.openEdges, 0);
    EXPECT_NEAR(model.stats.volume, 8.0f, 1e-5f);
    EXPECT_EQ(model.vertices.size(), 8u);
}

TEST(ReadStlMesh, TwoCubesAreTwoParts)
{
    // Each cube contributes 2 * 2 * 2 = 8 to the total volume.
    const MeshModel model = imported(soupOf(twoCubes()));
    EXPECT_EQ(model.stats.numberOfParts, 2);
    EXPECT_EQ(model.vertices.size(), 16u);
    EXPECT_NEAR(model.stats.volume, 16.0f, 1e-4f);
}

TEST(ReadStlMesh, OpenSquareHasFourOpenEdges)
{
    StlFile square = soup({{Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0)}, {Vec3f(0, 0, 0), Vec3f(1, 1, 0), Vec3f(0, 1, 0)}});
    square.facets.push_back(square.facets[0]);  // binary files hold at least four facets:
    square.facets.push_back(square.facets[1]);  // the copies make a second square
    // Lifting facets 2 and 3 to z = 5 keeps the copies from lying on the originals. Each square
    // then has one shared diagonal and four open sides, which gives 2 * 4 = 8 open edges.
    for (int i = 2; i < 4; ++i)
        for (Vec3f& c : square.facets[std::size_t(i)].vertex)
            c.z() = 5;
    const MeshModel model = imported(square);
    EXPECT_EQ(model.stats.openEdges, 8);
    EXPECT_EQ(model.stats.numberOfParts, 2);
    EXPECT_EQ(model.vertices.size(), 8u);  // both border fans share their corners
}

TEST(ReadStlMesh, SingleAsciiTriangleLeavesNoFaces)
{
    TempDir dir;
    const float c[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::string path = dir.write("one.stl", "solid one\n" + asciiFacet(c) + "endsolid one\n" + std::string(200, ' '));
    MeshModel model;
    // A stale vertex shows that a successful read replaces the old contents even when nothing is
    // left to put in their place. The lone facet has no neighbour and is counted as removed.
    model.vertices = {Vec3f(1, 1, 1)};
    ASSERT_TRUE(read_stl_mesh(model, path, true));
    EXPECT_TRUE(model.faces.empty());
    EXPECT_TRUE(model.vertices.empty());
    EXPECT_EQ(model.stats.facetCount, 0u);
    EXPECT_EQ(model.stats.volume, 0.0f);
    EXPECT_EQ(model.repairs.facetsRemoved, 1);
}

TEST(ReadStlMesh, AllDegenerateFileGivesAnEmptyMesh)
{
    // The first two corners coincide in each of the four facets, so none has an area. The read
    // still succeeds, with an empty mesh.
    StlFile file = soup({{Vec3f(0, 0, 0), Vec3f(0, 0, 0), Vec3f(0, 1, 0)}, {Vec3f(1, 1, 1), Vec3f(1, 1, 1), Vec3f(1, 1, 1)},
                         {Vec3f(2, 0, 0), Vec3f(2, 0, 0), Vec3f(0, 1, 0)}, {Vec3f(3, 0, 0), Vec3f(3, 0, 0), Vec3f(0, 1, 0)}});
    const MeshModel model = imported(file);
    EXPECT_TRUE(model.faces.empty());
    EXPECT_EQ(model.repairs.degenerateFacets, 4);
    EXPECT_EQ(model.stats.openEdges, 0);
}

TEST(ReadStlMesh, WithoutRepairEveryCornerIsItsOwnVertex)
{
    // With no links between facets, 12 facets give 36 vertices and 36 open edges. Volume -1 and
    // zero parts are what the statistics hold when the repair is off.
    const MeshModel model = imported(soupOf(shapes::cube()), false);
    EXPECT_EQ(model.faces.size(), 12u);
    EXPECT_EQ(model.vertices.size(), 36u);
    EXPECT_EQ(model.stats.volume, -1.0f);
    EXPECT_EQ(model.stats.numberOfParts, 0);
    EXPECT_EQ(model.stats.openEdges, 36);
    EXPECT_EQ(model.repairs.facetsReversed, 0);
}

TEST(ReadStlMesh, NearlyMatchingCopiesAreJoined)
{
    StlFile file = soupOf(shapes::icosahedron());
    // Moving one corner by about 2.2e-5 spoils the exact match of the two edges that meet there.
    // They have to be joined by nearness, and the moved corner must merge with its copies for the
    // count to come back to 12.
    file.facets[4].vertex[1] += Vec3f(2e-5f, -1e-5f, 0);
    const MeshModel model = imported(file);
    EXPECT_EQ(model.stats.openEdges, 0);
    EXPECT_EQ(model.vertices.size(), 12u);
    EXPECT_GT(model.repairs.edgesFixed, 0);
    EXPECT_GT(model.stats.volume, 0.0f);
}

TEST(ReadStlMesh, FailureLeavesTheTargetAsItWas)
{
    TempDir dir;
    MeshModel model(shapes::tetrahedron());
    // The copy is taken before two kinds of failure: a path where no file was written, and a file
    // of 8 bytes.
    const MeshModel before = model;
    EXPECT_FALSE(read_stl_mesh(model, dir.path("absent.stl"), true));
    EXPECT_FALSE(read_stl_mesh(model, dir.write("short.stl", "solid x\n"), true));
    EXPECT_EQ(model.faces, before.faces);
    EXPECT_EQ(model.vertices, before.vertices);
    EXPECT_EQ(model.stats.volume, before.stats.volume);
}

TEST(StlBuildSharedVertices, BorderFanIsWalkedBothWays)
{
    // Five triangles of a hexagon round the origin, the gap between the first and the last rim
    // point; facet 0 sits in the middle of the fan.
    std::vector<Vec3f> rim;
    for (int k = 0; k < 6; ++k)
        rim.push_back(Vec3f(std::cos(float(k)), std::sin(float(k)), 0));
    const Vec3f centre(0, 0, 0);
    // Facet 0 spans rim points 2 and 3, with facet 3 on one side of it and facet 4 on the other. A
    // walk round the centre that stopped at the gap without going back to try the other side would
    // give the centre a second index.
    const int order[5] = {2, 0, 4, 1, 3};
    std::vector<Triangle> fan;
    for (int k : order)
        fan.push_back({centre, rim[std::size_t(k)], rim[std::size_t(k + 1)]});
    StlFile file = soup(fan);
    stl_connect_exact(file);
    MeshModel model;
    stl_build_shared_vertices(file, model);
    // Six rim points and the centre. The centre is the first corner of facet 0, so it gets index
    // 0.
    EXPECT_EQ(model.vertices.size(), 7u);
    for (const Vec3i& f : model.faces)
        EXPECT_EQ(f[0], 0);
}

TEST(StlBuildSharedVertices, EveryIndexIsInRange)
{
    StlFile file = soupOf(twoCubes());
    // Reverses the winding of one facet, so its edges run the same way as those of its neighbours
    // and the walk round a vertex has to cross backwards links.
    std::swap(file.facets[3].vertex[0], file.facets[3].vertex[2]);
    stl_connect_exact(file);
    MeshModel model;
    stl_build_shared_vertices(file, model);
    for (const Vec3i& f : model.faces)
        for (int c = 0; c < 3; ++c) {
            EXPECT_GE(f[c], 0);
            EXPECT_LT(std::size_t(f[c]), model.vertices.size());
        }
}

TEST(StlFlipFacet, TwiceRestoresEverything)
{
    IndexedMesh cube = shapes::cube();
    // Facet 2 starts out backwards, so the flips cover links marked as backwards as well as
    // ordinary ones.
    std::swap(cube.faces[2][0], cube.faces[2][1]);
    StlFile file = soupOf(cube);
    stl_connect_exact(file);
    const StlFile before = file;
    // The links must be consistent after a single flip too, not just once the second has undone
    // it. The counter goes up on both, hence 3 * 2 = 6.
    for (std::int32_t f : {0, 2, 5}) {
        stl_flip_facet(file, f);
        EXPECT_TRUE(linksPointBack(file));
        stl_flip_facet(file, f);
    }
    EXPECT_EQ(file.stats.facetsReversed, 6);
    for (std::size_t f = 0; f < file.facets.size(); ++f) {
        EXPECT_EQ(file.facets[f].vertex, before.facets[f].vertex);
        EXPECT_EQ(file.neighbors[f].neighbor, before.neighbors[f].neighbor);
        EXPECT_EQ(file.neighbors[f].oppositeCorner, before.neighbors[f].oppositeCorner);
    }
}

TEST(StlOrientNormals, ContradictionUndoesEveryFlip)
{
    // A Moebius-like pair: two facets that share two edges, once the same way and once the
    // other, cannot both agree with each other.
    StlFile file = soup({{Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 1)}});
    // Mark 5 ties edge 0 to edge 0 as running the same way, which asks for one facet to be
    // flipped. Mark 0 ties edge 1 to edge 1 as already opposed, which asks for no flip.
    file.neighbors[0].neighbor = {1, 1, -1};
    file.neighbors[0].oppositeCorner = {5, 0, -1};
    file.neighbors[1].neighbor = {0, 0, -1};
    file.neighbors[1].oppositeCorner = {5, 0, -1};
    const StlFile before = file;
    stl_orient_normals(file);
    EXPECT_EQ(file.stats.numberOfParts, 0);
    EXPECT_EQ(file.facets[0].vertex, before.facets[0].vertex);
    EXPECT_EQ(file.facets[1].vertex, before.facets[1].vertex);
}

TEST(StlCheckNormal, TellsABackwardsNormal)
{
    // The corners wind counter-clockwise seen from +z, so the computed normal is (0, 0, 1). Each
    // case sets the stored normal afresh, because the check can overwrite it.
    StlFile file = soup({{Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}});
    file.facets[0].normal = Vec3f(0, 0, -3);
    EXPECT_TRUE(stl_check_normal(file, 0));
    file.facets[0].normal = Vec3f(0, 0, 3);
    EXPECT_FALSE(stl_check_normal(file, 0));
    file.facets[0].normal = Vec3f(std::nanf(""), 0, 1);
    EXPECT_FALSE(stl_check_normal(file, 0));
    file.facets[0].normal = Vec3f(0, 0, 1.0005f);
    EXPECT_FALSE(stl_check_normal(file, 0));
    EXPECT_EQ(file.facets[0].normal, Vec3f(0, 0, 1));  // within tolerance: the computed one is kept
}

TEST(StlGeometry, AreaAndNormalization)
{
    StlFacet facet;
    // The legs at the first corner are 2 and 3 long and at right angles, so the area is 2 * 3 / 2
    // = 3.
    facet.vertex = {Vec3f(1, 1, 1), Vec3f(3, 1, 1), Vec3f(1, 4, 1)};
    EXPECT_FLOAT_EQ(stl_facet_area(facet), 3.0f);
    // A length of 1e-13 counts as zero, so the result is the zero vector and not a unit vector
    // along x.
    Vec3f tiny(1e-13f, 0, 0);
    normalize_or_zero(tiny);
    EXPECT_EQ(tiny, Vec3f::Zero());
    Vec3f v(3, 0, 4);
    normalize_or_zero(v);
    EXPECT_FLOAT_EQ(v.x(), 0.6f);
    EXPECT_FLOAT_EQ(v.z(), 0.8f);
}

TEST(StlCheckNeighbors, MismatchIsLoggedAndBothFacetsDumped)
{
    StlFile file = soup({{Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {Vec3f(1, 0, 0), Vec3f(0, 0, 0), Vec3f(0, -1, 0)}});
    stl_connect_exact(file);
    file.facets[1].vertex[1] = Vec3f(0, 0, 0.5f);  // moved after linking
    // The mark goes from 2 to 5. The log prints the mark plus one, so facet 0 reports edge 6,
    // while the untouched mark 2 of facet 1 is reported as edge 3. One mark above 2 makes one
    // backwards edge.
    file.neighbors[0].oppositeCorner[0] += 3;      // and marked backwards
    LogCapture log;
    StdoutCapture out;
    stl_check_neighbors(file);
    const std::string text = out.text();
    EXPECT_EQ(file.stats.backwardsEdges, 1);
    EXPECT_NE(log.text().find("info: edge 0 of facet 0 doesn't match edge 6 of facet 1"), std::string::npos);
    EXPECT_NE(log.text().find("info: edge 0 of facet 1 doesn't match edge 3 of facet 0"), std::string::npos);
    EXPECT_NE(text.find("facet (0)/ first facet\n"
                        "  vertex 0/0  0.00000000E+00  0.00000000E+00  0.00000000E+00\n"
                        "  vertex 1/0  1.00000000E+00  0.00000000E+00  0.00000000E+00\n"),
              std::string::npos);
    EXPECT_NE(text.find("facet (1)/ second facet\n  vertex 0/1  1.00000000E+00"), std::string::npos);
}

struct RealCase {
    const char* file;
    std::uint32_t faces;
    int parts;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RealCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const RealCase& c, std::ostream* os) { *os << c.file; }

class StlRealImport : public testing::TestWithParam<RealCase> {};

// Every STL of the shared folder is closed after the repair (the four with small holes close with
// the nearby pass) and comes out outward with a positive volume.
TEST_P(StlRealImport, ClosesWithPositiveVolume)
{
    SKIP_WITHOUT_REAL_MESHES();
    MeshModel model;
    ASSERT_TRUE(read_stl_mesh(model, (realMeshDir() / GetParam().file).string(), true));
    EXPECT_EQ(model.faces.size(), GetParam().faces);
    EXPECT_EQ(model.stats.openEdges, 0);
    EXPECT_EQ(model.stats.numberOfParts, GetParam().parts);
    EXPECT_GT(model.stats.volume, 0.0f);
    // The cast passes just the vertices and faces, so the statistics are computed anew. Without it
    // the copy constructor would run and the stats would be compared with themselves.
    const MeshModel recomputed(static_cast<const IndexedMesh&>(model));
    EXPECT_EQ(recomputed.stats.openEdges, 0);
    EXPECT_NEAR(recomputed.stats.volume, model.stats.volume, 1e-3f * model.stats.volume);
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, StlRealImport,
    testing::Values(RealCase{"20mm-xyz-cube.stl", 260, 1}, RealCase{"cylinder.stl", 416, 1},
                    RealCase{"featuretype.STL", 3476, 1}, RealCase{"icosahedron_ascii.stl", 20, 1},
                    RealCase{"icosahedron_binary.stl", 20, 1}, RealCase{"thingi10k_101951.stl", 168, 2},
                    RealCase{"thingi10k_50736.stl", 420, 1}, RealCase{"thingi10k_52863.stl", 420, 1},
                    RealCase{"thingi10k_68256.stl", 80, 2}, RealCase{"thingi10k_73340.stl", 168, 1},
                    RealCase{"thingi10k_741527.stl", 44, 1}, RealCase{"torus.STL", 8700, 1},
                    RealCase{"unit_sphere.STL", 1280, 1}),
    [](const testing::TestParamInfo<RealCase>& info) { return testNameFrom(info.param.file); });

}  // namespace

namespace {

// Damaged copies of good files: every import ends, and a mesh it gives is whole and finite.
TEST(ReadStlMesh, DamagedFilesFailOrGiveSoundMeshes)
{
    StlFile cubes = soupOf(twoCubes());
    const std::string binary = binaryOf(cubes);
    std::string ascii = "solid cubes\n";
    for (const StlFacet& f : cubes.facets) {
        float c[9];
        for (int k = 0; k < 9; ++k)
            c[k] = f.vertex[std::size_t(k / 3)][k % 3];
        ascii += asciiFacet(c);
    }
    ascii += "endsolid cubes\n";

    TempDir dir;
    // A fixed start lets a failing round be repeated. It must not be zero, since shifts and
    // exclusive-ors would keep a zero state at zero.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int round = 0; round < 300; ++round) {
        std::string bytes = round % 2 ? binary : ascii;
        const int damage = 1 + int(next() % 12);
        for (int d = 0; d < damage; ++d) {
            const std::size_t at = std::size_t(next() % bytes.size());
            // Overwrites a byte, erases up to 39, inserts up to 7 copies of one byte, or cuts the
            // rest off.
            switch (next() % 4) {
            case 0: bytes[at] = char(next()); break;
            case 1: bytes.erase(at, std::size_t(next() % 40)); break;
            case 2: bytes.insert(at, std::string(std::size_t(next() % 8), char(next()))); break;
            default: bytes.resize(at); break;
            }
            // Erasing or cutting at position 0 can leave nothing, and the next remainder by
            // bytes.size() would then divide by zero.
            if (bytes.empty())
                bytes = "x";
        }
        SCOPED_TRACE(round);
        MeshModel model;
        // A refused file is a valid outcome; the checks below apply to meshes that were accepted.
        if (!read_stl_mesh(model, dir.write("damaged.stl", bytes), true))
            continue;
        for (const Vec3i& f : model.faces)
            for (int c = 0; c < 3; ++c)
                ASSERT_TRUE(f[c] >= 0 && std::size_t(f[c]) < model.vertices.size());
        for (const Vec3f& v : model.vertices)
            ASSERT_TRUE(v.allFinite());
        ASSERT_EQ(model.stats.facetCount, model.faces.size());
    }
}

}  // namespace
