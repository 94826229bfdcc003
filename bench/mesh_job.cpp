// mesh_job: runs one whole mesh job (import, an optional job, an optional export) on a real file
// and prints one JSON line per stage, so the tool's main roads can be timed outside the window.
//
//   mesh_job FILE [--job NAME] [--repeat K] [--set FIELD=VALUE]... [--export PATH]
//
// Jobs: none, neighbors-serial, neighbors-parallel, butterfly (passes from subdivisionCount).

#include "mesh/face_neighbors.h"
#include "mesh/mesh_io.h"
#include "mesh/mesh_model.h"
#include "subdivision/butterfly.h"
#include "subdivision/options.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Counts {
    std::size_t faces = 0;
    std::size_t vertices = 0;
};

Counts countsOf(const IndexedMesh& mesh) { return {mesh.faces.size(), mesh.vertices.size()}; }

long peakResidentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void printStage(const std::string& stage, int run, double seconds, Counts in, Counts out)
{
    std::printf("{\"stage\":\"%s\",\"run\":%d,\"seconds\":%.6f,\"faces_in\":%zu,\"vertices_in\":%zu,"
                "\"faces_out\":%zu,\"vertices_out\":%zu,\"peak_rss_kb\":%ld}\n",
                stage.c_str(), run, seconds, in.faces, in.vertices, out.faces, out.vertices, peakResidentKilobytes());
    std::fflush(stdout);
}

template <class F>
double timed(F&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A job turns the imported mesh into a result mesh, or answers none when it leaves the mesh as it
// is (the searches), so that no copy of the mesh is timed with it.
using Job = std::function<std::optional<IndexedMesh>(const IndexedMesh&)>;

Job searchJob(FaceNeighborTable (*search)(const IndexedMesh&))
{
    return [search](const IndexedMesh& m) -> std::optional<IndexedMesh> {
        if (search(m).size() != m.faces.size())
            throw std::runtime_error("neighbour table of the wrong size");
        return std::nullopt;
    };
}

const std::map<std::string, Job>& jobs()
{
    static const std::map<std::string, Job> table = {
        {"neighbors-serial", searchJob(its_find_neighbors)},
        {"neighbors-parallel", searchJob(its_find_neighbors_parallel)},
        {"butterfly",
         [](const IndexedMesh& m) -> std::optional<IndexedMesh> {
             return subdivideModifiedButterfly(m, SubdivisionOptions::instance().subdivisionCount);
         }},
    };
    return table;
}

// Options are set by field name so that every subdivision type can be driven from the command line.
void setOption(const std::string& assignment)
{
    const std::size_t eq = assignment.find('=');
    if (eq == std::string::npos)
        throw std::invalid_argument("expected FIELD=VALUE, got \"" + assignment + "\"");
    const std::string field = assignment.substr(0, eq);
    const std::string value = assignment.substr(eq + 1);
    SubdivisionOptions& o = SubdivisionOptions::instance();
    auto asBool = [&] {
        if (value == "true" || value == "1")
            return true;
        if (value == "false" || value == "0")
            return false;
        throw std::invalid_argument("not a flag: \"" + value + "\"");
    };
    auto asInt = [&] { std::size_t used = 0; const int v = std::stoi(value, &used); if (used != value.size()) throw std::invalid_argument("not an integer: \"" + value + "\""); return v; };
    auto asDouble = [&] { std::size_t used = 0; const double v = std::stod(value, &used); if (used != value.size()) throw std::invalid_argument("not a number: \"" + value + "\""); return v; };
    const std::map<std::string, std::function<void()>> setters = {
        {"subdivisionType", [&] { o.subdivisionType = asInt(); }},
        {"edgeSubdivisionCount", [&] { o.edgeSubdivisionCount = asInt(); }},
        {"subdivisionCount", [&] { o.subdivisionCount = asInt(); }},
        {"keepSharpEdges", [&] { o.keepSharpEdges = asBool(); }},
        {"keepSharpFans", [&] { o.keepSharpFans = asBool(); }},
        {"edgeDihedralAngleUpper", [&] { o.edgeDihedralAngleUpper = asDouble(); }},
        {"edgeDihedralAngleLower", [&] { o.edgeDihedralAngleLower = asDouble(); }},
        {"sharpEdgePathConnectionAngle", [&] { o.sharpEdgePathConnectionAngle = asDouble(); }},
        {"sharpFanAverageTotalAngle", [&] { o.sharpFanAverageTotalAngle = asDouble(); }},
        {"preventShrinking", [&] { o.preventShrinking = asBool(); }},
        {"maxVgsTriangleInteriorAngle", [&] { o.maxVgsTriangleInteriorAngle = asDouble(); }},
        {"minVgsTotalDihedralAngles", [&] { o.minVgsTotalDihedralAngles = asDouble(); }},
        {"maxVgsBaseVectorDeviation", [&] { o.maxVgsBaseVectorDeviation = asDouble(); }},
        {"desiredRadiusToHeightRatio", [&] { o.desiredRadiusToHeightRatio = asDouble(); }},
        {"keepSurfaceExtensions", [&] { o.keepSurfaceExtensions = asBool(); }},
        {"useCholeskyLlt", [&] { o.useCholeskyLlt = asBool(); }},
        {"keepVgsScaledDown", [&] { o.keepVgsScaledDown = asBool(); }},
    };
    const auto it = setters.find(field);
    if (it == setters.end())
        throw std::invalid_argument("unknown option \"" + field + "\"");
    it->second();
}

struct Request {
    std::string input;
    std::string job = "none";
    int repeat = 1;
    std::string exportPath;
};

Request parse(int argc, char** argv)
{
    Request r;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto next = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw std::invalid_argument(args[i] + " needs a value");
            return args[++i];
        };
        if (args[i] == "--job")
            r.job = next();
        else if (args[i] == "--repeat")
            r.repeat = std::stoi(next());
        else if (args[i] == "--set")
            setOption(next());
        else if (args[i] == "--export")
            r.exportPath = next();
        else if (!args[i].empty() && args[i][0] == '-')
            throw std::invalid_argument("unknown argument \"" + args[i] + "\"");
        else if (r.input.empty())
            r.input = args[i];
        else
            throw std::invalid_argument("only one input file is taken");
    }
    if (r.input.empty())
        throw std::invalid_argument("no input file given");
    if (r.repeat < 1)
        throw std::invalid_argument("--repeat must be at least 1");
    if (r.job != "none" && !jobs().count(r.job))
        throw std::invalid_argument("unknown job \"" + r.job + "\"");
    return r;
}

int run(const Request& r)
{
    MeshModel model;
    bool imported = false;
    const double importSeconds = timed([&] { imported = import_mesh(r.input, model); });
    if (!imported) {
        std::fprintf(stderr, "mesh_job: could not import %s\n", r.input.c_str());
        return 1;
    }
    printStage("import", 0, importSeconds, {}, countsOf(model));

    std::optional<IndexedMesh> result;
    if (r.job != "none") {
        const Job& job = jobs().at(r.job);
        for (int k = 0; k < r.repeat; ++k) {
            const double seconds = timed([&] { result = job(model); });
            printStage(r.job, k, seconds, countsOf(model), result ? countsOf(*result) : countsOf(model));
        }
    }

    if (!r.exportPath.empty()) {
        const MeshModel out(result ? *result : static_cast<const IndexedMesh&>(model));
        bool exported = false;
        const double seconds = timed([&] { exported = export_mesh(r.exportPath, out); });
        if (!exported) {
            std::fprintf(stderr, "mesh_job: could not export %s\n", r.exportPath.c_str());
            return 1;
        }
        printStage("export", 0, seconds, countsOf(out), countsOf(out));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mesh_job: %s\n", e.what());
        return 2;
    }
}
