#include "linear_solve.h"

#include <cmath>
#include <utility>

#include "constant_dispatch.h"

namespace {

// Loops of a trip count known at compile time, unrolled whole (GCC's
// pragma; other compilers choose for themselves).
#if defined(__GNUC__) && !defined(__clang__)
#define PT_UNROLL _Pragma("GCC unroll 16")
#else
#define PT_UNROLL
#endif

// Gaussian elimination with partial pivoting, for a size known at compile
// time (kN > 0: the loops unrolled) or not (kN = 0), of `count` right-hand
// sides r + c n (kOne: one alone), each in the operations of a solve of it
// alone.
template <int kN, bool kOne>
bool eliminate(double* m, double* r, int size, int rhs_count) {
    const int n = kN > 0 ? kN : size;
    const int count = kOne ? 1 : rhs_count;
    PT_UNROLL
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        PT_UNROLL
        for (int row = col + 1; row < n; ++row)
            if (std::fabs(m[row * n + col]) > std::fabs(m[pivot * n + col]))
                pivot = row;
        if (!(std::fabs(m[pivot * n + col]) > 1e-300))
            return false;
        if (pivot != col) {
            for (int k = 0; k < n; ++k)
                std::swap(m[col * n + k], m[pivot * n + k]);
            for (int c = 0; c < count; ++c)
                std::swap(r[c * n + col], r[c * n + pivot]);
        }
        const double inv = 1.0 / m[col * n + col];
        PT_UNROLL
        for (int row = col + 1; row < n; ++row) {
            const double f = m[row * n + col] * inv;
            if (f == 0.0)
                continue;
            PT_UNROLL
            for (int k = col; k < n; ++k)
                m[row * n + k] -= f * m[col * n + k];
            for (int c = 0; c < count; ++c)
                r[c * n + row] -= f * r[c * n + col];
        }
    }
    for (int c = 0; c < count; ++c) {
        double* x = r + c * n;
        for (int row = n - 1; row >= 0; --row) {
            double v = x[row];
            PT_UNROLL
            for (int k = row + 1; k < n; ++k)
                v -= m[row * n + k] * x[k];
            x[row] = v / m[row * n + row];
        }
    }
    for (int k = 0; k < n * count; ++k)
        if (!std::isfinite(r[k]))
            return false;
    return true;
}

}  // namespace

bool solve_linear(double* m, double* r, int n, int count) {
    // The sizes of the Newton steps of a few elements and condensed phases.
    return with_constant<4, 9>(n, [&](auto size) {
        constexpr int kN = decltype(size)::value;
        return count == 1 ? eliminate<kN, true>(m, r, n, 1) : eliminate<kN, false>(m, r, n, count);
    });
}
