#include "mesh/stl_file.h"

#include "support/capture.h"
#include "stl_test_files.h"

#include <gtest/gtest.h>

namespace {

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
    model.vertices = {Vec3f(1, 1, 1), Vec3f(2, 2, 2), Vec3f(3, 3, 3)};
    model.faces = {Vec3i(0, 1, 2)};
    const std::string path = dir.path("flat.stl");
    ASSERT_TRUE(its_write_stl_ascii(path, "flat", model.faces, model.vertices));
    const std::string text = TempDir::read(path);
    EXPECT_EQ(text.rfind("solid  flat\n", 0), 0u);
    EXPECT_NE(text.find("  facet normal  0.00000000E+00  0.00000000E+00  0.00000000E+00\n"), std::string::npos);
    EXPECT_NE(text.find("endsolid  flat\n"), std::string::npos);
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
    EXPECT_FALSE(write_mesh_stl_ascii(oneTriangle(), "/dev/full"));
    EXPECT_NE(log.text().find("error: its_write_stl_ascii: Couldn't write /dev/full"), std::string::npos);
}

// Each corner is finite, but their differences overflow single precision: the normal is still
// a finite unit vector, and no "inf" or "nan" reaches the file.
TEST(StlWrite, FarApartCornersGiveAFiniteNormal)
{
    TempDir dir;
    MeshModel model;
    model.vertices = {Vec3f(3e38f, 0, 0), Vec3f(-3e38f, 0, 0), Vec3f(0, 3e38f, 0), Vec3f(3e38f, 3e38f, 0)};
    model.faces = {Vec3i(0, 1, 2), Vec3i(0, 3, 2), Vec3i(0, 1, 2), Vec3i(0, 1, 2)};
    const std::string path = dir.path("far.stl");
    ASSERT_TRUE(write_mesh_stl_ascii(model, path));
    const std::string text = TempDir::read(path);
    EXPECT_EQ(text.find("INF"), std::string::npos) << text;
    EXPECT_EQ(text.find("NAN"), std::string::npos) << text;
    StlFile file;
    ASSERT_TRUE(stl_load(file, path));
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
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
