/*
 * Writes small STL files into a scratch folder, reads them and compares facets, stats and log
 * lines. Reading has two steps: stl_open_count_facets opens the file, checks its size, tells text
 * from binary and adds to stats.facetCount; stl_read_facets then fills arrays of that size.
 * stl_load does both, while tests that call the steps themselves must size facets and neighbors in
 * between. The builders put facet i at height z = i, so a coordinate read back shows which record
 * a slot holds. Parameterised suites cover file sizes, solid names and broken records.
 */
#include "mesh/stl_file.h"

#include "stl_soup.h"
#include "stl_test_files.h"
#include "support/capture.h"
#include "support/meshes.h"

#include <gtest/gtest.h>

#include <map>

namespace {

const float kTriangle[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};

BinaryStl binaryWith(int facets)
{
    BinaryStl stl;
    for (int i = 0; i < facets; ++i)
        stl.facet({0, 0, float(i), 1, 0, float(i), 0, 1, float(i)});
    return stl;
}

// Yields one line for the name, seven for each facet and one for the end. The name is a parameter
// because the reader keeps the first line as the header.
std::string asciiSolid(int facets, const std::string& name = "test")
{
    std::string text = "solid " + name + "\n";
    for (int i = 0; i < facets; ++i) {
        const float c[9] = {0, 0, float(i), 1, 0, float(i), 0, 1, float(i)};
        text += asciiFacet(c);
    }
    return text + "endsolid " + name + "\n";
}

struct SizeCase {
    const char* name;
    std::string bytes;
    bool ok;
    std::string message;  // the logged line after the path-free prefix, empty when the read succeeds
    std::uint32_t facets;
};

// Reads ASCII text through a scratch file; the read must succeed.
StlFile loadText(const std::string& text)
{
    TempDir dir;
    StlFile file;
    // EXPECT is needed here, as the ASSERT macros return without a value and do not compile in a
    // function that returns one. The result outlives the scratch folder because the facets are
    // held in memory.
    EXPECT_TRUE(stl_load(file, dir.write("text.stl", text)));
    return file;
}

// GoogleTest finds this by argument-dependent lookup and prints just the name on a failure instead
// of the raw contents of the case.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class StlSize : public testing::TestWithParam<SizeCase> {};

TEST_P(StlSize, BoundariesOfTheFileSize)
{
    const SizeCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("f.stl", c.bytes);
    LogCapture log;
    StlFile file;
    EXPECT_EQ(stl_load(file, path), c.ok);
    if (c.ok) {
        EXPECT_EQ(file.stats.facetCount, c.facets);
        EXPECT_EQ(file.facets.size(), c.facets);
        // Both arrays must match facetCount, as later steps index them with the same facet number.
        EXPECT_EQ(file.neighbors.size(), c.facets);
    } else {
        // The word "empty" selects the first message; any other word, here "size", selects the
        // second.
        const std::string expected = c.message == "empty"
                                         ? "error: stl_open_count_facets: The input is an empty file: " + path
                                         : "error: stl_open_count_facets: The file " + path + " has the wrong size.";
        EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
    }
}

// A binary file takes 84 bytes plus 50 per facet: 134, 184, 234 and 284 for one to four. Below 212
// bytes a file counts as empty unless its header holds a count that is not zero and matches the
// size. At 234 bytes a wrong count is reported as a wrong size instead. 285 bytes leave one byte
// over after four records, since (285 - 84) % 50 = 1.
INSTANTIATE_TEST_SUITE_P(
    Files, StlSize,
    testing::Values(SizeCase{"Binary211", binaryWith(4).bytes().substr(0, 211), false, "empty", 0},
                    SizeCase{"Ascii211", std::string(211, 'x'), false, "empty", 0},
                    SizeCase{"Empty", "", false, "empty", 0},
                    SizeCase{"Binary134OneFacet", binaryWith(1).bytes(), true, "", 1},
                    SizeCase{"Binary184TwoFacets", binaryWith(2).bytes(), true, "", 2},
                    SizeCase{"Binary234ThreeFacets", binaryWith(3).bytes(), true, "", 3},
                    SizeCase{"Binary134CountDisagrees", binaryWith(1).bytes(2), false, "empty", 0},
                    SizeCase{"Binary184CountZero", binaryWith(2).bytes(0), false, "empty", 0},
                    SizeCase{"Binary234CountDisagrees", binaryWith(3).bytes(4), false, "size", 0},
                    SizeCase{"Header84CountZero", binaryWith(0).bytes(0), false, "empty", 0},
                    SizeCase{"Binary285", binaryWith(4).bytes() + "x", false, "size", 0},
                    SizeCase{"Binary284FourFacets", binaryWith(4).bytes(), true, "", 4},
                    SizeCase{"Ascii212", asciiSolid(1) + std::string(212, ' '), true, "", 1}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(StlRead, UnopenableFileFailsWithTheMessage)
{
    TempDir dir;
    LogCapture log;
    StlFile file;
    const std::string path = dir.path("absent.stl");
    EXPECT_FALSE(stl_load(file, path));
    EXPECT_NE(log.text().find("error: stl_open_count_facets: Couldn't open " + path + " for reading"),
              std::string::npos);
}

TEST(StlRead, FolderNamedLikeAnStlFileCannotBeOpened)
{
    TempDir dir;
    const std::string path = dir.path("x.stl");
    // On Linux, fopen opens a folder for reading without an error and only the first read fails.
    // Without a check of its own, the folder would be reported as an empty file, which the last
    // expectation rules out.
    std::filesystem::create_directory(path);
    LogCapture log;
    StlFile file;
    EXPECT_FALSE(stl_load(file, path));
    EXPECT_NE(log.text().find("error: stl_open_count_facets: Couldn't open " + path + " for reading"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("empty file"), std::string::npos);
}

TEST(StlRead, SmallBinaryFileKeepsItsFacets)
{
    TempDir dir;
    BinaryStl stl;
    const float normal[3] = {0, 0, 0};  // every byte of this file below 128: the content test would say text
    const float corners[9] = {0, 0, 0, 2, 0, 0, 0, 2, 0};
    stl.facet(normal, corners, 1, 2);
    StlFile file;
    // The size of 134 bytes and a header count of 1 agree, and that settles the kind as binary
    // before the bytes are looked at.
    ASSERT_TRUE(stl_load(file, dir.write("one.stl", stl.bytes())));
    EXPECT_EQ(file.stats.kind, StlKind::Binary);
    ASSERT_EQ(file.facets.size(), 1u);
    EXPECT_EQ(file.facets[0].vertex[1], Vec3f(2, 0, 0));
    EXPECT_EQ(file.facets[0].extra[1], 2);
    EXPECT_STREQ(file.stats.header.data(), "binary test");
}

TEST(StlRead, BinaryFacetsKeepEveryField)
{
    TempDir dir;
    // The header begins like a text file, so the first word must not decide the kind. The -1 in
    // the normal and the 200 below put bytes of 128 and above into the records.
    BinaryStl stl("solid but binary");
    const float normal[3] = {0, 0, -1};
    const float corners[9] = {1, 2, 3, -4, 5, 6, 7, -8, 9};
    stl.facet(normal, corners, 7, 200);
    // These facets bring the file to four records. They also put 0 into the range of z, which is
    // why the minimum is 0 there and not 3.
    for (int i = 0; i < 3; ++i)
        stl.facet({0, 0, 0, 1, 0, 0, 0, 1, 0});
    StlFile file;
    ASSERT_TRUE(stl_load(file, dir.write("b.stl", stl.bytes())));
    EXPECT_EQ(file.stats.kind, StlKind::Binary);
    EXPECT_STREQ(file.stats.header.data(), "solid but binary");
    EXPECT_EQ(file.stats.initialFacetCount, 4);
    const StlFacet& f = file.facets[0];
    EXPECT_EQ(f.normal, Vec3f(0, 0, -1));
    EXPECT_EQ(f.vertex[1], Vec3f(-4, 5, 6));
    EXPECT_EQ(f.extra[0], 7);
    EXPECT_EQ(f.extra[1], 200);
    EXPECT_EQ(file.stats.min, Vec3f(-4, -8, 0));
    EXPECT_EQ(file.stats.max, Vec3f(7, 5, 9));
    EXPECT_EQ(file.stats.size, Vec3f(11, 13, 9));
    // The diameter is the diagonal of the box: the square root of 121 + 169 + 81 = 371, about
    // 19.26.
    EXPECT_FLOAT_EQ(file.stats.boundingDiameter, std::sqrt(11.0f * 11 + 13 * 13 + 9 * 9));
    // From (1,2,3) to (-4,5,6) the differences are 5, 3 and 3.
    EXPECT_EQ(file.stats.shortestEdge, 5.0f);  // largest axis difference of the first edge
    EXPECT_EQ(file.stats.volume, -1.0f);
}

TEST(StlRead, LyingHeaderCountWarnsAndTheSizeDecides)
{
    TempDir dir;
    // The file has 84 + 12 * 50 = 684 bytes, so the size gives twelve facets whatever the header
    // says. At this length a wrong count only causes a warning.
    const std::string path = dir.write("lie.stl", binaryWith(12).bytes(10));
    LogCapture log;
    StlFile file;
    ASSERT_TRUE(stl_load(file, path));
    EXPECT_EQ(file.stats.facetCount, 12u);
    EXPECT_NE(log.text().find(
                  "info: stl_open_count_facets: Warning: File size doesn't match number of facets in the header: " + path),
              std::string::npos);
}

TEST(StlRead, HugeHeaderCountAllocatesNothingFromIt)
{
    TempDir dir;
    StlFile file;
    // Taking the header at its word would ask for 4294967295 facets; the size of 334 bytes gives
    // five.
    ASSERT_TRUE(stl_load(file, dir.write("huge.stl", binaryWith(5).bytes(0xFFFFFFFFu))));
    EXPECT_EQ(file.stats.facetCount, 5u);
}

TEST(StlRead, FileWithMoreFacetsThanIndicesFailsBeforeAllocating)
{
    TempDir dir;
    const std::string path = dir.write("vast.stl", binaryWith(4).bytes());
    std::error_code error;
    // Neighbour indices are signed 32-bit numbers, so 2^31 facets is one more than they can
    // number. Growing the file writes no data where sparse files exist, and the error argument
    // avoids an exception where they do not, so the test can be skipped.
    std::filesystem::resize_file(path, 84 + 50 * (std::uint64_t(1) << 31), error);  // sparse, 107 GB
    if (error)
        GTEST_SKIP() << "no sparse file here: " << error.message();
    LogCapture log;
    StlFile file;
    EXPECT_FALSE(stl_load(file, path));
    // The count has to be refused before the arrays are sized, or the test would try to reserve
    // memory for all those facets.
    EXPECT_TRUE(file.facets.empty());
    EXPECT_NE(log.text().find("error: stl_open_count_facets: The file " + path + " has too many facets."),
              std::string::npos);
}

TEST(StlRead, SecondFileIsAppendedAfterTheFirst)
{
    TempDir dir;
    StlFile file;
    ASSERT_TRUE(stl_load(file, dir.write("a.stl", binaryWith(4).bytes())));
    BinaryStl second;
    for (int i = 0; i < 5; ++i)
        second.facet({0, 0, -10, 1, 0, -10, 0, 1, float(i)});
    // Counting adds to the facets already there, 4 + 5 = 9, but leaves the arrays alone. They must
    // grow before the read below, which starts at slot 4 so that the first file's facets stay.
    StlStream stream = stl_open_count_facets(file, dir.write("b.stl", second.bytes()));
    ASSERT_TRUE(stream);
    EXPECT_EQ(file.stats.facetCount, 9u);
    file.facets.resize(9);
    file.neighbors.resize(9);
    ASSERT_TRUE(stl_read_facets(file, stream.get(), 4, false));
    EXPECT_EQ(file.facets[3].vertex[0], Vec3f(0, 0, 3));
    EXPECT_EQ(file.facets[8].vertex[2], Vec3f(0, 1, 4));
    EXPECT_EQ(file.stats.min, Vec3f(0, 0, -10));
    EXPECT_EQ(file.stats.max, Vec3f(1, 1, 4));
}

TEST(StlRead, TruncatedBinaryFailsWithoutMessageOrCrash)
{
    TempDir dir;
    const std::string path = dir.write("t.stl", binaryWith(6).bytes());
    StlFile file;
    StlStream stream = stl_open_count_facets(file, path);
    ASSERT_TRUE(stream);
    // The file holds six records and the count now says seven, so the last read runs into the end
    // of the file. The arrays below are sized for seven, which gives that read a slot to work on.
    file.stats.facetCount += 1;  // a record beyond the end of the file
    file.facets.assign(file.stats.facetCount, StlFacet{});
    file.neighbors.assign(file.stats.facetCount, StlNeighbors{});
    LogCapture log;
    EXPECT_FALSE(stl_read_facets(file, stream.get(), 0, true));
    // A short read is reported through the return value alone.
    EXPECT_EQ(log.text(), "");
}

TEST(StlRead, NonFiniteCornerFailsTheRead)
{
    TempDir dir;
    BinaryStl stl = binaryWith(4);
    // Four good facets come first, so the message must name index 4, counted from zero.
    stl.facet({0, 0, 0, std::nanf(""), 0, 0, 0, 1, 0});
    LogCapture log;
    StlFile file;
    EXPECT_FALSE(stl_load(file, dir.write("nan.stl", stl.bytes())));
    EXPECT_NE(log.text().find("error: stl_read_facets: Facet 4 has a corner that is not a finite number"),
              std::string::npos);

    std::string text = asciiSolid(3);
    // The 15 characters cover the word and its first number. C number parsing accepts "inf", so
    // the text reader needs the check for finite values as well.
    text.replace(text.find("vertex 1.000000"), 15, "vertex inf");
    EXPECT_FALSE(stl_load(file, dir.write("inf.stl", text)));
}

TEST(StlRead, SmallBytesInTheProbeMeanAscii)
{
    TempDir dir;
    BinaryStl stl("not text at all");
    const float zero[3] = {0, 0, 0};
    const float corners[9] = {0, 0, 0, 2, 0, 0, 0, 2, 0};  // every byte below 128
    // Five facets make 334 bytes, too long for the rule that lets a small file with a matching
    // count pass as binary. The kind is then taken from the bytes, which are all below 128, and
    // parsing them as text fails.
    for (int i = 0; i < 5; ++i)
        stl.facet(zero, corners);
    const std::string path = dir.write("a.stl", stl.bytes());
    LogCapture log;
    StlFile file;
    EXPECT_FALSE(stl_load(file, path));
    EXPECT_EQ(file.stats.kind, StlKind::Ascii);
    EXPECT_NE(log.text().find("error: Something is syntactically very wrong with this ASCII STL! "), std::string::npos);
}

TEST(StlRead, AsciiFacetsCountAndRead)
{
    TempDir dir;
    const std::string text = asciiSolid(5) + "\n\n\n";
    const std::string path = dir.write("five.stl", text);
    StlFile file;
    StlStream stream = stl_open_count_facets(file, path);
    ASSERT_TRUE(stream);
    EXPECT_EQ(file.stats.facetCount, 5u);  // (7n + 1) / 7 lines; blank lines do not count
    EXPECT_STREQ(file.stats.header.data(), "solid test");
    // Closes the file before the same path is opened again. The StlFile keeps its count of 5, and
    // stl_load has to start over from zero, or the result would be 10.
    stream.reset();

    ASSERT_TRUE(stl_load(file, path));
    EXPECT_EQ(file.stats.kind, StlKind::Ascii);
    ASSERT_EQ(file.stats.facetCount, 5u);
    EXPECT_EQ(file.facets[3].vertex[2], Vec3f(0, 1, 3));
    EXPECT_EQ(file.facets[3].normal, Vec3f(0, 0, 1));
    EXPECT_EQ(file.stats.max, Vec3f(1, 1, 4));
}

TEST(StlRead, AsciiHeaderIsTheFirstLineCutAt80)
{
    const StlFile file = loadText(asciiSolid(2, std::string(100, 'n')));
    // The word "solid" and its blank take 6 characters, which leaves 74 of the 100 for the name.
    // Slot 80 holds the closing zero.
    EXPECT_EQ(std::string(file.stats.header.data()), "solid " + std::string(74, 'n'));
    EXPECT_EQ(file.stats.header[80], 0);
}

TEST(StlRead, CrLfLineEndsAreRead)
{
    TempDir dir;
    std::string text = asciiSolid(3);
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    StlFile file;
    ASSERT_TRUE(stl_load(file, dir.write("crlf.stl", crlf)));
    EXPECT_EQ(file.stats.facetCount, 3u);
}

TEST(StlRead, TwoSolidsAreOneFacetList)
{
    const StlFile file = loadText(asciiSolid(2, "a") + asciiSolid(3, "b"));
    ASSERT_EQ(file.facets.size(), 5u);
    // Slots 0 and 1 come from the first solid, so slot 4 is facet 2 of the second, at z = 2.
    EXPECT_EQ(file.facets[4].vertex[0], Vec3f(0, 0, 2));
}

TEST(StlRead, TextAfterTheLastSolidIsIgnored)
{
    // Unknown words are accepted only after an end line; between two facets the same kind of text
    // is a syntax error, as the "Garbage" case further down shows.
    const StlFile file = loadText(asciiSolid(4) + "made by some exporter\n");
    EXPECT_EQ(file.stats.facetCount, 4u);
}

struct SolidNameCase {
    const char* name;
    std::string first, last;
};

void PrintTo(const SolidNameCase& c, std::ostream* os) { *os << c.name; }

class StlSolidName : public testing::TestWithParam<SolidNameCase> {};

// The name after "solid" and "endsolid" is the rest of the line, whatever words it holds.
TEST_P(StlSolidName, IsReadToTheEndOfItsLine)
{
    std::string text = GetParam().first + "\n";
    for (int i = 0; i < 4; ++i) {
        const float c[9] = {0, 0, float(i), 1, 0, float(i), 0, 1, float(i)};
        text += asciiFacet(c);
    }
    text += GetParam().last + "\n";
    const StlFile file = loadText(text);
    EXPECT_EQ(file.stats.facetCount, 4u);
    EXPECT_EQ(file.facets[3].vertex[2], Vec3f(0, 1, 3));
    // The header keeps the whole first line, including the word "solid" and any keywords in the
    // name.
    EXPECT_EQ(std::string(file.stats.header.data()), GetParam().first);
}

// A reader that goes word by word would take a "facet" in the name for the start of a record, or
// an "endsolid" for the end. "FacetEndsTheLine" puts the word directly before the first real
// facet, where only the line end separates the two.
INSTANTIATE_TEST_SUITE_P(
    Names, StlSolidName,
    testing::Values(SolidNameCase{"FacetInTheName", "solid my facet model", "endsolid my facet model"},
                    SolidNameCase{"EndsolidFacet", "solid part", "endsolid facet"},
                    SolidNameCase{"EveryKeyword", "solid facet outer loop vertex endloop endfacet solid endsolid",
                                  "endsolid endfacet facet solid"},
                    SolidNameCase{"FacetEndsTheLine", "solid facet", "endsolid facet"}),
    [](const testing::TestParamInfo<SolidNameCase>& info) { return std::string(info.param.name); });

TEST(StlRead, ByteOrderMarkBeforeTheSolidIsSkipped)
{
    // The three bytes are the UTF-8 byte order mark. They must not end up in the header either, as
    // the last comparison shows.
    const StlFile file = loadText("\xEF\xBB\xBF" + asciiSolid(4));
    EXPECT_EQ(file.stats.facetCount, 4u);
    EXPECT_EQ(file.stats.kind, StlKind::Ascii);
    EXPECT_STREQ(file.stats.header.data(), "solid test");
}

TEST(StlRead, FacetsRunTogetherOnOneLineAreAllRead)
{
    TempDir dir;
    // The whole solid is a single line, so a facet count taken from the number of lines would come
    // out far below six.
    std::string text = "solid oneline";
    for (int i = 0; i < 6; ++i)
        text += " facet normal 0 0 1 outer loop vertex 0 0 " + std::to_string(i) + " vertex 1 0 " +
                std::to_string(i) + " vertex 0 1 " + std::to_string(i) + " endloop endfacet";
    text += " endsolid oneline\n";
    StlFile file;
    ASSERT_TRUE(stl_load(file, dir.write("one.stl", text)));
    EXPECT_EQ(file.stats.facetCount, 6u);
    EXPECT_EQ(file.facets[5].vertex[2], Vec3f(0, 1, 5));
}

TEST(StlRead, LongLinesDoNotInventFacets)
{
    TempDir dir;
    std::string text = "solid long\n";
    // The first vertex line of each facet is far longer than usual. A counter that reads in pieces
    // of fixed length must not take the pieces for lines of their own, or the count would exceed
    // three.
    for (int i = 0; i < 3; ++i)
        text += "facet normal 0 0 1\nouter loop\nvertex 0.000000000000000000000000000000000000000000000000000000000000"
                "000000000000000000000000000000000000000000000000 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";
    text += "endsolid long\n";
    StlFile file;
    ASSERT_TRUE(stl_load(file, dir.write("long.stl", text)));
    EXPECT_EQ(file.stats.facetCount, 3u);
}

TEST(StlRead, EndfacetAtTheVeryEndFails)
{
    TempDir dir;
    std::string text = asciiSolid(4);
    // This cut leaves the line end after the last "endfacet", so one more character has to go to
    // end the file right on the keyword.
    text.erase(text.rfind("endsolid"));
    text.pop_back();  // nothing after the last "endfacet"
    LogCapture log;
    StlFile file;
    EXPECT_FALSE(stl_load(file, dir.write("end.stl", text)));
    EXPECT_NE(log.text().find("error: Something is syntactically very wrong with this ASCII STL! "), std::string::npos);
}

// Each case replaces one piece of a valid text, from, with a broken one, to. The rest of the file
// stays valid, so the failure comes from that change.
struct SyntaxCase {
    const char* name;
    std::string from, to;
};

void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

class StlSyntax : public testing::TestWithParam<SyntaxCase> {};

TEST_P(StlSyntax, BrokenRecordFailsWithTheMessage)
{
    std::string text = asciiSolid(4);
    // Starting at 40 skips the first facet, whose "facet normal" comes right after the short name
    // line, so the reader has accepted at least one record before it meets the broken one.
    // "Garbage" lands one facet later, as the blanks before its keyword lie ahead of the starting
    // point.
    const std::size_t at = text.find(GetParam().from, text.find("facet normal", 40));
    // Stops with a clear failure if the text builder changes and no longer contains the piece to
    // replace.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, GetParam().from.size(), GetParam().to);
    TempDir dir;
    LogCapture log;
    StlFile file;
    EXPECT_FALSE(stl_load(file, dir.write("bad.stl", text)));
    EXPECT_NE(log.text().find("error: Something is syntactically very wrong with this ASCII STL! "), std::string::npos);
}

// "TwoCoordinates" leaves a vertex with two numbers, so the next word "vertex" stands where the
// third is expected. "EndloopGlued" begins with the right keyword, so comparing only the first
// seven letters would let it pass.
INSTANTIATE_TEST_SUITE_P(Records, StlSyntax,
                         testing::Values(SyntaxCase{"MissingLoop", "outer loop", "outer"},
                                         SyntaxCase{"WordInVertex", "vertex 1.000000", "vertex one"},
                                         SyntaxCase{"TwoCoordinates", "0.000000 1.000000\n", "1.000000\n"},
                                         SyntaxCase{"EndloopGlued", "endloop\n", "endloopx\n"},
                                         SyntaxCase{"NoEndfacet", "endfacet", "endface"},
                                         SyntaxCase{"Garbage", "  facet normal", "  garbage normal"}),
                         [](const testing::TestParamInfo<SyntaxCase>& info) { return std::string(info.param.name); });

TEST(StlRead, NormalThatIsNotANumberBecomesZero)
{
    std::string text = asciiSolid(4);
    // One bad component clears the whole normal, not just y, and the facet is kept. A bad corner,
    // in contrast, fails the read.
    text.replace(text.find("normal 0 0 1"), 12, "normal 0 x 1");
    const StlFile file = loadText(text);
    ASSERT_EQ(file.facets.size(), 4u);
    EXPECT_EQ(file.facets[0].normal, Vec3f(0, 0, 0));
    EXPECT_EQ(file.facets[1].normal, Vec3f(0, 0, 1));
}

TEST(StlRead, ShortestEdgeIsTheFirstEdgesLargestAxisDifference)
{
    std::string text = "solid s\n";
    // The first edge goes from (0,0,0) to (1,2,0), so its largest axis difference is 2, while its
    // length would be about 2.24. The later facets have a first edge with difference 1 and do not
    // lower the value; that is left to stl_connect_exact.
    const float first[9] = {0, 0, 0, 1, 2, 0, 0, 0, 3};
    text += asciiFacet(first);
    for (int i = 0; i < 3; ++i)
        text += asciiFacet(kTriangle);
    text += "endsolid s\n";
    const StlFile file = loadText(text);
    EXPECT_EQ(file.stats.shortestEdge, 2.0f);
}

TEST(StlRead, SignedAndExponentNumbers)
{
    std::string text = asciiSolid(4);
    // The 33 characters are one full vertex line without its end. 1.5 and -0.25 have exact binary
    // forms, so the comparison can ask for equality.
    text.replace(text.find("vertex 0.000000 0.000000 0.000000"), 33, "vertex +1.5E+00 -2.5e-1 3");
    const StlFile file = loadText(text);
    ASSERT_EQ(file.facets.size(), 4u);
    EXPECT_EQ(file.facets[0].vertex[0], Vec3f(1.5f, -0.25f, 3));
}

TEST(StlRead, WrittenFileReadsBack)
{
    TempDir dir;
    MeshModel model;
    // The values run from 1e-30 to 3e12 with both signs, so a format with a fixed number of
    // decimals would lose some of them. Nine significant digits are enough to restore any float.
    model.vertices = {Vec3f(0.1f, 0.2f, 0.3f), Vec3f(1.25f, -7e-5f, 3e12f), Vec3f(-1, 1, 1e-30f)};
    model.faces = {Vec3i(0, 1, 2), Vec3i(2, 1, 0), Vec3i(0, 2, 1), Vec3i(1, 0, 2)};
    const std::string path = dir.path("round.stl");
    ASSERT_TRUE(write_mesh_stl_ascii(model, path));
    StlFile file;
    ASSERT_TRUE(stl_load(file, path));
    ASSERT_EQ(file.stats.facetCount, 4u);
    // Face 1 is (2, 1, 0), so its first corner is model vertex 2.
    EXPECT_EQ(file.facets[1].vertex[0], model.vertices[2]);  // "% .8E" keeps every float exactly
    EXPECT_EQ(file.facets[1].vertex[1], model.vertices[1]);
}

// The README of the real meshes lists each STL file's triangle count.
TEST(StlRealMeshes, EveryFileReadsWithItsFacetCount)
{
    SKIP_WITHOUT_REAL_MESHES();
    const std::map<std::string, std::uint32_t> expected{
        {"20mm-xyz-cube.stl", 260},    {"cylinder.stl", 416},        {"featuretype.STL", 3476},
        {"icosahedron_ascii.stl", 20}, {"icosahedron_binary.stl", 20}, {"thingi10k_101951.stl", 168},
        {"thingi10k_50736.stl", 420},  {"thingi10k_52863.stl", 420},   {"thingi10k_68256.stl", 80},
        {"thingi10k_73340.stl", 168},  {"thingi10k_741527.stl", 44},   {"torus.STL", 8700},
        {"unit_sphere.STL", 1280}};
    for (const auto& [name, count] : expected) {
        SCOPED_TRACE(name);
        StlFile file;
        ASSERT_TRUE(stl_load(file, (realMeshDir() / name).string()));
        EXPECT_EQ(file.stats.facetCount, count);
        stl_connect_exact(file);
        // Asks only that links agree from both sides. Whether a mesh is closed is left open, so no
        // number of linked edges is expected here.
        EXPECT_TRUE(linksPointBack(file));
    }
}

}  // namespace
