#include "subdivision/edge_graph_dissection.h"

#include "subdivision/supernodal_cholesky.h"

#include <cholmod.h>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

using Status = EdgeGraphDissection::Status;

struct Common {
    cholmod_common c{};
    Common()
    {
        cholmod_start(&c);
        c.print = 0;
        // METIS's vertex separator does not catch its own failed allocations: it aborts the
        // process. CHOLMOD first allocates and frees a block of twice METIS's observed need and
        // answers out of memory when that fails.
        c.metis_memory = 2.0;
    }
    ~Common() { cholmod_finish(&c); }
    Common(const Common&) = delete;
    Common& operator=(const Common&) = delete;
};

cholmod_sparse patternView(int n, std::vector<int>& p, std::vector<int>& i, int stype)
{
    cholmod_sparse a;
    std::memset(&a, 0, sizeof a);
    a.nrow = std::size_t(n);
    a.ncol = std::size_t(n);
    a.nzmax = std::max<std::size_t>(1, i.size());
    a.p = p.data();
    a.i = i.data();
    a.stype = stype;
    a.itype = CHOLMOD_INT;
    a.xtype = CHOLMOD_PATTERN;
    a.dtype = CHOLMOD_DOUBLE;
    a.sorted = 1;
    a.packed = 1;
    return a;
}

class Dissector {
public:
    Dissector(const EdgeGraph& graph, int reach, std::size_t leafSize, EdgeGraphDissection& out)
        : graph(graph), reach(std::max(1, reach)), leafSize(std::max<std::size_t>(leafSize, 2)), out(out),
          local(graph.vertexCount(), -1), seen(graph.vertexCount(), 0)
    {
    }

    // Parts before their separator, depth first; `part` is ascending and is consumed. Appends the
    // part's top blocks to `roots`.
    void split(std::vector<int>&& part, std::vector<int>& roots)
    {
        if (out.status != Status::Success)
            return;
        if (part.size() <= leafSize) {
            emit(part, roots);
            return;
        }
        const int n = int(part.size());
        for (int l = 0; l < n; ++l)
            local[std::size_t(part[std::size_t(l)])] = l;
        std::vector<int> p(std::size_t(n) + 1, 0), i;
        for (int l = 0; l < n; ++l) {
            const int v = part[std::size_t(l)];
            for (int e = graph.start[std::size_t(v)]; e < graph.start[std::size_t(v) + 1]; ++e) {
                const int w = local[std::size_t(graph.neighbours[std::size_t(e)])];
                if (w >= 0)
                    i.push_back(w);
            }
            p[std::size_t(l) + 1] = int(i.size());
        }
        std::vector<int> partition(std::size_t(n), 0);
        long separatorSize = 0;
        if (!i.empty()) {
            cholmod_sparse a = patternView(n, p, i, 0);
            const std::lock_guard<std::mutex> lock(metisMutex());
            separatorSize = cholmod_metis_bisector(&a, nullptr, nullptr, partition.data(), &common.c);
            ++out.bisections;
        }
        std::vector<int>().swap(i);
        std::vector<int>().swap(p);
        if (separatorSize < 0) {
            for (const int v : part)
                local[std::size_t(v)] = -1;
            // The bisector is handed only graphs built here, which it cannot refuse as invalid: its
            // failure is METIS's failed allocation, which CHOLMOD may pass on as a plain error.
            out.status = Status::OutOfMemory;
            return;
        }

        std::size_t sideSize[2] = {0, 0};
        for (const int s : partition)
            if (s < 2)
                ++sideSize[s];
        // Every vertex of the larger side within `reach` edges of the smaller side joins the
        // separator; paths through vertices outside the part count, since the matrix couples
        // through them too.
        const int larger = sideSize[1] > sideSize[0] ? 1 : 0;
        if (reach > 1 && sideSize[0] > 0 && sideSize[1] > 0) {
            ++stamp;
            std::vector<int> frontier, next;
            for (int l = 0; l < n; ++l)
                if (partition[std::size_t(l)] == 1 - larger) {
                    frontier.push_back(part[std::size_t(l)]);
                    seen[std::size_t(part[std::size_t(l)])] = stamp;
                }
            for (int d = 1; d <= reach && !frontier.empty(); ++d) {
                next.clear();
                for (const int u : frontier)
                    for (int e = graph.start[std::size_t(u)]; e < graph.start[std::size_t(u) + 1]; ++e) {
                        const int w = graph.neighbours[std::size_t(e)];
                        if (seen[std::size_t(w)] == stamp)
                            continue;
                        seen[std::size_t(w)] = stamp;
                        next.push_back(w);
                        const int lw = local[std::size_t(w)];
                        if (lw >= 0 && partition[std::size_t(lw)] == larger)
                            partition[std::size_t(lw)] = 2;
                    }
                std::swap(frontier, next);
            }
        }
        for (const int v : part)
            local[std::size_t(v)] = -1;

        std::vector<int> sides[2], separator;
        for (int l = 0; l < n; ++l) {
            const int s = partition[std::size_t(l)];
            (s == 2 ? separator : sides[s]).push_back(part[std::size_t(l)]);
        }
        if (sides[0].size() == part.size() || sides[1].size() == part.size() || separator.size() == part.size()) {
            emit(part, roots);
            return;
        }
        std::vector<int>().swap(part);
        partition = std::vector<int>();
        std::vector<int> children;
        split(std::move(sides[0]), children);
        split(std::move(sides[1]), children);
        if (separator.empty()) {  // the part was not connected
            roots.insert(roots.end(), children.begin(), children.end());
            return;
        }
        emit(separator, roots);
        for (const int c : children)
            out.parent[std::size_t(c)] = roots.back();
    }

private:
    void emit(const std::vector<int>& block, std::vector<int>& roots)
    {
        if (block.empty())
            return;
        out.vertices.insert(out.vertices.end(), block.begin(), block.end());
        out.blockStarts.push_back(int(out.vertices.size()));
        out.parent.push_back(-1);
        roots.push_back(int(out.parent.size()) - 1);
    }

    const EdgeGraph& graph;
    const int reach;
    const std::size_t leafSize;
    EdgeGraphDissection& out;
    std::vector<int> local;  // index in the part being split, -1 elsewhere
    std::vector<int> seen;   // the stamp of the last widening that reached the vertex
    int stamp = 0;
    Common common;
};

}  // namespace

EdgeGraph EdgeGraph::ofFaces(const std::vector<Vec3i>& faces, std::size_t vertexCount)
{
    EdgeGraph g;
    g.start.assign(vertexCount + 1, 0);
    const auto valid = [&](const Vec3i& f) {
        for (int c = 0; c < 3; ++c)
            if (f[c] < 0 || std::size_t(f[c]) >= vertexCount)
                return false;
        return true;
    };
    for (const Vec3i& f : faces)
        if (valid(f))
            for (int c = 0; c < 3; ++c)
                g.start[std::size_t(f[c]) + 1] += 2;
    for (std::size_t v = 0; v < vertexCount; ++v)
        g.start[v + 1] += g.start[v];
    std::vector<int> fill(g.start.begin(), g.start.end() - 1);
    g.neighbours.resize(std::size_t(g.start[vertexCount]));
    for (const Vec3i& f : faces)
        if (valid(f))
            for (int c = 0; c < 3; ++c) {
                const int a = f[c], b = f[(c + 1) % 3], z = f[(c + 2) % 3];
                g.neighbours[std::size_t(fill[std::size_t(a)]++)] = b;
                g.neighbours[std::size_t(fill[std::size_t(a)]++)] = z;
            }
    // Sorted, without repeats or self-loops, compacted in place.
    int at = 0;
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const auto first = g.neighbours.begin() + g.start[v];
        const auto last = g.neighbours.begin() + g.start[v + 1];
        std::sort(first, last);
        g.start[v] = at;
        int previous = -1;
        for (auto it = first; it != last; ++it)
            if (*it != previous && *it != int(v)) {
                g.neighbours[std::size_t(at++)] = *it;
                previous = *it;
            }
    }
    g.start[vertexCount] = at;
    g.neighbours.resize(std::size_t(at));
    g.neighbours.shrink_to_fit();
    return g;
}

EdgeGraphDissection dissectEdgeGraph(const EdgeGraph& graph, int reach, std::size_t leafSize)
{
    EdgeGraphDissection out;
    const std::size_t n = graph.vertexCount();
    out.vertices.reserve(n);
    std::vector<int> all(n);
    for (std::size_t v = 0; v < n; ++v)
        all[v] = int(v);
    std::vector<int> roots;
    Dissector(graph, reach, leafSize, out).split(std::move(all), roots);
    if (out.status != Status::Success) {
        out.vertices.clear();
        out.blockStarts.assign(1, 0);
        out.parent.clear();
    }
    return out;
}

EdgeGraphDissection::Status orderUnknowns(const EdgeGraphDissection& dissection,
                                          const std::vector<std::size_t>& columnOfVertex,
                                          const Eigen::SparseMatrix<double, Eigen::ColMajor, int>& upper,
                                          std::vector<int>& ordering)
{
    using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
    const std::size_t n = std::size_t(upper.cols());
    const std::size_t blocks = dissection.blockCount();

    // Each block's columns, ascending, so that the upper triangle restricted to them stays upper.
    std::vector<int> blockOf(n, -1), localOf(n, -1);
    std::vector<std::size_t> offset(blocks + 1, 0);
    std::vector<int> columns;
    columns.reserve(n);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t first = columns.size();
        for (int k = dissection.blockStarts[b]; k < dissection.blockStarts[b + 1]; ++k) {
            const std::size_t v = std::size_t(dissection.vertices[std::size_t(k)]);
            if (v < columnOfVertex.size() && columnOfVertex[v] < n)
                columns.push_back(int(columnOfVertex[v]));
        }
        std::sort(columns.begin() + std::ptrdiff_t(first), columns.end());
        for (std::size_t k = first; k < columns.size(); ++k) {
            if (blockOf[std::size_t(columns[k])] >= 0)
                return Status::Failed;
            blockOf[std::size_t(columns[k])] = int(b);
            localOf[std::size_t(columns[k])] = int(k - first);
        }
        offset[b + 1] = columns.size();
    }
    if (columns.size() != n)
        return Status::Failed;

    std::vector<int> result(n);
    std::atomic<int> worst{int(Status::Success)};
    tbb::enumerable_thread_specific<Common> commons;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<int> p, i, perm;
        for (std::size_t b = r.begin(); b != r.end(); ++b) {
            const std::size_t first = offset[b];
            const int m = int(offset[b + 1] - first);
            if (m <= 2) {
                for (int k = 0; k < m; ++k)
                    result[first + std::size_t(k)] = columns[first + std::size_t(k)];
                continue;
            }
            p.assign(std::size_t(m) + 1, 0);
            i.clear();
            for (int k = 0; k < m; ++k) {
                for (SparseMatrix::InnerIterator it(upper, columns[first + std::size_t(k)]); it; ++it)
                    if (std::size_t(it.row()) < n && blockOf[std::size_t(it.row())] == int(b))
                        i.push_back(localOf[std::size_t(it.row())]);
                p[std::size_t(k) + 1] = int(i.size());
            }
            cholmod_sparse a = patternView(m, p, i, 1);
            perm.resize(std::size_t(m));
            cholmod_common& c = commons.local().c;
            if (!cholmod_amd(&a, nullptr, 0, perm.data(), &c)) {
                int expected = int(Status::Success);
                // As for the bisector: a pattern built here fails only for want of memory.
                worst.compare_exchange_strong(expected, int(Status::OutOfMemory));
                return;
            }
            for (int k = 0; k < m; ++k)
                result[first + std::size_t(k)] = columns[first + std::size_t(perm[std::size_t(k)])];
        }
    });
    if (worst.load() != int(Status::Success))
        return Status(worst.load());
    ordering = std::move(result);
    return Status::Success;
}
