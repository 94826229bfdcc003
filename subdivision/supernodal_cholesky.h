#pragma once

// CHOLMOD's supernodal Cholesky factorisation of a symmetric matrix stored by its upper triangle,
// in its three steps: the symbolic analysis (which knows the factor's size before any of it is
// allocated), the numeric factorisation, and solves. Each step answers what went wrong, so that a
// matrix that is not positive definite and a machine that ran out of memory can be told apart.

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// METIS as Debian builds it draws from the C library's rand(), one state for the process, reseeded
// by every call: calls made at once from several threads give orderings that depend on the timing.
// Every caller of METIS (CHOLMOD's own orderings included) holds this.
std::mutex& metisMutex();

class SupernodalCholesky {
public:
    using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

    enum class Status {
        Success,
        NotPositiveDefinite,  // a zero or negative pivot
        OutOfMemory,          // an allocation inside CHOLMOD failed
        Failed,               // any other refusal (invalid input, sizes beyond its integers)
    };

    SupernodalCholesky();
    ~SupernodalCholesky();
    SupernodalCholesky(const SupernodalCholesky&) = delete;
    SupernodalCholesky& operator=(const SupernodalCholesky&) = delete;

    // The symbolic analysis of `upper` (only the entries on and above the diagonal are read). With
    // an ordering (position i eliminates variable ordering[i]) CHOLMOD takes it as given; without
    // one it chooses its own (AMD, then METIS nested dissection where AMD's fill is high). The
    // matrix is valid by construction, so a refusal of any kind here means that CHOLMOD or METIS
    // could not allocate (METIS reports some of its failed allocations as a plain failure), and is
    // answered as OutOfMemory.
    Status analyse(const SparseMatrix& upper, const std::vector<int>& ordering = {});

    // After the analysis: the memory the numeric factorisation allocates (the factor's values, the
    // largest update matrix, the permuted copies of the matrix and the integer work), the factor's
    // non-zeros and the operation count.
    std::size_t numericBytes() const;
    double factorNonZeros() const;
    double flops() const;

    // The numeric factorisation of a matrix with the analysed pattern.
    Status factorise(const SparseMatrix& upper);

    // x = A^-1 b with the factorisation.
    Status solve(const Eigen::VectorXd& b, Eigen::VectorXd& x);

private:
    struct Cholmod;
    std::unique_ptr<Cholmod> cholmod;
};
