#pragma once

// The chained edge table through which the connection passes pair up facet edges.

#include "mesh/stl_file.h"

#include <boost/pool/pool.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

using EdgeKey = std::array<std::uint32_t, 6>;

// One facet edge; `key` holds its lesser end point first. `edge` is j when the facet runs the edge
// from the lesser end to the greater one, j + 3 when it runs it the other way.
struct EdgeHashEntry {
    EdgeKey key;
    std::int32_t facet;
    std::int32_t edge;
    EdgeHashEntry* next;
};

// Large blocks for the table's arrays, backed by huge pages where the system offers them: a table
// is filled once at random positions, and small pages make that pass mostly page faults and
// translation misses.
struct LargeBlockAllocator {
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    static char* malloc(size_type bytes);
    static void free(char* block);
};

class EdgeHashTable {
public:
    explicit EdgeHashTable(std::uint32_t facetCount);
    EdgeHashTable(const EdgeHashTable&) = delete;
    EdgeHashTable& operator=(const EdgeHashTable&) = delete;

    // Stores the edge, or, when another facet's stored edge has the same key, hands both to the
    // pass's handler and takes the stored one out.
    void insertExact(StlFile& file, const EdgeHashEntry& incoming);
    void insertNearby(StlFile& file, const EdgeHashEntry& incoming);

    // Bring a key's bucket, and later the first entry of its chain, towards the cache ahead of
    // the key's insertion.
    void prefetchBucket(const EdgeKey& key) const;
    void prefetchChain(const EdgeKey& key) const;

    std::int32_t bucketCount() const { return bucketCount_; }
    std::int32_t bucketOf(const EdgeKey& key) const;

    // The smallest prime of the table that is at least 6 x facets, or the last one.
    static std::int32_t bucketCountFor(std::uint64_t facets);

private:
    template <class Handler>
    void insert(StlFile& file, const EdgeHashEntry& incoming, Handler handler);

    struct BucketsFree {
        void operator()(EdgeHashEntry** b) const { LargeBlockAllocator::free(reinterpret_cast<char*>(b)); }
    };

    // Entries are taken from the pool and never given back one by one; all go with the table.
    boost::pool<LargeBlockAllocator> pool_;
    EdgeHashEntry* tail_;
    std::int32_t bucketCount_;
    std::uint64_t modulus_;  // for the remainder by `bucketCount_` without a division
    std::unique_ptr<EdgeHashEntry*[], BucketsFree> buckets_;
};

// Records the link between the facets of two matched edges and counts it.
void stl_link_neighbors(StlFile& file, const EdgeHashEntry& a, const EdgeHashEntry& b);
// The nearby pass's handler: the link, then the vertex moves that make the two edges meet.
void stl_join_nearby_edges(StlFile& file, const EdgeHashEntry& a, const EdgeHashEntry& b);
