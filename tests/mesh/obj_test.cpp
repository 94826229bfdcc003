/*
 * Tests the OBJ reader and writer from single lines up to full round trips. obj_parse_line() turns
 * one line into records of an ObjFileData, obj_parse_file() splits a file into such lines, and
 * load_obj() checks the records and builds a MeshModel from them. The tests follow that order,
 * then cover writing and reading back. A failed load must leave its target untouched, which is
 * checked against a sentinel model. Parser and writer messages are captured from the log, those of
 * load_obj() from standard output.
 */
#include "mesh/obj.h"

#include "support/capture.h"
#include "support/memory_limit.h"
#include "support/same_model.h"
#include "support/shapes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>

namespace {

// Adds up the entries of all the record lists, so a test can notice a record that landed in a list
// it does not compare. Coordinates count as single floats, four per vertex.
std::size_t recordCount(const ObjFileData& d)
{
    return d.coordinates.size() + d.textureCoordinates.size() + d.normals.size() + d.parameters.size() +
           d.materialLibraries.size() + d.materialUses.size() + d.objects.size() + d.groups.size() +
           d.smoothingGroups.size() + d.faceVertices.size();
}

// ---- Vertex-like lines -------------------------------------------------------------------

struct LineCase {
    const char* name;
    const char* line;
    bool accepted;
    // The lists default to empty, so a case names only what its line adds and a rejected line
    // expects nothing. A vertex gives four floats, with w = 1 when absent; the other kinds give
    // three, filled up with 0.
    std::vector<float> coordinates = {};
    std::vector<float> textureCoordinates = {};
    std::vector<float> normals = {};
    std::vector<float> parameters = {};
};

// GoogleTest finds this overload through the argument's namespace and prints the name; without it
// a failure would show the raw bytes of the case.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class VertexLines : public testing::TestWithParam<LineCase> {};

TEST_P(VertexLines, AddTheirRecordsOrNothing)
{
    const LineCase& c = GetParam();
    ObjFileData data;
    EXPECT_EQ(obj_parse_line(c.line, data), c.accepted);
    EXPECT_EQ(data.coordinates, c.coordinates);
    EXPECT_EQ(data.textureCoordinates, c.textureCoordinates);
    EXPECT_EQ(data.normals, c.normals);
    EXPECT_EQ(data.parameters, c.parameters);
    // The total must equal the four compared lists, so nothing may have been added to faces,
    // groups or other records.
    EXPECT_EQ(recordCount(data), c.coordinates.size() + c.textureCoordinates.size() + c.normals.size() +
                                     c.parameters.size());
}

// A blank after the last number matters: "v 1 2" is rejected, but "v 1 2 " is accepted with z = 0,
// and "vt 0.5" behaves the same way. The "vp" line needs no such blank after one number. Text
// after a complete w is ignored if a blank separates it, while a fourth number on a "vt" or "vn"
// line rejects the line. Empty lines and comments are accepted and add nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, VertexLines,
    testing::Values(LineCase{"vertex", "v 1 2 3", true, {1, 2, 3, 1}},
                    LineCase{"vertex_with_w", "v 1 2 3 0.5", true, {1, 2, 3, 0.5f}},
                    LineCase{"vertex_tabs_and_indent", " \tv\t-1.5e1\t2\t3 ", true, {-15, 2, 3, 1}},
                    LineCase{"vertex_text_after_w_ignored", "v 1 2 3 4 junk", true, {1, 2, 3, 4}},
                    LineCase{"vertex_two_numbers", "v 1 2", false},
                    LineCase{"vertex_two_numbers_and_blank", "v 1 2 ", true, {1, 2, 0, 1}},
                    LineCase{"vertex_z_glued", "v 1 2 3x", false},
                    LineCase{"vertex_w_glued", "v 1 2 3 4x", false},
                    LineCase{"vertex_comma", "v 1,2,3", false},
                    LineCase{"v_alone", "v", false},
                    LineCase{"v_other_letter", "vx 1 2 3", false},
                    LineCase{"texture", "vt 0.25 0.5 1", true, {}, {0.25f, 0.5f, 1}},
                    LineCase{"texture_lone_u", "vt 0.5", false},
                    LineCase{"texture_lone_u_and_blank", "vt 0.5 ", true, {}, {0.5f, 0, 0}},
                    LineCase{"texture_four_numbers", "vt 1 2 3 4", false},
                    LineCase{"vt_alone", "vt", false},
                    LineCase{"normal", "vn 0 0 1 ", true, {}, {}, {0, 0, 1}},
                    LineCase{"normal_two_numbers", "vn 0 1", false},
                    LineCase{"normal_four_numbers", "vn 0 0 1 1", false},
                    LineCase{"parameter", "vp 0.5", true, {}, {}, {}, {0.5f, 0, 0}},
                    LineCase{"parameter_three", "vp 1 2 3", true, {}, {}, {}, {1, 2, 3}},
                    LineCase{"parameter_trailing_text", "vp 1 2 3 x", false},
                    LineCase{"vp_alone", "vp", false},
                    LineCase{"empty", "", true},
                    LineCase{"blanks", " \t ", true},
                    LineCase{"comment", "# v 1 2 3", true}));

// Numbers read as the standard conversions read them: a "vp" line is accepted exactly when the
// number is read whole, and "s" likewise for integers.
TEST(ObjParseLine, NumbersReadAsTheStandardConversions)
{
    // Covers signs, missing digits, unfinished exponents, hexadecimal, infinities and NaN, as well
    // as values at the limits of float. For example, 3.4028236e38 lies just past the point where
    // rounding still gives the largest float, so it becomes infinity.
    for (const char* number : {"0", "-0", "1.5", "-2.25e-3", ".5", "5.", "00012", "1e38", "3.4028236e38", "1e39",
                               "-1e400", "1e-40", "1e-400", "+7", "+.5", "+-1", "--1", "-", ".", "1e", "1e+",
                               ".e1", "1.5.5", "0x1p3", "-0X1.8p1", "0x", "inf", "-Infinity", "INF", "nan",
                               "-nan", "nan(123)", "in", "0.1234567890123456789", "x", "123456789012345",
                               "1234567890123456", "0.000000000000001", "-.000000000000001", "9.99999999999999",
                               "0.1", "0.3", "-2.000000", "1.", "-0.000000", "1e5", "1E-5", "0.5e", "12.5x"}) {
        ObjFileData data;
        const std::string line = std::string("vp ") + number;
        char* end = nullptr;
        // Parsing starts at the blank behind "vp", which strtod skips. If it converts nothing, end
        // stays at that blank, so inputs such as "-" and "x" also come out as not whole.
        const double value = std::strtod(line.c_str() + 2, &end);
        const bool whole = *end == '\0';
        ASSERT_EQ(obj_parse_line(line.c_str(), data), whole) << number;
        if (!whole)
            continue;
        ASSERT_EQ(data.parameters.size(), 3u);
        // The text is rounded to double first and then to float, as the reader does. Converting
        // straight to float could differ in the last bit.
        const float expected = float(value);
        // NaN compares unequal to itself and needs its own check.
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(data.parameters[0])) << number;
        else
            EXPECT_EQ(data.parameters[0], expected) << number;
    }
    // The list steps over the limits of both 32-bit and 64-bit integers, because values that do
    // not fit are clamped rather than rejected.
    for (const char* number : {"0", "-12", "+5", "2147483647", "2147483648", "-2147483649", "9223372036854775807",
                               "9223372036854775808", "-9223372036854775808", "-99999999999999999999", "-", "+",
                               "+-1", "1x"}) {
        ObjFileData data;
        const std::string line = std::string("s ") + number;
        char* end = nullptr;
        const long value = std::strtol(line.c_str() + 1, &end, 10);
        const bool whole = *end == '\0';
        ASSERT_EQ(obj_parse_line(line.c_str(), data), whole) << number;
        if (whole) {
            ASSERT_EQ(data.smoothingGroups.size(), 1u);
            // 2147483648 is stored as 2147483647. A number too large even for long is first
            // limited by strtol and then clamped here to the same 32-bit bound.
            EXPECT_EQ(data.smoothingGroups[0].id, std::clamp<long>(value, INT32_MIN, INT32_MAX)) << number;
        }
    }
}

// ---- Face lines --------------------------------------------------------------------------

using Corner = std::tuple<int, int, int>;
// Marks an index that was given but names no possible vertex. It must differ from -1, which means
// absent and, as a vertex index, ends a polygon.
constexpr int kOut = kObjIndexOutOfRange;

struct FaceCase {
    const char* name;
    const char* line;
    bool accepted;
    // Expected records after the line, also for a rejected one: corners read before the error stay
    // in the list, but no closing record follows them.
    std::vector<Corner> corners;
};

void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.name; }

class FaceLines : public testing::TestWithParam<FaceCase> {};

// Three vertices, two texture entries and two normals come first.
TEST_P(FaceLines, GiveCornerRecords)
{
    const FaceCase& c = GetParam();
    ObjFileData data;
    // These records give negative indices something to count back from. With three vertices, two
    // texture entries and two normals, "-2/-1/-2" becomes vertex 1, texture 1 and normal 0, all
    // counted from zero.
    for (const char* line : {"v 0 0 0", "v 1 0 0", "v 0 1 0", "vt 0 0", "vt 1 0", "vn 0 0 1", "vn 1 0 0"})
        obj_parse_line(line, data);
    EXPECT_EQ(obj_parse_line(c.line, data), c.accepted);
    std::vector<Corner> corners;
    for (const ObjFaceVertex& v : data.faceVertices)
        corners.emplace_back(v.coordinate, v.texture, v.normal);
    EXPECT_EQ(corners, c.corners);
}

// The record that follows the last corner of an accepted face and separates it from the next
// polygon.
const Corner kClose{-1, -1, -1};

// File indices start at 1 and stored ones at 0, so 0 would turn into -1, as would -4 with three
// vertices (3 - 4 = -1); both must become kOut. The cases beyond 32 bits catch truncation:
// 4294967297 is 2^32 + 1 and would be cut to 1, a valid vertex. A texture index of 0 may become
// -1, since it does not end a polygon. A corner is stored only once its end has been checked, so
// "1//2x" leaves nothing behind.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaceLines,
    testing::Values(
        FaceCase{"plain", "f 1 2 3", true, {{0, -1, -1}, {1, -1, -1}, {2, -1, -1}, kClose}},
        FaceCase{"no_blank_after_f", "f3 2 1", true, {{2, -1, -1}, {1, -1, -1}, {0, -1, -1}, kClose}},
        FaceCase{"full_corners", "f 1/1/1 2/2/2 3/1/2", true, {{0, 0, 0}, {1, 1, 1}, {2, 0, 1}, kClose}},
        FaceCase{"no_texture", "f 1//2 2//1 3//2", true, {{0, -1, 1}, {1, -1, 0}, {2, -1, 1}, kClose}},
        FaceCase{"no_normal", "f 1/2 2/1 3/2 ", true, {{0, 1, -1}, {1, 0, -1}, {2, 1, -1}, kClose}},
        FaceCase{"empty_numbers", "f 1/ 2/2/ 3/", true, {{0, -1, -1}, {1, 1, -1}, {2, -1, -1}, kClose}},
        FaceCase{"empty_numbers_before_blanks", "f 1/ 2// 3/2/\t", true,
                 {{0, -1, -1}, {1, -1, -1}, {2, 1, -1}, kClose}},
        FaceCase{"negative", "f -3 -2/-1/-2 -1", true, {{0, -1, -1}, {1, 1, 0}, {2, -1, -1}, kClose}},
        // A vertex index that names no vertex must not read as the absent index that ends a polygon.
        FaceCase{"zero_names_no_vertex", "f 0 1 2", true, {{kOut, -1, -1}, {0, -1, -1}, {1, -1, -1}, kClose}},
        FaceCase{"negative_to_before_the_first", "f -4 1 2", true,
                 {{kOut, -1, -1}, {0, -1, -1}, {1, -1, -1}, kClose}},
        FaceCase{"negative_too_far", "f -5 1 2", true, {{kOut, -1, -1}, {0, -1, -1}, {1, -1, -1}, kClose}},
        FaceCase{"absent_vertex_index", "f /1 2 3", true, {{kOut, 0, -1}, {1, -1, -1}, {2, -1, -1}, kClose}},
        FaceCase{"zero_texture_is_absent", "f 1/0 2 3", true, {{0, -1, -1}, {1, -1, -1}, {2, -1, -1}, kClose}},
        FaceCase{"beyond_int32", "f 4294967297 1 2", true, {{kOut, -1, -1}, {0, -1, -1}, {1, -1, -1}, kClose}},
        FaceCase{"negative_beyond_int32", "f -4294967297 1 2", true,
                 {{kOut, -1, -1}, {0, -1, -1}, {1, -1, -1}, kClose}},
        FaceCase{"beyond_long", "f 99999999999999999999999 1 2", true,
                 {{kOut, -1, -1}, {0, -1, -1}, {1, -1, -1}, kClose}},
        FaceCase{"texture_beyond_int32", "f 1/4294967297 2 3", true,
                 {{0, kOut, -1}, {1, -1, -1}, {2, -1, -1}, kClose}},
        FaceCase{"f_alone", "f", false, {}},
        FaceCase{"f_and_blanks", "f  \t", false, {}},
        FaceCase{"comma", "f 1,2,3", false, {}},
        FaceCase{"bad_third_corner", "f 1 2 x", false, {{0, -1, -1}, {1, -1, -1}}},
        FaceCase{"trailing_comment", "f 1 2 3 # note", false, {{0, -1, -1}, {1, -1, -1}, {2, -1, -1}}},
        FaceCase{"glued_normal", "f 1//2x 2 3", false, {}},
        FaceCase{"glued_texture", "f 1/2x 2 3", false, {}}));

// ---- Named and other records -------------------------------------------------------------

TEST(ObjParseLine, NamedRecordsKeepTheFaceRecordCount)
{
    ObjFileData data;
    // The face leaves four records, three corners and the closing one, so whatever is named
    // afterwards must report 4 as its first face record.
    for (const char* line : {"v 0 0 0", "v 1 0 0", "v 0 1 0", "f 1 2 3"})
        ASSERT_TRUE(obj_parse_line(line, data));
    for (const char* line : {"g  wing left", "g", "o body", "o", "mtllib  a b.mtl", "mtllibx.mtl", "usemtl red",
                             "usemtl", "s 2", "s 3 "})
        EXPECT_TRUE(obj_parse_line(line, data)) << line;

    ASSERT_EQ(data.groups.size(), 2u);
    EXPECT_EQ(data.groups[0].firstFaceVertex, 4);
    // A group name is everything after the "g", including its leading blanks, while the object and
    // material names below lose theirs.
    EXPECT_EQ(data.groups[0].name, "  wing left");
    EXPECT_EQ(data.groups[1].name, "");
    ASSERT_EQ(data.objects.size(), 2u);
    EXPECT_EQ(data.objects[0].firstFaceVertex, 4);
    EXPECT_EQ(data.objects[0].name, "body");
    // No blank is needed after "mtllib", and blanks inside the file name are kept.
    EXPECT_EQ(data.materialLibraries, (std::vector<std::string>{"a b.mtl", "x.mtl"}));
    ASSERT_EQ(data.materialUses.size(), 2u);
    EXPECT_EQ(data.materialUses[0].firstFaceVertex, 4);
    EXPECT_EQ(data.materialUses[0].name, "red");
    EXPECT_EQ(data.materialUses[1].name, "");
    ASSERT_EQ(data.smoothingGroups.size(), 2u);
    EXPECT_EQ(data.smoothingGroups[0].firstFaceVertex, 4);
    EXPECT_EQ(data.smoothingGroups[0].id, 2);
    EXPECT_EQ(data.smoothingGroups[1].id, 3);
}

TEST(ObjParseLine, RejectedLinesAddNothing)
{
    // An object name may not contain a blank, unlike a group name. "s1" fails because a smoothing
    // group needs a blank before its number, although "f3 2 1" is a valid face.
    for (const char* line : {"s off", "s", "s1", "s 1x", "o a b", "mtl x.mtl", "usemt red", "u"}) {
        ObjFileData data;
        EXPECT_FALSE(obj_parse_line(line, data)) << line;
        EXPECT_EQ(recordCount(data), 0u) << line;
    }
}

TEST(ObjParseLine, UnknownCommandIsLoggedAndAccepted)
{
    LogCapture log;
    ObjFileData data;
    // An unknown command must not count as an error, or a file using other OBJ elements could not
    // be read. The log names the command without its arguments.
    EXPECT_TRUE(obj_parse_line("l 1 2", data));
    EXPECT_EQ(recordCount(data), 0u);
    EXPECT_EQ(log.text(), "error: ObjParser: Unknown command: l\n");
}

// ---- Whole files -------------------------------------------------------------------------

TEST(ObjParseFile, EveryLineEndSplitsAndTheLastLineNeedsNone)
{
    TempDir dir;
    ObjFileData data;
    // The text mixes "\r\n", a lone "\r" and "\n". Three vertices make 12 floats, and the closing
    // record of the face shows that the last line was parsed although no line end follows it.
    ASSERT_TRUE(obj_parse_file(dir.write("a.obj", "v 0 0 0\r\nv 1 0 0\rv 0 1 0\nf 1 2 3"), data));
    EXPECT_EQ(data.coordinates.size(), 12u);
    ASSERT_EQ(data.faceVertices.size(), 4u);
    EXPECT_EQ(data.faceVertices[3].coordinate, -1);
}

// Lines cut by the 64 KiB reads give the same records as the lines parsed one by one.
TEST(ObjParseFile, LinesAcrossReadBoundariesMatchLineByLineParsing)
{
    // The fixed seed repeats the same generator sequence on each run, so a failure can be
    // reproduced.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> length(0, 3000);
    std::string text;
    ObjFileData expected;
    int vertices = 0;
    // 400000 bytes span more than six reads of 65536 bytes. Comments of varying length shift the
    // places where the cuts fall within the lines.
    while (text.size() < 400000) {
        std::string line;
        switch (random() % 3) {
        case 0:
            line = "v " + std::to_string(vertices) + " 0.5 -2";
            ++vertices;
            break;
        case 1: line = "# " + std::string(std::size_t(length(random)), 'x'); break;
        // The index -1 depends on how many vertices were read before it, so a vertex line lost or
        // doubled at a cut would also change the faces after it.
        default: line = "f 1 2 3 -1/" + std::to_string(random() % 9); break;
        }
        obj_parse_line(line.c_str(), expected);
        text += line + "\n";
    }
    TempDir dir;
    ObjFileData data;
    ASSERT_TRUE(obj_parse_file(dir.write("big.obj", text), data));
    EXPECT_EQ(data.coordinates, expected.coordinates);
    ASSERT_EQ(data.faceVertices.size(), expected.faceVertices.size());
    for (std::size_t i = 0; i < data.faceVertices.size(); ++i)
        ASSERT_EQ(data.faceVertices[i].coordinate, expected.faceVertices[i].coordinate) << i;
}

TEST(ObjParseFile, LongLinesUpToTheLimitAreRead)
{
    TempDir dir;
    ObjFileData data;
    // With the "#" the line has 65536 characters, exactly 64 KiB. It appears once with a line end
    // and once at the end of the file without one; the vertex between them shows that reading goes
    // on normally.
    const std::string line = "#" + std::string(65535, 'x');
    ASSERT_TRUE(obj_parse_file(dir.write("long.obj", line + "\nv 1 2 3\n" + line), data));
    EXPECT_EQ(data.coordinates.size(), 4u);
}

TEST(ObjParseFile, ExcessiveLineLengthFails)
{
    TempDir dir;
    LogCapture log;
    ObjFileData data;
    // The valid vertex in front does not rescue the file: one overlong line, even a comment, makes
    // the whole parse fail.
    EXPECT_FALSE(obj_parse_file(dir.write("huge.obj", "v 1 2 3\n#" + std::string(200000, 'x') + "\n"), data));
    EXPECT_EQ(log.text(), "error: ObjParser: Excessive line length\n");
}

TEST(ObjParseFile, FolderNamedLikeAnObjFileFailsWithAMessage)
{
    TempDir dir;
    const std::string path = dir.path("x.obj");
    // On Linux a folder can be opened for reading and only the reads fail, so the parser has to
    // test the file type to give a clear message.
    std::filesystem::create_directory(path);
    LogCapture log;
    ObjFileData data;
    EXPECT_FALSE(obj_parse_file(path, data));
    EXPECT_EQ(log.text(), "error: ObjParser: Couldn't open " + path + " for reading: not a regular file\n");
}

TEST(ObjParseFile, MissingFileFailsSilently)
{
    TempDir dir;
    LogCapture log;
    ObjFileData data;
    // The parser logs nothing here; load_obj() is the one that reports a missing file, on standard
    // output.
    EXPECT_FALSE(obj_parse_file(dir.path("none.obj"), data));
    EXPECT_EQ(log.text(), "");
}

#if !defined(__SANITIZE_ADDRESS__)
// 0 when the load fails with the parser's message and leaves its target as it was.
int loadWithLittleMemory(const std::string& path)
{
    LogCapture log;
    MeshModel target = sentinelModel();
    // The limit object lives only inside the lambda. The log and the target are set up before it
    // exists, and the comparisons, which need memory of their own, run after it is destroyed.
    const bool loaded = [&] {
        DataSegmentLimit limit(32u << 20);
        return load_obj(path, &target);
    }();
    const bool logged = log.text() == "error: ObjParser: Out of memory\n";
    return !loaded && logged && sameModel(target, sentinelModel()) ? 0 : 1;
}

// In a child process whose data segment may grow by only 32 MiB, a file whose face records need
// far more runs out of memory: the parse fails and the target model stays as it was.
TEST(ObjParseFileDeathTest, RunningOutOfMemoryFailsWithoutAPartialMesh)
{
    TempDir dir;
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    std::string corners;
    for (int i = 0; i < 4000; ++i)
        corners += " 1";
    // A line holds 4000 corners in 8002 bytes, well below the line length limit. 24 MiB of them
    // make about 12.6 million face records, which would exceed 32 MiB even at 4 bytes each.
    while (text.size() < (24u << 20))
        text += "f" + corners + "\n";
    const std::string path = dir.write("many.obj", text);
    // The helper's result becomes the exit code of the child, so the limit never applies to the
    // process that runs the other tests.
    EXPECT_EXIT(std::exit(loadWithLittleMemory(path)), testing::ExitedWithCode(0), "");
}
#endif

// ---- Loading -----------------------------------------------------------------------------

struct LoadCase {
    const char* name;
    std::string text;
    std::vector<Vec3i> faces;  // empty: the load fails
    std::string message;       // standard output with {} standing for the path
    // Empty means that the vertices are not compared.
    std::vector<Vec3f> vertices = {};
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// Corners of the unit square. kFour adds the opposite corner as vertex 4, so "1 2 4 3" walks round
// the square.
const std::string kThree = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
const std::string kFour = kThree + "v 1 1 0\n";
const std::string kFailed = "load_obj: failed to parse {}";

class LoadObj : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadObj, BuildsTheMeshOrLeavesTheTarget)
{
    const LoadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("mesh.obj", c.text);
    // The target starts with recognisable content, so a failed load that cleared or half filled it
    // would be noticed.
    MeshModel target = sentinelModel();
    LogCapture log;  // without a sink of its own the logger would write to standard output
    StdoutCapture out;
    const bool loaded = load_obj(path, &target);
    EXPECT_EQ(out.text(), withPath(c.message, path));
    if (c.faces.empty()) {
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(sameModel(target, sentinelModel()));
        return;
    }
    ASSERT_TRUE(loaded);
    EXPECT_EQ(target.faces, c.faces);
    EXPECT_EQ(target.stats.facetCount, c.faces.size());
    // A mesh with negative volume is turned inside out on loading, so the result is never
    // negative, and this turn is not counted as a repair below.
    EXPECT_GE(target.stats.volume, 0.0f);
    EXPECT_EQ(target.repairs.facetsReversed, 0);
    EXPECT_EQ(target.repairs.backwardsEdges, 0);
    if (!c.vertices.empty()) {
        EXPECT_EQ(target.vertices, c.vertices);
    }
}

const Vec3i kTri(0, 1, 2);

// A quad is split from its first corner: 0, 1, 3, 2 gives (0, 1, 3) and (0, 3, 2). "f 0 1 2 3"
// must fail although its last three corners form a good triangle. "f 1 2 3 # c" stores no closing
// record, so the next face joins it to make six corners. A short vertex line fails the load
// because dropping it would renumber the vertices after it. A byte order mark is skipped only at
// the start; later it makes its line unknown, so that vertex is not added.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadObj,
    testing::Values(
        LoadCase{"triangle", "v 1 2 3\nv 1 2 3\nv 1 2 3\nf 1 2 3\n", {kTri}, ""},
        LoadCase{"quad", kFour + "f 1 2 4 3\n", {Vec3i(0, 1, 3), Vec3i(0, 3, 2)}, ""},
        LoadCase{"negative_indices", kThree + "f -3 -2 -1\n", {kTri}, ""},
        LoadCase{"texture_and_normal_indices", kThree + "vt 0 0 \nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\nf 1//1 2//1 3//1\n",
                 {kTri, kTri}, ""},
        LoadCase{"pentagon", kFour + "v 2 2 0\nf 1 2 3 4 5\n", {}, kFailed + ". The file contains polygons with more than 4 vertices."},
        LoadCase{"two_corners", kThree + "f 1 2\n", {}, kFailed + ". The file contains polygons with less than 2 vertices."},
        LoadCase{"one_corner", kThree + "f 1\n", {}, kFailed + ". The file contains polygons with less than 2 vertices."},
        LoadCase{"first_bad_polygon_decides", kFour + "f 1 2\nf 1 2 3 4 1\n", {},
                 kFailed + ". The file contains polygons with less than 2 vertices."},
        LoadCase{"index_too_large", kFour + "f 1 2 5\n", {}, kFailed + ". The file contains invalid vertex index."},
        LoadCase{"index_beyond_int32", kThree + "f 4294967297 2 3\n", {}, kFailed + ". The file contains invalid vertex index."},
        LoadCase{"negative_index_beyond_int32", kThree + "f -4294967297 2 3\n", {},
                 kFailed + ". The file contains invalid vertex index."},
        LoadCase{"negative_index_too_far", kThree + "f -5 2 3\n", {}, kFailed + ". The file contains invalid vertex index."},
        LoadCase{"index_zero", kThree + "f 0 1 2 3\n", {}, kFailed + ". The file contains invalid vertex index."},
        LoadCase{"index_zero_first_of_four", kFour + "f 0 2 3 4\n", {}, kFailed + ". The file contains invalid vertex index."},
        LoadCase{"negative_index_to_before_the_first", kFour + "f -5 2 3 4\n", {},
                 kFailed + ". The file contains invalid vertex index."},
        LoadCase{"trailing_comment_joins_faces", kFour + "v 2 2 0\nv 3 3 0\nf 1 2 3 # c\nf 4 5 6\n", {},
                 kFailed + ". The file contains polygons with more than 4 vertices."},
        LoadCase{"short_vertex_line", "v 1 2\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", {},
                 kFailed + ". The file contains invalid vertex coordinates."},
        LoadCase{"vertex_line_without_numbers", kFour + "v\nf 1 2 3\n", {},
                 kFailed + ". The file contains invalid vertex coordinates."},
        LoadCase{"vertex_line_glued", kFour + "v 1 2 3x\nf 1 2 3\n", {},
                 kFailed + ". The file contains invalid vertex coordinates."},
        LoadCase{"byte_order_mark", "\xEF\xBB\xBF" + kFour + "f 1 2 3\n", {kTri}, "",
                 {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 1, 0)}},
        LoadCase{"byte_order_mark_only_at_the_start", kFour + "\xEF\xBB\xBFv 1 1 1\nf 1 2 3\n", {kTri}, "",
                 {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 1, 0)}},
        LoadCase{"short_vertex_line_with_blank", "v 1 2 \nv 0 0 0\nv 1 0 0\nf 1 2 3\n", {kTri}, "",
                 {Vec3f(1, 2, 0), Vec3f(0, 0, 0), Vec3f(1, 0, 0)}},
        LoadCase{"last_face_without_line_end", kThree + "f 1 2 3", {kTri}, ""},
        LoadCase{"faces_before_vertices", "f 1 2 3\n" + kThree, {kTri}, ""},
        LoadCase{"no_faces", kThree, {}, "load_obj: This OBJ file couldn't be read because it's empty. {}"},
        LoadCase{"empty_file", "", {}, "load_obj: This OBJ file couldn't be read because it's empty. {}"},
        LoadCase{"not_a_number", "v nan 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", {},
                 kFailed + ". The file contains invalid vertex coordinates."},
        LoadCase{"float_overflow", "v 1e39 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", {},
                 kFailed + ". The file contains invalid vertex coordinates."},
        LoadCase{"binary_garbage", std::string("\x00\xff\x7f v f\x01\n\x80\x80", 12), {},
                 "load_obj: This OBJ file couldn't be read because it's empty. {}"}));

std::string objText(const IndexedMesh& mesh)
{
    std::string text;
    char line[128];
    for (const Vec3f& v : mesh.vertices) {
        // Nine significant digits are enough to restore any float, so loading this text gives the
        // original vertices without relying on the writer under test.
        std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", v.x(), v.y(), v.z());
        text += line;
    }
    // Mesh indices count from 0, OBJ indices from 1.
    for (const Vec3i& f : mesh.faces)
        text += "f " + std::to_string(f[0] + 1) + " " + std::to_string(f[1] + 1) + " " + std::to_string(f[2] + 1) + "\n";
    return text;
}

// Swapping the last two corners reverses the winding of each triangle. The mesh is taken by value,
// so the caller's copy keeps its order.
IndexedMesh reversed(IndexedMesh mesh)
{
    for (Vec3i& f : mesh.faces)
        std::swap(f[1], f[2]);
    return mesh;
}

TEST(LoadObj, ClockwiseClosedMeshIsFlipped)
{
    TempDir dir;
    const IndexedMesh cube = shapes::cube(2);
    MeshModel model;
    // The reversed cube has a signed volume of -8. Flipping swaps the same two corners back, so
    // the faces must match the original exactly, not just have the same orientation.
    ASSERT_TRUE(load_obj(dir.write("cw.obj", objText(reversed(cube))), &model));
    EXPECT_EQ(model.faces, cube.faces);
    EXPECT_NEAR(model.stats.volume, 8.0f, 1e-4);
    EXPECT_EQ(model.stats.openEdges, 0);
    EXPECT_EQ(model.repairs.facetsReversed, 0);

    // An already outward cube must stay as it is. Loading into the same model also shows that the
    // earlier mesh is replaced.
    ASSERT_TRUE(load_obj(dir.write("ccw.obj", objText(cube)), &model));
    EXPECT_EQ(model.faces, cube.faces);
    EXPECT_NEAR(model.stats.volume, 8.0f, 1e-4);
}

TEST(LoadObj, MissingFileOrNoTargetFails)
{
    TempDir dir;
    MeshModel target = sentinelModel();
    StdoutCapture out;
    EXPECT_FALSE(load_obj(dir.path("none.obj"), &target));
    EXPECT_FALSE(load_obj(dir.write("ok.obj", kThree + "f 1 2 3\n"), nullptr));
    // Only the missing file is reported. The call with a null target fails without adding any
    // output.
    EXPECT_EQ(out.text(), "load_obj: failed to parse " + dir.path("none.obj"));
    EXPECT_TRUE(sameModel(target, sentinelModel()));
}

// ---- Writing -----------------------------------------------------------------------------

MeshModel oneTriangle()
{
    IndexedMesh mesh;
    mesh.vertices = {Vec3f(0.1234567f, -2, 3), Vec3f(1, 0, 0), Vec3f(0, 1, 0)};
    mesh.faces = {kTri};
    return MeshModel(mesh);
}

TEST(WriteObj, WritesVerticesThenFaces)
{
    TempDir dir;
    // "0.123457" would read back as another float than 0.1234567f, so that one is written exactly.
    const std::string expected = "v 0.1234567 -2.000000 3.000000\nv 1.000000 0.000000 0.000000\n"
                                 "v 0.000000 1.000000 0.000000\nf 1 2 3\n";
    // Both writing functions must produce the same bytes. An empty model is not an error: it gives
    // an empty file and the answer true.
    ASSERT_TRUE(stl_write_obj(oneTriangle(), dir.path("a.obj")));
    EXPECT_EQ(TempDir::read(dir.path("a.obj")), expected);
    ASSERT_TRUE(write_mesh_obj(oneTriangle(), dir.path("b.obj")));
    EXPECT_EQ(TempDir::read(dir.path("b.obj")), expected);
    ASSERT_TRUE(stl_write_obj(MeshModel(), dir.path("empty.obj")));
    EXPECT_EQ(TempDir::read(dir.path("empty.obj")), "");
}

// As the reader takes a number: strtod's double, rounded to float.
float readBack(const std::string& text) { return float(std::strtod(text.c_str(), nullptr)); }

std::string printedFixed(float v)
{
    // The largest float has 39 digits before the point in "%f"; with sign, point, six decimals and
    // the final zero that is 48 characters, so 64 are enough.
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(v));
    return text;
}

// The shortest text from which strtod and the rounding to float give v back.
std::string shortestExact(float v)
{
    char text[64];
    // to_chars writes no terminating zero, so the string is built from the returned end pointer.
    // Its shortest text is meant for direct conversion to float and may miss v when it is rounded
    // through double first.
    std::string shortest(text, std::to_chars(text, text + sizeof text, v).ptr);
    // Tries one significant digit up to nine and stops at the first text that reads back as v. If
    // the shortest text already does, the loop does not run.
    for (int digits = 0; readBack(shortest) != v && digits < 9; ++digits)
        shortest.assign(text, std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, digits).ptr);
    return shortest;
}

// Many lines of awkward numbers, past the writer's block size: "%f" and "%d" where "%f" reads back
// as the same float, else the shortest text that does.
TEST(WriteObj, NumbersAreTheFormattedConversionWhereItReadsBackAndExactElsewhere)
{
    std::mt19937 random(3);
    std::uniform_int_distribution<int> exponent(-40, 38);
    std::uniform_real_distribution<float> mantissa(-10, 10);
    IndexedMesh mesh;
    // 0x15ae43fd: its shortest text "7.038531e-26" reads back, through the double, as its neighbour.
    const float twiceRounded = std::bit_cast<float>(std::uint32_t(0x15ae43fd));
    // Edge values: negative zero, numbers that lose their digits in "%f", the largest floats, the
    // smallest positive one, and 16777216 = 2^24, up to which float holds every whole number.
    mesh.vertices = {Vec3f(-0.0f, 0.0000005f, -0.0000005f), Vec3f(3.4028235e38f, -3.4028235e38f, 1e-45f),
                     Vec3f(0.5f, 1.5f, 2.5f), Vec3f(twiceRounded, -twiceRounded, 1e-30f),
                     Vec3f(0.1f, 123.456f, 16777216.0f)};
    for (int i = 0; i < 5000; ++i) {
        Vec3f v;
        // The integer division turns the exponent range -40 to 38 into -10 to 9, so the magnitudes
        // run from tiny to about 1e10 and both ways of writing a number occur often.
        for (int k = 0; k < 3; ++k)
            v[k] = mantissa(random) * std::pow(10.0f, float(exponent(random) / 4));
        mesh.vertices.push_back(v);
    }
    for (int i = 0; i < 3000; ++i)
        mesh.faces.emplace_back(i, i + 1, i + 2);
    // One more than this index is 2147483647, the largest 32-bit integer, which checks the longest
    // face number. No such vertex exists, so this mesh may be written but not analysed.
    mesh.faces.emplace_back(2147483646, 0, 1);

    std::string expected;
    std::size_t fixedCount = 0, exactCount = 0;
    char line[256];
    for (const Vec3f& v : mesh.vertices) {
        expected += "v";
        for (int k = 0; k < 3; ++k) {
            const std::string fixed = printedFixed(v[k]);
            // Decides for each number whether six decimals preserve it. Negative zero passes here,
            // and the bit comparison at the end checks that its sign survives.
            const bool keeps = readBack(fixed) == v[k];
            (keeps ? fixedCount : exactCount) += 1;
            expected += " " + (keeps ? fixed : shortestExact(v[k]));
        }
        expected += "\n";
    }
    for (const Vec3i& f : mesh.faces) {
        // Adding 1LL makes each argument a long long, as "%lld" requires.
        std::snprintf(line, sizeof line, "f %lld %lld %lld\n", f[0] + 1LL, f[1] + 1LL, f[2] + 1LL);
        expected += line;
    }
    // Of the 15015 numbers both groups must be well represented, or one of the two formats would
    // go nearly untested.
    EXPECT_GT(fixedCount, 1000u);
    EXPECT_GT(exactCount, 1000u);
    EXPECT_NE(shortestExact(twiceRounded), "7.038531e-26");
    MeshModel model;
    // Assigning only the base part skips the constructor and its stats, which could not handle the
    // face that points past the vertices.
    static_cast<IndexedMesh&>(model) = mesh;
    TempDir dir;
    ASSERT_TRUE(stl_write_obj(model, dir.path("many.obj")));
    // Compared as a plain condition, so a mismatch does not print both long texts.
    EXPECT_TRUE(TempDir::read(dir.path("many.obj")) == expected);
    ObjFileData data;
    ASSERT_TRUE(obj_parse_file(dir.path("many.obj"), data));
    ASSERT_EQ(data.coordinates.size(), mesh.vertices.size() * 4);
    // Each vertex takes four floats in the parsed data, hence the step of 4 with w left out.
    // Comparing bits also tells -0 from 0, which compare equal as floats.
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(data.coordinates[4 * i + std::size_t(k)]),
                      std::bit_cast<std::uint32_t>(mesh.vertices[i][k]))
                << "vertex " << i << ", " << mesh.vertices[i][k];
}

TEST(WriteObj, UnopenablePathFailsWithMessage)
{
    TempDir dir;
    LogCapture log;
    // The parent folder does not exist, so opening the file fails before anything is written.
    const std::string path = dir.path("missing/a.obj");
    EXPECT_FALSE(stl_write_obj(oneTriangle(), path));
    EXPECT_EQ(log.text(), "error: stl_write_obj: Couldn't open " + path + " for writing\n");
}

TEST(WriteObj, FailedWriteAnswersFalse)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    LogCapture log;
    // This device opens normally but refuses the data as if the disk were full. A text this small
    // may sit in a buffer until it is flushed or closed, so an error at that late point must be
    // reported too.
    EXPECT_FALSE(stl_write_obj(oneTriangle(), "/dev/full"));
    EXPECT_EQ(log.text(), "error: stl_write_obj: Couldn't write /dev/full\n");
}

// At any scale: a model in metres, ones near the smallest floats, a large one.
TEST(WriteObj, RoundTripKeepsTheMeshExactly)
{
    TempDir dir;
    // With six fixed decimals alone, the coordinates at 1e-7 and below would lose nearly all their
    // digits, so these scales depend on the exact form.
    for (const float scale : {1.0f, 1e-3f, 1e-7f, 1e-30f, 1e-38f, 1e5f}) {
        IndexedMesh mesh = shapes::icosahedron();
        for (Vec3f& v : mesh.vertices)
            v *= scale;
        const MeshModel original(mesh);
        ASSERT_TRUE(write_mesh_obj(original, dir.path("ico.obj")));
        MeshModel read;
        ASSERT_TRUE(load_obj(dir.path("ico.obj"), &read));
        EXPECT_EQ(read.faces, original.faces);
        EXPECT_EQ(read.vertices, original.vertices) << scale;
        // The tolerance is relative because the volume grows with the cube of the scale. At 1e-30
        // that cube is 1e-90, far below the smallest float; if both volumes come out as 0, the
        // tolerance is 0 too and they must be equal.
        EXPECT_NEAR(read.stats.volume, original.stats.volume, 1e-6 * std::abs(original.stats.volume)) << scale;
    }
}

}  // namespace
