/*
 * Writes small meshes as ASCII STL into a temporary folder and checks the result, either as raw
 * text or by loading it again with stl_load. The cases cover the exact layout, corner precision,
 * normals that are hard to compute, and failures. A failure has to show as a false return; where
 * the file cannot be opened or written, the logged message is checked too.
 */
#include "mesh/stl_file.h"

#include "support/capture.h"
#include "stl_test_files.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>

namespace {

// Counter-clockwise in the plane z = 0, so the normal is +z. With three vertices, 3 is the first
// index out of range.
MeshModel oneTriangle()
{
    MeshModel model;
    model.vertices = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)};
    model.faces = {Vec3i(0, 1, 2)};
    return model;
}

TEST(StlWrite, WritesTheAsciiLayoutByteForByte)
{
    TempDir dir;
    const std::string path = dir.path("one.stl");
    ASSERT_TRUE(write_mesh_stl_ascii(oneTriangle(), path));
    // The solid name is empty, so the two spaces before it end the line. The sign of the zero in
    // the normal's y is part of the compared text: reordering the cross product could flip it and
    // fail here.
    EXPECT_EQ(TempDir::read(path),
              "solid  \n"
              "  facet normal  0.00000000E+00 -0.00000000E+00  1.00000000E+00\n"
              "    outer loop\n"
              "      vertex  0.00000000E+00  0.00000000E+00  0.00000000E+00\n"
              "      vertex  1.00000000E+00  0.00000000E+00  0.00000000E+00\n"
              "      vertex  0.00000000E+00  1.00000000E+00  0.00000000E+00\n"
              "    endloop\n"
              "  endfacet\n"
              "endsolid  \n");
}

TEST(StlWrite, ZeroAreaFaceKeepsTheZeroCrossProduct)
{
    TempDir dir;
    MeshModel model;
    // The edges (1, 1, 1) and (2, 2, 2) are parallel, so the cross product is zero and dividing by
    // its length would give NaN.
    model.vertices = {Vec3f(1, 1, 1), Vec3f(2, 2, 2), Vec3f(3, 3, 3)};
    model.faces = {Vec3i(0, 1, 2)};
    const std::string path = dir.path("flat.stl");
    ASSERT_TRUE(its_write_stl_ascii(path, "flat", model.faces, model.vertices));
    const std::string text = TempDir::read(path);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("solid  flat\n", 0), 0u);
    EXPECT_NE(text.find("  facet normal  0.00000000E+00  0.00000000E+00  0.00000000E+00\n"), std::string::npos);
    EXPECT_NE(text.find("endsolid  flat\n"), std::string::npos);
}

// "% .8E" gives nine significant digits, which tell every float apart, and the reader rounds the
// text to float once: every corner reads back exactly, at any scale.
TEST(StlWrite, CornersReadBackExactlyAtAnyScale)
{
    TempDir dir;
    const float twiceRoundedInObj = std::bit_cast<float>(std::uint32_t(0x15ae43fd));
    std::mt19937 rng(5);
    for (const float scale : {1.0f, 1e-3f, 1e-30f, 1e-40f, 1e30f}) {
        MeshModel model;
        std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
        for (int i = 0; i < 3000; ++i)
            model.vertices.push_back(Vec3f(coordinate(rng), coordinate(rng), coordinate(rng)) * scale);
        model.vertices.push_back(Vec3f(twiceRoundedInObj, -twiceRoundedInObj, 0.1234567f));
        for (int i = 0; i + 2 < int(model.vertices.size()); i += 3)
            model.faces.push_back(Vec3i(i, i + 1, i + 2));
        // The loop ends with face (2997, 2998, 2999). STL stores the corners of faces and no
        // vertex list, so without this face vertex 3000 would not reach the file.
        model.faces.push_back(Vec3i(int(model.vertices.size()) - 1, 0, 1));
        const std::string path = dir.path("scaled.stl");
        ASSERT_TRUE(write_mesh_stl_ascii(model, path));
        StlFile file;
        ASSERT_TRUE(stl_load(file, path));
        ASSERT_EQ(file.facets.size(), model.faces.size());
        // Comparing bits rather than values also tells -0 from 0.
        for (std::size_t f = 0; f < model.faces.size(); ++f)
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(file.facets[f].vertex[std::size_t(c)][k]),
                              std::bit_cast<std::uint32_t>(model.vertices[std::size_t(model.faces[f][c])][k]))
                        << "scale " << scale << ", facet " << f;
    }
}

TEST(StlWrite, UnopenablePathFailsWithTheMessage)
{
    TempDir dir;
    LogCapture log;
    const std::string path = dir.path("missing/folder/out.stl");
    EXPECT_FALSE(write_mesh_stl_ascii(oneTriangle(), path));
    EXPECT_NE(log.text().find("error: its_write_stl_ascii: Couldn't open " + path + " for writing"), std::string::npos);
}

TEST(StlWrite, FailedWritesAnswerFalse)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    LogCapture log;
    // The device opens but refuses data. One triangle's text can sit in a buffer until it is
    // flushed, so the result of the flush matters as well.
    EXPECT_FALSE(write_mesh_stl_ascii(oneTriangle(), "/dev/full"));
    EXPECT_NE(log.text().find("error: its_write_stl_ascii: Couldn't write /dev/full"), std::string::npos);
}

// Each corner is finite, but their differences overflow single precision: the normal is still
// a finite unit vector, and no "inf" or "nan" reaches the file.
TEST(StlWrite, FarApartCornersGiveAFiniteNormal)
{
    TempDir dir;
    MeshModel model;
    // 3e38 - (-3e38) = 6e38, beyond the largest float of about 3.4e38.
    model.vertices = {Vec3f(3e38f, 0, 0), Vec3f(-3e38f, 0, 0), Vec3f(0, 3e38f, 0), Vec3f(3e38f, 3e38f, 0)};
    model.faces = {Vec3i(0, 1, 2), Vec3i(0, 3, 2), Vec3i(0, 1, 2), Vec3i(0, 1, 2)};
    const std::string path = dir.path("far.stl");
    ASSERT_TRUE(write_mesh_stl_ascii(model, path));
    const std::string text = TempDir::read(path);
    EXPECT_EQ(text.find("INF"), std::string::npos) << text;
    EXPECT_EQ(text.find("NAN"), std::string::npos) << text;
    StlFile file;
    ASSERT_TRUE(stl_load(file, path));
    // From corner 0 the edges are (-6e38, 0, 0) and (-3e38, 3e38, 0), whose cross product points
    // to -z. Face 1 turns the other way.
    EXPECT_EQ(file.facets[0].normal, Vec3f(0, 0, -1));
    EXPECT_EQ(file.facets[1].normal, Vec3f(0, 0, 1));
}

TEST(StlWrite, FaceOutsideTheVerticesFailsWithoutWriting)
{
    TempDir dir;
    MeshModel model = oneTriangle();
    model.faces.push_back(Vec3i(0, 1, 3));
    const std::string path = dir.path("bad.stl");
    EXPECT_FALSE(write_mesh_stl_ascii(model, path));
    // The first face is valid, so the indices have to be checked before the file is opened.
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
