// Runs the whole-job benchmark program on a small generated mesh and reads the JSON it prints.

#include "mesh/mesh_model.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// Runs the program at MESH_JOB_PATH as a child process on small meshes and checks its exit status,
// its output lines and its messages. runJob turns each JSON line of standard output into a
// key/value map and discards standard error, while runRaw keeps both streams as text to show what
// lands where. The fixture writes a closed octahedron into a scratch directory before each test
// and deletes the directory afterwards. The import's line comes first, then those of the job, then
// the export's, so tests assert the number of lines before they index into them.
struct JobRun {
    int status = -1;
    std::vector<std::map<std::string, std::string>> stages;  // one key/value map per JSON line
};

// The args pass through the shell, so spaces separate them. A status of -1 means that the command
// could not be started or did not exit normally.
JobRun runJob(const std::string& args)
{
    JobRun run;
    const std::string command = std::string(MESH_JOB_PATH) + " " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char line[4096];
    // Group 1 is the key and group 2 the value, either a quoted string or a bare number:
    // "faces_out":8 gives faces_out and 8.
    const std::regex field("\"([a-z_]+)\":(\"[^\"]*\"|[0-9.eE+-]+)");
    while (std::fgets(line, sizeof line, pipe)) {
        // Other lines are skipped, so indexes into stages count JSON lines only.
        if (line[0] != '{')
            continue;
        std::map<std::string, std::string> stage;
        const std::string text = line;
        for (std::sregex_iterator it(text.begin(), text.end(), field), end; it != end; ++it) {
            std::string value = (*it)[2];
            // The pattern guarantees both quotes, so the size is at least 2 and the subtraction
            // cannot wrap; "" becomes an empty value.
            if (value.front() == '"')
                value = value.substr(1, value.size() - 2);
            stage[(*it)[1]] = value;
        }
        run.stages.push_back(stage);
    }
    const int status = pclose(pipe);
    // pclose returns a wait status, from which the exit code has to be extracted.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Both streams of a run, kept apart.
struct RawRun {
    int status = -1;
    std::vector<std::string> out;  // standard output, line by line
    std::string err;
};

// Standard error goes to a file rather than a second pipe, so the child cannot block on one stream
// while this function reads the other. The shell truncates errFile at each start, so it holds the
// messages of one run.
RawRun runRaw(const std::string& args, const std::filesystem::path& errFile)
{
    RawRun run;
    const std::string command = std::string(MESH_JOB_PATH) + " " + args + " 2>" + errFile.string();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        text.append(chunk, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A final line end adds no empty entry, but a blank line in between does: "a\n\nb\n" gives
    // "a", "" and "b".
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        run.out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    // Read only after pclose has waited for the command, when its messages are all written.
    std::ifstream err(errFile);
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return run;
}

class MeshJob : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir_ = std::filesystem::temp_directory_path() / ("quorvex-mesh-job-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // An octahedron: 6 vertices, 8 faces, 12 edges.
        std::ofstream obj(input());
        // Each edge belongs to two faces, so the surface is closed. The stream is flushed and
        // closed at the end of SetUp, before a test starts the program.
        obj << "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n"
               "f 1 3 5\nf 3 2 5\nf 2 4 5\nf 4 1 5\nf 3 1 6\nf 2 3 6\nf 4 2 6\nf 1 4 6\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string input() const { return (dir_ / "octahedron.obj").string(); }
    std::string output(const char* name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

TEST_F(MeshJob, EveryJobReportsTheCountsItImplies)
{
    struct Case {
        std::string args;
        std::string stage;
        const char* facesOut;
        const char* verticesOut;
    };
    // The neighbour jobs leave the mesh as it is. Each butterfly level splits a face into four and
    // adds a vertex per edge: 8, 32, 128 faces and 6, 6 + 12 = 18, 18 + 48 = 66 vertices, the 48
    // edges being 2 x 12 + 3 x 8.
    for (const Case& c : {Case{"--job neighbors-serial", "neighbors-serial", "8", "6"},
                          Case{"--job neighbors-parallel", "neighbors-parallel", "8", "6"},
                          Case{"--job butterfly --set subdivisionCount=1", "butterfly", "32", "18"},
                          Case{"--job butterfly --set subdivisionCount=2", "butterfly", "128", "66"}}) {
        const JobRun run = runJob(input() + " " + c.args);
        ASSERT_EQ(run.status, 0) << c.args;
        ASSERT_EQ(run.stages.size(), 2u) << c.args;
        EXPECT_EQ(run.stages[0].at("stage"), "import");
        EXPECT_EQ(run.stages[0].at("faces_out"), "8");
        EXPECT_EQ(run.stages[1].at("stage"), c.stage);
        EXPECT_EQ(run.stages[1].at("faces_in"), "8");
        EXPECT_EQ(run.stages[1].at("faces_out"), c.facesOut) << c.args;
        EXPECT_EQ(run.stages[1].at("vertices_out"), c.verticesOut) << c.args;
        // The amount depends on the machine, so only its sign is checked.
        EXPECT_GT(std::stol(run.stages[1].at("peak_rss_kb")), 0);
    }
}

TEST_F(MeshJob, RepeatedRunsArePrintedOneByOne)
{
    const JobRun run = runJob(input() + " --job neighbors-parallel --repeat 3");
    ASSERT_EQ(run.status, 0);
    // One import serves all three runs: 1 + 3 lines, with run k at index k + 1.
    ASSERT_EQ(run.stages.size(), 4u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(run.stages[std::size_t(k) + 1].at("run"), std::to_string(k));
}

TEST_F(MeshJob, ExportedFileImportsAgainWithTheResultCounts)
{
    for (const char* name : {"out.obj", "out.stl"}) {
        const JobRun run = runJob(input() + " --job butterfly --set subdivisionCount=1 --export " + output(name));
        ASSERT_EQ(run.status, 0) << name;
        ASSERT_EQ(run.stages.size(), 3u);
        EXPECT_EQ(run.stages[2].at("stage"), "export");
        MeshModel again;
        ASSERT_TRUE(again.load(output(name))) << name;
        EXPECT_EQ(again.faces.size(), 32u) << name;
        // STL stores three corners per face, 96 here, so 18 also shows that loading joins the
        // equal ones.
        EXPECT_EQ(again.vertices.size(), 18u) << name;
    }
}

TEST_F(MeshJob, SubdivideRunsTheRequestAndSplitsItsTime)
{
    // The two subdivision types read different count options and report different partial times,
    // listed in stages. Two butterfly levels cut each edge into four, hence the same totals as N =
    // 4.
    struct Case {
        std::string args;
        const char* facesOut;
        const char* verticesOut;
        std::vector<const char*> stages;
    };
    // No smoothing at N = 4: 8 x 16 faces, 6 + 12 x 3 + 8 x 3 vertices.
    for (const Case& c :
         {Case{"--set subdivisionType=0 --set edgeSubdivisionCount=4", "128", "66",
               {"check_s", "copy_s", "extensions_s", "refinement_s", "smoothing_s", "stripping_s", "result_check_s"}},
          Case{"--set subdivisionType=1 --set subdivisionCount=2", "128", "66", {"check_s", "butterfly_s"}}}) {
        const JobRun run = runJob(input() + " --job subdivide " + c.args);
        ASSERT_EQ(run.status, 0) << c.args;
        ASSERT_EQ(run.stages.size(), 2u);
        const auto& line = run.stages[1];
        EXPECT_EQ(line.at("stage"), "subdivide");
        EXPECT_EQ(line.at("faces_out"), c.facesOut) << c.args;
        EXPECT_EQ(line.at("vertices_out"), c.verticesOut) << c.args;
        EXPECT_EQ(line.count("error"), 0u);
        double sum = 0;
        for (const char* key : c.stages) {
            ASSERT_EQ(line.count(key), 1u) << key << " in " << c.args;
            sum += std::stod(line.at(key));
        }
        // Time outside the listed steps is allowed, so the sum may fall short of the total. The
        // small margin absorbs the rounding of the printed values.
        EXPECT_LE(sum, std::stod(line.at("seconds")) + 1e-5);
    }
}

TEST_F(MeshJob, RefusedSubdivisionPrintsItsMessageAndFails)
{
    // The octahedron without its last face is open.
    std::ofstream(output("open.obj")) << "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n"
                                         "f 1 3 5\nf 3 2 5\nf 2 4 5\nf 4 1 5\nf 3 1 6\nf 2 3 6\nf 4 2 6\n";
    // The first request fails because of its mesh, whose edges 1-4, 4-6 and 6-1 have one face
    // each, the second because of its option on a closed mesh. Both still print a subdivide line,
    // with the error and an unchanged face count.
    for (const std::string& args : {output("open.obj") + " --job subdivide --set subdivisionType=0",
                                    input() + " --job subdivide --set edgeSubdivisionCount=1"}) {
        const JobRun run = runJob(args);
        EXPECT_NE(run.status, 0) << args;
        ASSERT_EQ(run.stages.size(), 2u) << args;
        EXPECT_EQ(run.stages[1].at("stage"), "subdivide");
        EXPECT_FALSE(run.stages[1].at("error").empty()) << args;
        EXPECT_EQ(run.stages[1].at("faces_out"), run.stages[1].at("faces_in"));
    }
}

TEST_F(MeshJob, BadRequestsFailWithNonZeroStatus)
{
    // The last request names no input file.
    for (const std::string& args : {output("missing.stl"), input() + " --job unknown", input() + " --set noSuchField=1",
                                    input() + " --set subdivisionCount=many", input() + " --repeat 0",
                                    std::string("--job butterfly")}) {
        const JobRun run = runJob(args);
        EXPECT_NE(run.status, 0) << args;
    }
}

// Scripts read standard output as JSON lines, so nothing else may reach it: not the readers'
// messages, not the log's lines, not this program's own errors.
TEST_F(MeshJob, StandardOutputHoldsJsonLinesOnlyAndMessagesGoToStandardError)
{
    // One face with five corners, then a facet that breaks off after its first vertex.
    std::ofstream(output("five.obj")) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 2 0\nf 1 2 3 4 5\n";
    std::ofstream(output("bad.stl")) << "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nendsolid\n";
    // jsonLines tells how far a run gets: 0 when the options or the import fail, 1 when only the
    // import succeeds, 2 when the subdivision is refused after it, 3 when the export succeeds too.
    // An empty inErr marks the run that must succeed.
    struct Case {
        std::string args;
        std::size_t jsonLines;
        std::vector<std::string> inErr;
    };
    const std::vector<Case> cases = {
        {output("five.obj"), 0, {"load_obj: failed to parse ", "more than 4 vertices.", "Failed to load OBJ file"}},
        {output("bad.stl"), 0, {"Failed to load STL file", "mesh_job: could not import"}},
        {output("missing.stl"), 0, {"Failed to load STL file"}},
        {input() + " --export " + output("no/such/dir/out.obj"), 1,
         {"stl_write_obj: Couldn't open", "mesh_job: could not export"}},
        {input() + " --export " + output("no/such/dir/out.stl"), 1, {"Failed to export STL file"}},
        {input() + " --export " + output("out.ply"), 1, {"Type of exported file is unsupported. Failed to export."}},
        {input() + " --job subdivide --set edgeDihedralAngleUpper=nan", 2,
         {"mesh_job: Edge dihedral angle upper must be a finite number of at least 0; it is nan."}},
        {input() + " --set noSuchField=1", 0, {"mesh_job: unknown option \"noSuchField\""}},
        {input() + " --job subdivide --set subdivisionType=0 --set edgeSubdivisionCount=2 --export " + output("ok.obj"),
         3, {}},
    };
    for (const Case& c : cases) {
        const RawRun run = runRaw(c.args, dir_ / "err.txt");
        EXPECT_EQ(run.out.size(), c.jsonLines) << c.args << "\nstandard error:\n" << run.err;
        // The whole line has to match, with stage as the first key. Strings may hold backslash
        // escapes such as \", and a bare nan or inf is rejected as a number.
        const std::regex jsonLine(R"(\{"stage":"[a-z-]+"(,"[a-z_]+":("([^"\\]|\\.)*"|[0-9.eE+-]+))*\})");
        for (const std::string& line : run.out)
            EXPECT_TRUE(std::regex_match(line, jsonLine)) << c.args << ": " << line;
        for (const std::string& text : c.inErr)
            EXPECT_NE(run.err.find(text), std::string::npos) << c.args << ": " << run.err;
        // The status must be non-zero exactly for the cases that list messages.
        EXPECT_EQ(run.status != 0, !c.inErr.empty()) << c.args;
    }
}

// The quickest way to a nonsense option: the request is refused with the option's name.
TEST_F(MeshJob, NonsenseOptionIsRefusedWithItsName)
{
    // One value of each kind: not a number, negative, zero and infinite.
    for (const char* assignment : {"edgeDihedralAngleUpper=nan", "maxVgsBaseVectorDeviation=-1",
                                   "desiredRadiusToHeightRatio=0", "sharpFanAverageTotalAngle=inf"}) {
        const JobRun run = runJob(input() + " --job subdivide --set " + assignment);
        // This refusal has its own exit code, where other tests accept any non-zero status. The
        // two lines show that the import had already finished.
        EXPECT_EQ(run.status, 3) << assignment;
        ASSERT_EQ(run.stages.size(), 2u) << assignment;
        EXPECT_NE(run.stages[1].at("error").find("must be a finite number"), std::string::npos) << assignment;
    }
}

}  // namespace
