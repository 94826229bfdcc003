/*
 * Pairs up facet edges with equal end points and records each pair as neighbour links on both
 * facets. The exact pass drops collapsed facets, sizes a chained hash table from the facets that
 * remain, turns each facet side into a direction-independent key and inserts it. An edge that
 * meets an equal one from another facet is linked at once and the stored partner leaves the table;
 * otherwise it waits there. The nearby insertion shares the same chain walk and differs only in
 * the handler it runs on a match.
 */
#include "mesh/stl_edge_hash.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace {

const std::array<std::int32_t, 15>& bucketPrimes()
{
    static const std::array<std::int32_t, 15> primes{98317,    196613,    393241,    786433,    1572869,
                                                     3145739,  6291469,   12582917,  25165843,  50331653,
                                                     100663319, 201326611, 402653189, 805306457, 1610612741};
    return primes;
}

bool lesser(const Vec3f& a, const Vec3f& b)
{
    if (a.x() != b.x())
        return a.x() < b.x();
    if (a.y() != b.y())
        return a.y() < b.y();
    return a.z() < b.z();
}

// Keys are compared bit by bit, while lesser() compares floats, for which -0 equals 0. Folding -0
// into 0 keeps the two in agreement; otherwise an edge ending at -0 would miss its partner ending
// at 0.
std::uint32_t exactWord(float value)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    return bits == 0x80000000u ? 0u : bits;
}

EdgeHashEntry exactEntry(const Vec3f& a, const Vec3f& b, std::int32_t facet, int j)
{
    const bool forward = lesser(a, b);
    const Vec3f& lo = forward ? a : b;
    const Vec3f& hi = forward ? b : a;
    return EdgeHashEntry{{exactWord(lo.x()), exactWord(lo.y()), exactWord(lo.z()), exactWord(hi.x()),
                          exactWord(hi.y()), exactWord(hi.z())},
                         facet,
                         forward ? j : j + 3,
                         nullptr};
}

// Called after each new link with the facet's updated count, so the counters are cumulative: a
// facet that gains three links one by one has raised all three.
void countLinksOf(StlStats& stats, int links)
{
    if (links == 1)
        ++stats.connectedFacets1Edge;
    else if (links == 2)
        ++stats.connectedFacets2Edge;
    else if (links == 3)
        ++stats.connectedFacets3Edge;
}

bool degenerate(const StlFacet& f)
{
    return f.vertex[0] == f.vertex[1] || f.vertex[1] == f.vertex[2] || f.vertex[0] == f.vertex[2];
}

void removeDegenerateFacets(StlFile& file)
{
    StlStats& s = file.stats;
    for (std::uint32_t i = 0; i < s.facetCount;) {
        if (!degenerate(file.facets[i])) {
            ++i;
            continue;
        }
        // The last facet fills the gap and i stays put, so the moved facet is tested too. Facet
        // order changes, and neighbor records are shortened without being moved, so links made
        // earlier would no longer fit; the caller resets them afterwards.
        file.facets[i] = file.facets[s.facetCount - 1];
        file.facets.pop_back();
        file.neighbors.pop_back();
        --s.facetCount;
        ++s.facetsRemoved;
        ++s.degenerateFacets;
    }
}

}  // namespace

char* LargeBlockAllocator::malloc(size_type bytes)
{
    constexpr size_type kHuge = size_type(2) << 20;
    if (bytes < 2 * kHuge)
        return static_cast<char*>(std::malloc(bytes));
    // aligned_alloc wants a size that is a multiple of the alignment: 5 MiB becomes 6 MiB.
    const size_type rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* block = std::aligned_alloc(kHuge, rounded);
#ifdef MADV_HUGEPAGE
    if (block)
        madvise(block, rounded, MADV_HUGEPAGE);  // only advice: without it the block still works
#endif
    return static_cast<char*>(block);
}

void LargeBlockAllocator::free(char* block)
{
    std::free(block);
}

std::int32_t EdgeHashTable::bucketCountFor(std::uint64_t facets)
{
    const auto& primes = bucketPrimes();
    // Saturates instead of letting the product wrap. For example, 20000 facets want 120000 buckets
    // and get 196613.
    const std::uint64_t wanted = facets > (std::uint64_t(1) << 60) ? ~std::uint64_t(0) : 6 * facets;
    for (std::int32_t p : primes)
        if (std::uint64_t(p) >= wanted)
            return p;
    return primes.back();
}

EdgeHashTable::EdgeHashTable(std::uint32_t facetCount)
    : pool_(sizeof(EdgeHashEntry), 32),
      tail_(static_cast<EdgeHashEntry*>(pool_.malloc())),
      bucketCount_(bucketCountFor(facetCount)),
      modulus_(~std::uint64_t(0) / std::uint32_t(bucketCount_) + 1),
      buckets_(reinterpret_cast<EdgeHashEntry**>(
          LargeBlockAllocator::malloc(std::size_t(bucketCount_) * sizeof(EdgeHashEntry*))))
{
    if (!tail_ || !buckets_)
        throw std::bad_alloc();
    // One sentinel ends every chain, so an empty bucket points to it and the walk needs no null
    // test.
    tail_->next = tail_;
    std::fill_n(buckets_.get(), bucketCount_, tail_);
}

std::int32_t EdgeHashTable::bucketOf(const EdgeKey& k) const
{
    const std::uint32_t s1 = k[0] / 11 + k[1] / 7 + k[2] / 3;
    const std::uint32_t s2 = k[3] / 11 + k[4] / 7 + k[5] / 3;
    // (s1 ^ s2) mod bucketCount, by multiplication (exact for 32-bit operands)
    const std::uint64_t low = modulus_ * (s1 ^ s2);
    // The low 64 bits of the product hold the fraction of the quotient, scaled by 2^64;
    // multiplying by the bucket count brings the remainder into the upper half. With 98317
    // buckets, 98320 gives 3.
    return std::int32_t((static_cast<unsigned __int128>(low) * std::uint32_t(bucketCount_)) >> 64);
}

void EdgeHashTable::prefetchBucket(const EdgeKey& key) const
{
    __builtin_prefetch(&buckets_[std::size_t(bucketOf(key))]);
}

void EdgeHashTable::prefetchChain(const EdgeKey& key) const
{
    __builtin_prefetch(buckets_[std::size_t(bucketOf(key))]);
}

template <class Handler>
void EdgeHashTable::insert(StlFile& file, const EdgeHashEntry& incoming, Handler handler)
{
    // `link` addresses the pointer that leads to `stored`, so removing an entry or appending at
    // the end works alike for the bucket head and for later entries.
    EdgeHashEntry** link = &buckets_[std::size_t(bucketOf(incoming.key))];
    EdgeHashEntry* stored = *link;
    while (stored != tail_) {
        // Edges of the same facet never pair with each other. When three facets share an edge, the
        // first two are linked and the third is stored, waiting for a fourth.
        if (stored->facet != incoming.facet && stored->key == incoming.key) {
            handler(file, incoming, *stored);
            *link = stored->next;
            return;
        }
        link = &stored->next;
        stored = stored->next;
    }
    auto* copy = static_cast<EdgeHashEntry*>(pool_.malloc());
    if (!copy)
        throw std::bad_alloc();
    *copy = incoming;
    copy->next = tail_;
    *link = copy;
}

void EdgeHashTable::insertExact(StlFile& file, const EdgeHashEntry& incoming)
{
    insert(file, incoming, stl_link_neighbors);
}

void EdgeHashTable::insertNearby(StlFile& file, const EdgeHashEntry& incoming)
{
    insert(file, incoming, stl_join_nearby_edges);
}

void stl_link_neighbors(StlFile& file, const EdgeHashEntry& a, const EdgeHashEntry& b)
{
    StlNeighbors& na = file.neighbors[std::size_t(a.facet)];
    StlNeighbors& nb = file.neighbors[std::size_t(b.facet)];
    // Neighbours with consistent orientation run their shared edge in opposite directions; the
    // same direction adds 3 to the stored corner. Edge j runs from corner j to j + 1, leaving j +
    // 2 opposite: for a.edge 1 and b.edge 5, a stores corner 1 and b stores corner 0, both
    // unmarked.
    const bool sameDirection = (a.edge < 3) == (b.edge < 3);
    const int mark = sameDirection ? 3 : 0;
    na.neighbor[a.edge % 3] = b.facet;
    na.oppositeCorner[a.edge % 3] = std::int8_t((b.edge + 2) % 3 + mark);
    nb.neighbor[b.edge % 3] = a.facet;
    nb.oppositeCorner[b.edge % 3] = std::int8_t((a.edge + 2) % 3 + mark);
    file.stats.connectedEdges += 2;
    countLinksOf(file.stats, na.linkCount());
    countLinksOf(file.stats, nb.linkCount());
}

void stl_connect_exact(StlFile& file)
{
    StlStats& s = file.stats;
    s.connectedEdges = s.connectedFacets1Edge = s.connectedFacets2Edge = s.connectedFacets3Edge = 0;
    // Must come before the table is sized and any key is built, since entries refer to facets by
    // index.
    removeDegenerateFacets(file);

    EdgeHashTable table(s.facetCount);
    std::fill(file.neighbors.begin(), file.neighbors.end(), StlNeighbors{});

    // Keys are built sixteen facets ahead and their buckets fetched; eight facets ahead the first
    // entries of their chains follow. Both are scattered over memory much larger than the caches.
    constexpr std::uint32_t kAhead = 16;
    constexpr std::uint32_t kChainAhead = 8;
    std::array<EdgeHashEntry, 3 * kAhead> ring;
    auto slot = [&](std::uint32_t i, int j) -> EdgeHashEntry& { return ring[3 * (i % kAhead) + std::uint32_t(j)]; };
    auto stage = [&](std::uint32_t i) {
        const StlFacet& f = file.facets[i];
        for (int j = 0; j < 3; ++j) {
            const Vec3f& a = f.vertex[std::size_t(j)];
            const Vec3f& b = f.vertex[std::size_t((j + 1) % 3)];
            // Measures the largest coordinate difference, not the Euclidean length: offsets 3, 4,
            // 0 give 4. The value is only ever lowered from what the stats already hold.
            s.shortestEdge = std::min(s.shortestEdge, (a - b).cwiseAbs().maxCoeff());
            slot(i, j) = exactEntry(a, b, std::int32_t(i), j);
            table.prefetchBucket(slot(i, j).key);
        }
    };
    const std::uint32_t n = s.facetCount;
    for (std::uint32_t i = 0; i < std::min(kAhead, n); ++i)
        stage(i);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (i + kChainAhead < n)
            for (int j = 0; j < 3; ++j)
                table.prefetchChain(slot(i + kChainAhead, j).key);
        // Copied out first because staging facet i + 16 overwrites these same ring slots.
        const std::array<EdgeHashEntry, 3> edges{slot(i, 0), slot(i, 1), slot(i, 2)};
        if (i + kAhead < n)
            stage(i + kAhead);
        for (const EdgeHashEntry& e : edges)
            table.insertExact(file, e);
    }
}
