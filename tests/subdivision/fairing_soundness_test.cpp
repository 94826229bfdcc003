// Whole fairing requests on small meshes made for each way the fairing used to break: a zero-area
// face, needle triangles, an obtuse pair with a negative weight, and a creased part on which the
// order-3 fairing runs wild.

#include "mesh/mesh_model.h"
#include "subdivision/fairing_excess.h"
#include "subdivision/mesh_check.h"
#include "subdivision/options.h"
#include "subdivision/subdivide.h"
#include "support/fairing_checks.h"
#include "support/options_guard.h"
#include "support/shapes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr SubdivisionType laplacianTypes[] = {SubdivisionType::Laplacian1, SubdivisionType::Laplacian2,
                                              SubdivisionType::Laplacian3};

std::string describe(SubdivisionType type, int n) { return std::string(subdivisionTypeName(type)) + ", N = " + std::to_string(n); }

SubdivisionRequestResult request(const IndexedMesh& input, SubdivisionType type, int n)
{
    SubdivisionOptions& o = SubdivisionOptions::instance();
    o.subdivisionType = std::int32_t(type);
    o.edgeSubdivisionCount = n;
    return subdivide(input);
}

// The icosahedron with its face (0, 11, 5) split at a vertex m on the edge 0 - 11, `along` of the way
// from 0, pushed out from the centre by `lift` of its distance: faces (0, m, 5), (m, 11, 5) and the
// sliver (0, 11, m), which has no area when lift is 0.
IndexedMesh icosahedronWithSliver(float along, float lift)
{
    IndexedMesh m = shapes::icosahedron();
    const Vec3f a = m.vertices[0], b = m.vertices[11];
    m.vertices.push_back((a + along * (b - a)) * (1.0f + lift));
    const int s = int(m.vertices.size()) - 1;
    EXPECT_EQ(m.faces[0], Vec3i(0, 11, 5)) << "the icosahedron's first face";
    m.faces[0] = Vec3i(0, s, 5);
    m.faces.push_back(Vec3i(s, 11, 5));
    m.faces.push_back(Vec3i(0, 11, s));
    return m;
}

// A flat box, 4 x 4 x 0.4: twelve clean triangles, and creases all round.
IndexedMesh slab()
{
    IndexedMesh m = shapes::cube(1.0f);
    for (Vec3f& p : m.vertices)
        p = p.cwiseProduct(Vec3f(4.0f, 4.0f, 0.4f));
    return m;
}

// The sliver's angle of 180 degrees gave its long edge a cotangent of -70.7: "Laplacian 1" threw the
// refined points 3.7 times the size of the part outside it, and the orders 2 and 3 met its NaN area
// ("the matrix has an entry that is not a finite number").
TEST(FairingSoundness, AZeroAreaFaceFairsSoundly)
{
    OptionsGuard guard;
    const IndexedMesh input = icosahedronWithSliver(0.5f, 0.0f);
    for (const SubdivisionType type : laplacianTypes)
        for (const int n : {2, 8})
            expectSound(request(input, type, n), input, type, describe(type, n));
}

// A vertex 1/1000 of the way along an edge, lifted by a millionth: needles and a sliver with
// areas down to 1e-9 of the edge's square. The default request used to refuse it with a NaN
// matrix entry at N = 8.
TEST(FairingSoundness, NeedleTrianglesFairSoundly)
{
    OptionsGuard guard;
    const IndexedMesh input = icosahedronWithSliver(0.001f, 1e-6f);
    for (const SubdivisionType type : laplacianTypes)
        for (const int n : {2, 8})
            expectSound(request(input, type, n), input, type, describe(type, n));
}

// With no negative weight every free point of "Laplacian 1" is an average of its neighbours, so the
// membrane stays inside the box of the points it is fixed to.
TEST(FairingSoundness, TheMembraneStaysInsideItsFixedPoints)
{
    OptionsGuard guard;
    const IndexedMesh input = icosahedronWithSliver(0.5f, 0.0f);
    for (const int n : {2, 3, 8}) {
        const SubdivisionRequestResult r = request(input, SubdivisionType::Laplacian1, n);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_LE(measureFairingExcess(input, *r.mesh, nullptr).overshoot, 1e-6) << "N = " << n;
    }
}

// On a creased part the order-3 fairing, which keeps no creases, bulges the flat sides into a
// cushion and past the part: refused with a message, while orders 1 and 2 keep the box.
TEST(FairingSoundness, OrderThreeRunningWildOnACreasedPartIsRefused)
{
    OptionsGuard guard;
    const IndexedMesh input = slab();
    const IndexedMesh before = input;
    const SubdivisionRequestResult r = request(input, SubdivisionType::Laplacian3, 8);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.mesh.has_value());
    EXPECT_EQ(r.error.rfind("\"Laplacian 3\" ran wild on this mesh: ", 0), 0u) << r.error;
    EXPECT_NE(r.error.find("try \"Laplacian 2\" or \"No smoothing\"."), std::string::npos) << r.error;
    EXPECT_EQ(input.vertices, before.vertices);
    for (const SubdivisionType type : {SubdivisionType::Laplacian1, SubdivisionType::Laplacian2})
        for (const int n : {2, 8})
            expectSound(request(input, type, n), input, type, describe(type, n));
}

// Kept surface extensions lie outside the part by design; they do not count against the result.
TEST(FairingSoundness, KeptExtensionsAreNotARunaway)
{
    OptionsGuard guard;
    SubdivisionOptions::instance().keepSurfaceExtensions = true;
    const IndexedMesh input = shapes::cube(2.0f);
    for (const SubdivisionType type : {SubdivisionType::Laplacian1, SubdivisionType::Laplacian2})
        for (const int n : {2, 8}) {
            const SubdivisionRequestResult r = request(input, type, n);
            EXPECT_TRUE(r.ok()) << describe(type, n) << ": " << r.error;
        }
}

}  // namespace
