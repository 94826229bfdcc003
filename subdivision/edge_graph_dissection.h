#pragma once

// A nested dissection of a triangle mesh's edge graph, as an elimination order for a system whose
// matrix couples vertices up to a given number of edges apart (the fairing of order k: k edges).
// Each vertex separator found by METIS is widened into the larger side until no two vertices on
// different sides are within that reach, so the matrix has no entry across it; parts come before
// their separators. The order is computed from the faces alone, and then each block is ordered by
// AMD on the matrix restricted to its unknowns.

#include "mesh/types.h"

#include <Eigen/SparseCore>

#include <cstddef>
#include <vector>

// Symmetric adjacency without self-loops, in compressed rows: the neighbours of v are
// neighbours[start[v] .. start[v + 1]), ascending.
struct EdgeGraph {
    std::vector<int> start;
    std::vector<int> neighbours;

    std::size_t vertexCount() const { return start.empty() ? 0 : start.size() - 1; }

    // Every face side is an edge; corners out of range are a caller's error and are skipped.
    static EdgeGraph ofFaces(const std::vector<Vec3i>& faces, std::size_t vertexCount);
};

struct EdgeGraphDissection {
    enum class Status {
        Success,
        OutOfMemory,  // METIS or CHOLMOD could not allocate
        Failed,
    };

    Status status = Status::Success;
    // Every vertex once, block after block: block b is vertices[blockStarts[b] .. blockStarts[b + 1]).
    // A block is a part at or below the leaf size, or a widened separator, after the blocks of its parts.
    std::vector<int> vertices;
    std::vector<int> blockStarts{0};
    // The separator whose split made the block, -1 for a root; always a later block.
    std::vector<int> parent;
    int bisections = 0;

    std::size_t blockCount() const { return blockStarts.size() - 1; }
};

// `reach` is the distance in edges up to which the matrix couples vertices (at least 1); parts of at
// most `leafSize` vertices are not split. Deterministic: METIS is called on one thread at a time, and
// with the same graph it answers the same. Throws std::bad_alloc when its own vectors do not fit.
EdgeGraphDissection dissectEdgeGraph(const EdgeGraph& graph, int reach, std::size_t leafSize = 256);

// The elimination order of the unknowns for SupernodalCholesky::analyse: position i eliminates
// column ordering[i]. columnOfVertex maps a vertex to its column, or to a value of at least the
// matrix's size for a fixed vertex. Each block's columns are ordered by AMD on the pattern of
// `upper` (upper triangle stored) restricted to them. Answers the status; fills `ordering` only on
// success.
EdgeGraphDissection::Status orderUnknowns(const EdgeGraphDissection& dissection,
                                          const std::vector<std::size_t>& columnOfVertex,
                                          const Eigen::SparseMatrix<double, Eigen::ColMajor, int>& upper,
                                          std::vector<int>& ordering);
