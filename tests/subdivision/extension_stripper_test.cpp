#include "subdivision/edge_subdivider.h"
#include "subdivision/extension_stripper.h"
#include "subdivision/subdivision_mesh.h"

#include "support/shapes.h"

#include <gtest/gtest.h>

namespace {

// n vertices at (i, 0, 0), i their index, and the given faces.
SubdivisionMesh numberedMesh(std::size_t n, std::vector<Vec3i> faces)
{
    IndexedMesh m;
    for (std::size_t i = 0; i < n; ++i)
        m.vertices.push_back(Vec3f(float(i), 0, 0));
    m.faces = std::move(faces);
    return SubdivisionMesh(std::move(m));
}

TEST(ExtensionStripper, EmptyStateReturnsTheMeshUnchanged)
{
    const IndexedMesh cube = shapes::cube();
    const SubdivisionMesh mesh{IndexedMesh(cube)};
    const IndexedMesh out = ExtensionStripper(mesh).stripExtensions(ExtensionState{});
    EXPECT_EQ(out.faces, cube.faces);
    EXPECT_EQ(out.vertices, cube.vertices);
}

TEST(ExtensionStripper, CoincidingFeaturePointsBecomeOneVertex)
{
    // Vertices 0 .. 44; faces use 5 and 40, which the two sides of a feature edge made for one spot.
    const SubdivisionMesh mesh = numberedMesh(45, {Vec3i(0, 5, 1), Vec3i(40, 2, 3), Vec3i(4, 40, 6)});
    ExtensionState state;
    state.mergeTargets = {{5, 5}, {40, 5}};
    const IndexedMesh out = ExtensionStripper(mesh).stripExtensions(state);
    ASSERT_EQ(out.vertices.size(), 44u);
    EXPECT_EQ(out.vertices[5], Vec3f(5, 0, 0));
    // The group sits at vertex 5; the vertices after 40 close up by one.
    EXPECT_EQ(out.vertices[40], Vec3f(41, 0, 0));
    ASSERT_EQ(out.faces.size(), 3u);
    EXPECT_EQ(out.faces[0], Vec3i(0, 5, 1));
    EXPECT_EQ(out.faces[1], Vec3i(5, 2, 3));
    EXPECT_EQ(out.faces[2], Vec3i(4, 5, 6));
}

TEST(ExtensionStripper, StripBaseCopyMergesIntoItsSourceVertex)
{
    // Vertex 20 is a split copy of 12: it starts the strip base edge 20 -> 21, which stands for the
    // feature edge (7, 12) of the input with b = 12 as its origin.
    const SubdivisionMesh mesh = numberedMesh(22, {Vec3i(12, 3, 4), Vec3i(20, 5, 6), Vec3i(21, 20, 0)});
    ExtensionState state;
    state.stripEdgeOrigins[20][21] = StripEdgeOrigin{7, 12, false};
    const IndexedMesh out = ExtensionStripper(mesh).stripExtensions(state);
    ASSERT_EQ(out.vertices.size(), 21u);
    EXPECT_EQ(out.vertices[12], Vec3f(12, 0, 0));
    EXPECT_EQ(out.vertices[20], Vec3f(21, 0, 0));
    ASSERT_EQ(out.faces.size(), 3u);
    EXPECT_EQ(out.faces[1], Vec3i(12, 5, 6));
    EXPECT_EQ(out.faces[2], Vec3i(20, 12, 0));

    // With aIsOrigin the copy is of a instead.
    state.stripEdgeOrigins[20][21] = StripEdgeOrigin{7, 12, true};
    EXPECT_EQ(ExtensionStripper(mesh).stripExtensions(state).faces[1], Vec3i(7, 5, 6));
}

TEST(ExtensionStripper, MergeTargetWinsOverStripOrigin)
{
    const SubdivisionMesh mesh = numberedMesh(10, {Vec3i(9, 1, 2)});
    ExtensionState state;
    state.mergeTargets = {{9, 3}};
    state.stripEdgeOrigins[9][1] = StripEdgeOrigin{4, 5, true};
    const IndexedMesh out = ExtensionStripper(mesh).stripExtensions(state);
    EXPECT_EQ(out.faces.at(0), Vec3i(3, 1, 2));
}

TEST(ExtensionStripper, ExtensionVerticesAndTheirFacesAreDropped)
{
    // Faces 1 and 3 each use one extension vertex; the others keep their order.
    const SubdivisionMesh mesh =
        numberedMesh(8, {Vec3i(0, 1, 2), Vec3i(2, 1, 6), Vec3i(3, 4, 5), Vec3i(7, 4, 3), Vec3i(1, 3, 5)});
    ExtensionState state;
    state.extensionVertices = {6, 7};
    const IndexedMesh out = ExtensionStripper(mesh).stripExtensions(state);
    ASSERT_EQ(out.vertices.size(), 6u);
    ASSERT_EQ(out.faces.size(), 3u);
    EXPECT_EQ(out.faces[0], Vec3i(0, 1, 2));
    EXPECT_EQ(out.faces[1], Vec3i(3, 4, 5));
    EXPECT_EQ(out.faces[2], Vec3i(1, 3, 5));
}

TEST(ExtensionStripper, FaceWhoseCornersMergeIsKept)
{
    const SubdivisionMesh mesh = numberedMesh(4, {Vec3i(0, 1, 2), Vec3i(0, 2, 3)});
    ExtensionState state;
    state.mergeTargets = {{3, 2}};
    const IndexedMesh out = ExtensionStripper(mesh).stripExtensions(state);
    ASSERT_EQ(out.faces.size(), 2u);
    EXPECT_EQ(out.faces[1], Vec3i(0, 2, 2));
}

TEST(ExtensionStripper, TargetsOutsideTheMeshDropTheVertexInsteadOfReadingPastTheTable)
{
    const SubdivisionMesh mesh = numberedMesh(4, {Vec3i(0, 1, 2), Vec3i(0, 2, 3)});
    ExtensionState state;
    state.mergeTargets = {{3, 1000}};
    const IndexedMesh out = ExtensionStripper(mesh).stripExtensions(state);
    EXPECT_EQ(out.vertices.size(), 3u);
    ASSERT_EQ(out.faces.size(), 1u);
    EXPECT_EQ(out.faces[0], Vec3i(0, 1, 2));
}

}  // namespace
