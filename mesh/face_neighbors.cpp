#include "mesh/face_neighbors.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <memory>

IncidentFacesIndex::IncidentFacesIndex(const IndexedMesh& mesh)
{
    const std::size_t vertexCount = mesh.vertices.size();
    offsets.assign(vertexCount + 1, 0);
    for (const Vec3i& face : mesh.faces)
        for (int c = 0; c < 3; ++c)
            ++offsets[std::size_t(face[c]) + 1];
    for (std::size_t i = 2; i <= vertexCount; ++i)
        offsets[i] += offsets[i - 1];

    faceIds.assign(offsets[vertexCount], 0);
    for (std::size_t i = 0; i < mesh.faces.size(); ++i)
        for (int c = 0; c < 3; ++c)
            faceIds[offsets[std::size_t(mesh.faces[i][c])]++] = i;

    for (std::size_t i = vertexCount; i >= 1; --i)
        offsets[i] = offsets[i - 1];
    offsets[0] = 0;
}

namespace {

// The face across edge j of face a among later faces, with the corner of that face where the edge starts.
struct Candidate {
    int face = -1;
    int corner = -1;
};

Candidate findCandidate(const IndexedMesh& mesh, const IncidentFacesIndex& index, std::size_t a, int j)
{
    const Vec3i& fa = mesh.faces[a];
    const int u = fa[j];
    const int w = fa[(j + 1) % 3];
    for (std::uint64_t k = index.offsets[std::size_t(u)]; k < index.offsets[std::size_t(u) + 1]; ++k) {
        const std::uint64_t d = index.faceIds[k];
        if (d <= a)
            continue;
        const Vec3i& fd = mesh.faces[d];
        const int e = fd[0] == w ? 0 : fd[1] == w ? 1 : fd[2] == w ? 2 : -1;
        if (e < 0)
            continue;
        if (fd[(e + 1) % 3] == u)
            return {int(d), e};
    }
    return {};
}

void link(FaceNeighborTable& table, std::size_t a, int j, Candidate c)
{
    table[a][j] = c.face;
    table[std::size_t(c.face)][c.corner] = int(a);
}

}  // namespace

FaceNeighborTable its_find_neighbors(const IndexedMesh& mesh)
{
    if (mesh.faces.empty())
        return {};
    const IncidentFacesIndex index(mesh);
    FaceNeighborTable table(mesh.faces.size(), Vec3i(-1, -1, -1));
    for (std::size_t a = 0; a < mesh.faces.size(); ++a)
        for (int j = 0; j < 3; ++j) {
            if (table[a][j] != -1)
                continue;
            const Candidate c = findCandidate(mesh, index, a, j);
            if (c.face >= 0)
                link(table, a, j, c);
        }
    return table;
}

FaceNeighborTable its_find_neighbors_parallel(const IndexedMesh& mesh)
{
    if (mesh.faces.empty())
        return {};
    const IncidentFacesIndex index(mesh);
    const std::size_t faceCount = mesh.faces.size();
    FaceNeighborTable table(faceCount, Vec3i(-1, -1, -1));

    // Phase 1 reads only faces and index; each face's record is written by its own task alone.
    struct FaceCandidates {
        Vec3i face;
        std::int8_t corner[3];
    };
    // Left uninitialised on purpose: every record is written in phase 1, so its pages are
    // first touched by the workers rather than zeroed on the calling thread.
    std::unique_ptr<FaceCandidates[]> candidates(new FaceCandidates[faceCount]);
    const std::size_t grain = std::max<std::size_t>(1, std::size_t(tbb::this_task_arena::max_concurrency()));
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, faceCount, grain),
        [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t a = range.begin(); a != range.end(); ++a)
                for (int j = 0; j < 3; ++j) {
                    const Candidate c = findCandidate(mesh, index, a, j);
                    candidates[a].face[j] = c.face;
                    candidates[a].corner[j] = std::int8_t(c.corner);
                }
        },
        tbb::auto_partitioner());

    // Phase 2 replays the serial linking order on the calling thread.
    for (std::size_t a = 0; a < faceCount; ++a)
        for (int j = 0; j < 3; ++j)
            if (table[a][j] == -1 && candidates[a].face[j] >= 0)
                link(table, a, j, {candidates[a].face[j], candidates[a].corner[j]});
    return table;
}
