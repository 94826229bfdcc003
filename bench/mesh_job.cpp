// mesh_job: runs one whole mesh job (import, an optional job, an optional export) on a real file
// and prints one JSON line per stage, so the tool's main roads can be timed outside the window.
//
//   mesh_job FILE [--job NAME] [--repeat K] [--set FIELD=VALUE]... [--available-memory BYTES]
//            [--export PATH]
//
// Jobs: none, neighbors-serial, neighbors-parallel, butterfly (passes from subdivisionCount),
// subdivide (one whole request through the entry point the app's "Subdivide" uses, as the options
// set; its line adds the time of every stage as "<stage>_s" and, when the request is refused, its
// "error" with a non-zero exit), pipeline (the pipeline alone with the "No smoothing" factory under
// whatever type is set, so that the feature stages of the Laplacian types can be timed without
// their fairing; the input is not checked). A job's line also gives "job_peak_kb", the job's peak
// resident memory above the "resident_before_kb" that the process held when it started; the
// subdivide job also its "estimate_bytes", the peak it estimated before its heavy work, which it
// compares with the machine's available memory or the figure of --available-memory.
//
// Standard output carries the JSON lines only, so that scripts can read it; the readers' and
// writers' own messages, the log and this program's errors go to standard error.

#include "mesh/face_neighbors.h"
#include "mesh/mesh_io.h"
#include "mesh/mesh_model.h"
#include "subdivision/butterfly.h"
#include "subdivision/options.h"
#include "subdivision/pipeline.h"
#include "subdivision/subdivide.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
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

// A "Name:   value kB" line of /proc/self/status; 0 when absent.
long statusKilobytes(const std::string& name)
{
    std::ifstream in("/proc/self/status");
    std::string word;
    while (in >> word)
        if (word == name + ":") {
            long kb = 0;
            in >> kb;
            return kb;
        }
    return 0;
}

// Sets the process's peak resident memory back to its current figure, so that the peak read after
// a job is the job's own.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

long peakResidentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// "sharp edges" -> "sharp_edges_s", "smoothing/solves" -> "smoothing_solves_s".
std::string stageKey(const std::string& name)
{
    std::string key;
    for (const char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c >= 'A' && c <= 'Z')
            key += char(c - 'A' + 'a');
        else if (alnum)
            key += c;
        else if (!key.empty() && key.back() != '_')
            key += '_';
    }
    return key + (key.empty() || key.back() == '_' ? "s" : "_s");
}

// One field per stage name, in the order the names first appear; repeated names are summed.
std::string stageFields(const StageTimes& stages)
{
    std::vector<std::pair<std::string, double>> summed;
    for (const StageTime& s : stages) {
        const std::string key = stageKey(s.name);
        auto it = std::find_if(summed.begin(), summed.end(), [&](const auto& e) { return e.first == key; });
        if (it == summed.end())
            summed.emplace_back(key, s.seconds);
        else
            it->second += s.seconds;
    }
    std::string out;
    for (const auto& [key, seconds] : summed) {
        char number[32];
        std::snprintf(number, sizeof number, "%.6f", seconds);
        out += ",\"" + key + "\":" + number;
    }
    return out;
}

void printStage(std::FILE* json, const std::string& stage, int run, double seconds, Counts in, Counts out,
                const std::string& extra = "")
{
    std::fprintf(json, "{\"stage\":\"%s\",\"run\":%d,\"seconds\":%.6f,\"faces_in\":%zu,\"vertices_in\":%zu,"
                 "\"faces_out\":%zu,\"vertices_out\":%zu,\"peak_rss_kb\":%ld%s}\n",
                 stage.c_str(), run, seconds, in.faces, in.vertices, out.faces, out.vertices, peakResidentKilobytes(),
                 extra.c_str());
    std::fflush(json);
}

template <class F>
double timed(F&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What a job did: a result mesh, or none when it leaves the mesh as it is (the searches), so that
// no copy of the mesh is timed with it; a refused request's message; the stages it timed itself.
struct JobOutcome {
    std::optional<IndexedMesh> mesh;
    std::string error;
    StageTimes stages;
    std::size_t estimatedBytes = 0;
    RequestSize size;
};

// The count the request ran with: passes for Modified butterfly, else the edge subdivision count.
std::int32_t countOf(const RequestSize& size)
{
    const SubdivisionOptions& o = SubdivisionOptions::instance();
    return size.type == SubdivisionType::ModifiedButterfly ? o.subdivisionCount : o.edgeSubdivisionCount;
}

// What the subdivide job is told the machine has; the machine's own reading unless
// --available-memory sets a figure.
MemoryReading memoryReading = availableMemoryBytes;

using Job = std::function<JobOutcome(const IndexedMesh&)>;

Job searchJob(FaceNeighborTable (*search)(const IndexedMesh&))
{
    return [search](const IndexedMesh& m) -> JobOutcome {
        if (search(m).size() != m.faces.size())
            throw std::runtime_error("neighbour table of the wrong size");
        return {};
    };
}

const std::map<std::string, Job>& jobs()
{
    static const std::map<std::string, Job> table = {
        {"neighbors-serial", searchJob(its_find_neighbors)},
        {"neighbors-parallel", searchJob(its_find_neighbors_parallel)},
        {"butterfly",
         [](const IndexedMesh& m) -> JobOutcome {
             return {subdivideModifiedButterfly(m, SubdivisionOptions::instance().subdivisionCount), {}, {}, 0, {}};
         }},
        {"pipeline",
         [](const IndexedMesh& m) -> JobOutcome {
             SubdivisionPipeline pipeline(m, std::make_unique<SubdivisonAlgorithmFactory>());
             pipeline.run();
             return {pipeline.takeResult(), {}, pipeline.stageTimes(), 0, {}};
         }},
        {"subdivide",
         [](const IndexedMesh& m) -> JobOutcome {
             SubdivisionRequestResult r = subdivide(m, memoryReading);
             return {std::move(r.mesh), std::move(r.error), std::move(r.stages), r.estimatedBytes, r.size};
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
        else if (args[i] == "--available-memory") {
            const std::size_t bytes = std::stoull(next());
            memoryReading = [bytes] { return bytes; };
        }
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

int run(const Request& r, std::FILE* json)
{
    MeshModel model;
    bool imported = false;
    const double importSeconds = timed([&] { imported = import_mesh(r.input, model); });
    if (!imported) {
        std::fprintf(stderr, "mesh_job: could not import %s\n", r.input.c_str());
        return 1;
    }
    printStage(json, "import", 0, importSeconds, {}, countsOf(model));

    std::optional<IndexedMesh> result;
    if (r.job != "none") {
        const Job& job = jobs().at(r.job);
        for (int k = 0; k < r.repeat; ++k) {
            JobOutcome outcome;
            result.reset();
            resetPeakResident();
            const long residentBefore = statusKilobytes("VmRSS");
            const double seconds = timed([&] { outcome = job(model); });
            const long jobPeak = statusKilobytes("VmHWM") - residentBefore;
            result = std::move(outcome.mesh);
            std::string extra = stageFields(outcome.stages) + ",\"resident_before_kb\":" +
                                std::to_string(residentBefore) + ",\"job_peak_kb\":" + std::to_string(jobPeak);
            if (outcome.estimatedBytes > 0)
                extra += ",\"estimate_bytes\":" + std::to_string(outcome.estimatedBytes) +
                         ",\"strip_edges\":" + std::to_string(outcome.size.stripEdges) +
                         ",\"free_regions\":" + std::to_string(outcome.size.regions.size()) + ",\"unknowns\":" +
                         std::to_string(std::llround(estimatedUnknowns(outcome.size, countOf(outcome.size))));
            if (!outcome.error.empty())
                extra += ",\"error\":" + jsonString(outcome.error);
            printStage(json, r.job, k, seconds, countsOf(model), result ? countsOf(*result) : countsOf(model), extra);
            if (!outcome.error.empty()) {
                std::fprintf(stderr, "mesh_job: %s\n", outcome.error.c_str());
                return 3;
            }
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
        printStage(json, "export", 0, seconds, countsOf(out), countsOf(out));
    }
    return 0;
}

// The stream of the JSON lines: the original standard output, kept aside, while descriptor 1 (and
// with it stdout, std::cout and the log's default sink) is pointed at standard error.
std::FILE* takeStandardOutputForJson()
{
    std::fflush(stdout);
    const int kept = ::dup(STDOUT_FILENO);
    if (kept < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return nullptr;
    return ::fdopen(kept, "w");
}

}  // namespace

int main(int argc, char** argv)
{
    std::FILE* json = takeStandardOutputForJson();
    if (!json) {
        std::perror("mesh_job: cannot set standard output aside");
        return 2;
    }
    try {
        return run(parse(argc, argv), json);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mesh_job: %s\n", e.what());
        return 2;
    }
}
