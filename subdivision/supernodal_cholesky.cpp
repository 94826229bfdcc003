#include "subdivision/supernodal_cholesky.h"

#include <cholmod.h>

#include <cstring>

struct SupernodalCholesky::Cholmod {
    cholmod_common common{};
    cholmod_factor* factor = nullptr;
    cholmod_dense* work[2] = {nullptr, nullptr};  // the solves' workspace, kept between them
    std::size_t matrixEntries = 0;

    Cholmod()
    {
        // Must come before the settings below, since it resets them all to defaults.
        cholmod_start(&common);
        common.print = 0;
        // Forces the supernodal form whatever the matrix; numericBytes reads factor fields that
        // describe that form.
        common.supernodal = CHOLMOD_SUPERNODAL;
        common.final_asis = 1;
    }
    ~Cholmod()
    {
        // The factor and workspaces are freed through common, so they have to go before
        // cholmod_finish.
        release();
        cholmod_finish(&common);
    }
    void release()
    {
        // Freeing sets each pointer back to null, so release can run again on an empty state.
        for (cholmod_dense*& w : work)
            cholmod_free_dense(&w, &common);
        cholmod_free_factor(&factor, &common);
    }

    Status status() const
    {
        switch (common.status) {
        case CHOLMOD_OK:
            return Status::Success;
        case CHOLMOD_NOT_POSDEF:
            return Status::NotPositiveDefinite;
        case CHOLMOD_OUT_OF_MEMORY:
            return Status::OutOfMemory;
        default:
            // CHOLMOD's warnings are positive and its errors negative, so a remaining warning
            // still counts as success.
            return common.status > 0 ? Status::Success : Status::Failed;
        }
    }
};

namespace {

// A view of the upper triangle, no copy.
cholmod_sparse viewOfUpper(const SupernodalCholesky::SparseMatrix& a)
{
    cholmod_sparse view;
    std::memset(&view, 0, sizeof view);
    view.nrow = std::size_t(a.rows());
    view.ncol = std::size_t(a.cols());
    view.nzmax = std::size_t(a.nonZeros());
    view.p = const_cast<int*>(a.outerIndexPtr());
    view.i = const_cast<int*>(a.innerIndexPtr());
    view.x = const_cast<double*>(a.valuePtr());
    view.nz = nullptr;
    // A positive stype means symmetric with the upper triangle stored; entries below the diagonal
    // are ignored.
    view.stype = 1;
    view.itype = CHOLMOD_INT;
    view.xtype = CHOLMOD_REAL;
    view.dtype = CHOLMOD_DOUBLE;
    view.sorted = 1;
    // An uncompressed Eigen matrix has gaps between columns, so CHOLMOD then needs the per-column
    // counts in nz.
    view.packed = a.isCompressed() ? 1 : 0;
    if (!a.isCompressed())
        view.nz = const_cast<int*>(a.innerNonZeroPtr());
    return view;
}

cholmod_dense viewOfVector(const Eigen::VectorXd& v)
{
    cholmod_dense view;
    std::memset(&view, 0, sizeof view);
    view.nrow = std::size_t(v.size());
    view.ncol = 1;
    view.nzmax = std::size_t(v.size());
    view.d = std::size_t(v.size());
    view.x = const_cast<double*>(v.data());
    view.xtype = CHOLMOD_REAL;
    view.dtype = CHOLMOD_DOUBLE;
    return view;
}

}  // namespace

std::mutex& metisMutex()
{
    static std::mutex mutex;
    return mutex;
}

SupernodalCholesky::SupernodalCholesky() : cholmod(std::make_unique<Cholmod>()) {}

SupernodalCholesky::~SupernodalCholesky() = default;

SupernodalCholesky::Status SupernodalCholesky::analyse(const SparseMatrix& upper, const std::vector<int>& ordering)
{
    cholmod->release();
    cholmod_common& c = cholmod->common;
    cholmod_sparse a = viewOfUpper(upper);
    cholmod->matrixEntries = std::size_t(upper.nonZeros());
    const bool given = !ordering.empty() && ordering.size() == std::size_t(upper.rows());
    if (given) {
        c.nmethods = 1;
        c.method[0].ordering = CHOLMOD_GIVEN;
        c.postorder = 1;
    } else {
        c.nmethods = 0;
    }
    {
        std::unique_lock<std::mutex> lock(metisMutex(), std::defer_lock);
        if (!given)
            lock.lock();
        cholmod->factor = cholmod_analyze_p(&a, given ? const_cast<int*>(ordering.data()) : nullptr, nullptr, 0, &c);
    }
    const Status s = cholmod->status();
    if (!cholmod->factor || s == Status::Failed)
        return s == Status::OutOfMemory || cholmod_check_sparse(&a, &c) ? Status::OutOfMemory : Status::Failed;
    return s;
}

std::size_t SupernodalCholesky::numericBytes() const
{
    const cholmod_factor* f = cholmod->factor;
    if (!f)
        return 0;
    const std::size_t n = f->n;
    // The factor's values and the largest update matrix (doubles); up to two permuted copies of the
    // matrix (values and row indices); Map, RelativeMap and the supernodal integer work.
    const std::size_t values = sizeof(double) * (f->xsize + f->maxcsize);
    // With 8-byte doubles, 4-byte ints, 6 entries and n = 3, this is 2 * (12 * 6 + 4 * 4) = 176
    // bytes.
    const std::size_t copies = 2 * ((sizeof(double) + sizeof(int)) * cholmod->matrixEntries + sizeof(int) * (n + 1));
    const std::size_t integers = sizeof(int) * (4 * n + 5 * f->nsuper);
    return values + copies + integers;
}

double SupernodalCholesky::factorNonZeros() const { return cholmod->common.lnz; }

double SupernodalCholesky::flops() const { return cholmod->common.fl; }

SupernodalCholesky::Status SupernodalCholesky::factorise(const SparseMatrix& upper)
{
    if (!cholmod->factor)
        return Status::Failed;
    cholmod_sparse a = viewOfUpper(upper);
    // CHOLMOD factorises A + beta * I; zero leaves the matrix unshifted.
    double beta[2] = {0, 0};
    cholmod_factorize_p(&a, beta, nullptr, 0, cholmod->factor, &cholmod->common);
    const Status s = cholmod->status();
    // minor equals n only when every column was factorised; otherwise it is the column that
    // failed, such as 3 with n = 5.
    if (s == Status::Success && cholmod->factor->minor != cholmod->factor->n)
        return Status::NotPositiveDefinite;
    return s;
}

SupernodalCholesky::Status SupernodalCholesky::solve(const Eigen::VectorXd& b, Eigen::VectorXd& x)
{
    if (!cholmod->factor || std::size_t(b.size()) != cholmod->factor->n)
        return Status::Failed;
    cholmod_dense rhs = viewOfVector(b);
    cholmod_dense* solution = nullptr;
    if (!cholmod_solve2(CHOLMOD_A, cholmod->factor, &rhs, nullptr, &solution, nullptr, &cholmod->work[0],
                        &cholmod->work[1], &cholmod->common)) {
        cholmod_free_dense(&solution, &cholmod->common);
        return cholmod->status() == Status::Success ? Status::Failed : cholmod->status();
    }
    // CHOLMOD allocated the solution, so it is copied out before being freed; x stays untouched
    // when the solve fails.
    x = Eigen::Map<const Eigen::VectorXd>(static_cast<const double*>(solution->x), b.size());
    cholmod_free_dense(&solution, &cholmod->common);
    return Status::Success;
}
