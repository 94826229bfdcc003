#pragma once

// The one entry point of a subdivision request: the "Subdivide" action of the panel and the
// mesh_job program both run a request through subdivide(), which makes every decision (whether the
// input can be subdivided, which road the type takes, whether the result can be stored) and answers
// either a mesh or a message for the user.

#include "mesh/types.h"
#include "subdivision/available_memory.h"
#include "subdivision/options.h"
#include "subdivision/request_memory.h"
#include "subdivision/stage_time.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SubdivisonAlgorithmFactory;

struct SubdivisionRequestResult {
    std::optional<IndexedMesh> mesh;  // the result, set only on success
    std::string error;                // why the request was refused or failed; empty on success
    std::vector<StageTime> stages;    // where the time went, in order
    RequestSize size;                 // what the memory estimate was made from
    std::size_t estimatedBytes = 0;   // the peak memory the request was estimated to need

    bool ok() const { return mesh.has_value(); }
};

// The memory a request may take, read when the request knows its size.
using MemoryReading = std::function<std::size_t()>;

// Runs one request on input with the process-wide SubdivisionOptions::instance() (the stages of the
// core read it too). Never throws for bad input or a failed stage: it answers an error, and the
// caller's mesh is never touched. A request whose estimated peak memory exceeds what
// availableMemory answers is refused before its heavy work: Modified butterfly before it starts,
// the other types after the surface extensions, before the refinement. keptBytesPerResultFace is
// what the caller will hold per face of the result; the estimate covers it too.
//
// Stage names: "check" (the input check), then for Modified butterfly "butterfly"; for the other
// types "copy" (the pipeline's working mesh), the pipeline's own stages ("sharp edges", "VGS",
// "extensions", "refinement", "scaling", "smoothing" with its "smoothing/..." steps, "unscaling",
// "stripping", each only when it ran), then "result check".
SubdivisionRequestResult subdivide(const IndexedMesh& input, const MemoryReading& availableMemory = availableMemoryBytes,
                                   double keptBytesPerResultFace = 0);

// The algorithm factory of a type that runs through the pipeline; none for a type that does not
// (Modified butterfly, or a type whose algorithm is not available).
std::unique_ptr<SubdivisonAlgorithmFactory> makeAlgorithmFactory(SubdivisionType type);
