#include "gas_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "constant_dispatch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define PT_KERNELS_AVX 1
#endif

#if defined(PT_KERNELS_AVX)
#include <immintrin.h>
#endif

namespace {

constexpr double kTraceLog = -18.420681;  // ln 1e-8: a trace gas
constexpr double kTraceCap = 9.2103404;   // -ln 1e-4: cap for rising traces

bool portable_forced = false;

// The sums for kL rows (0: rows at run time), which a known number of rows
// keeps in registers.
template <int kL, unsigned kWhat>
void gas_sums_for(const LiveGases& gases, double ln_n, double ln_p, double* mu_out, GasSums& out) {
    constexpr bool kWithMu = (kWhat & kMu) != 0, kFreeT = (kWhat & kT) != 0,
                   kByS = (kWhat & kS) != 0, kAll = (kWhat & kWhole) != 0;
    const int l = kL > 0 ? kL : static_cast<int>(gases.rows);
    constexpr int kRows = kL > 0 ? kL : static_cast<int>(kMaxSystemRows);
    double m[kRows * kRows] = {0.0};
    double b[kRows] = {0.0}, bm[kRows] = {0.0}, bh[kRows] = {0.0}, be[kRows] = {0.0};
    double sum_n = 0.0, rn = 0.0, nh = 0.0, ne = 0.0, ntt = 0.0, rt = 0.0;
    const double* h = gases.h;
    const double* s = gases.s;
    const double* cp = gases.cp;
    const double* lnn = gases.ln_n;
    const double* n = gases.n;
    for (std::size_t q = 0; q < gases.count; ++q) {
        const std::size_t j = static_cast<std::size_t>(gases.index[q]);
        double mu = 0.0;
        if (kWithMu) {
            mu = h[j] - s[j] + lnn[j] - ln_n + ln_p;
            mu_out[j] = mu;
        }
        const double nj = n[j];
        if (nj == 0.0)
            continue;
        const double hj = h[j];
        const double ej = kByS ? s[j] - (lnn[j] - ln_n) - ln_p : hj;
        const double* aj = gases.atoms + j * static_cast<std::size_t>(l);
        for (int i = 0; i < l; ++i) {
            const double an = aj[i] * nj;
            for (int k = 0; k < (kAll ? l : i + 1); ++k)
                m[i * kRows + k] += an * aj[k];
            b[i] += an;
            if (kWithMu)
                bm[i] += an * mu;
            if (kFreeT)
                bh[i] += an * hj;
            if (kByS)
                be[i] += an * ej;
        }
        sum_n += nj;
        if (kWithMu)
            rn += nj * mu;
        if (kFreeT) {
            nh += nj * hj;
            if (kByS)
                ne += nj * ej;
            ntt += nj * (cp[j] + hj * ej);
            if (kWithMu)
                rt += nj * ej * mu;
        }
    }
    out.whole = kAll;
    for (int i = 0; i < l; ++i) {
        for (int k = 0; k < (kAll ? l : i + 1); ++k)
            out.block[i * l + k] = m[i * kRows + k];
        out.b[i] = b[i];
        out.bm[i] = bm[i];
        out.bh[i] = bh[i];
        out.be[i] = kByS ? be[i] : bh[i];
    }
    out.sum_n = sum_n;
    out.rn = rn;
    out.nh = nh;
    out.ne = kByS ? ne : nh;
    out.ntt = ntt;
    out.rt = rt;
}

#if defined(__SSE2__)
// The residuals' sums for four rows (the mixtures of C, H, O and N), with T
// given or with the energy row of a given enthalpy or entropy, two values
// to an SSE2 register: each value takes the operations of
// gas_sums_for<4, kMu>, <4, kMu | kT> or <4, kMu | kT | kS> in their order,
// so it has their bits. The compiler's own vectors of that template take
// more instructions.
template <bool kFreeT, bool kByS>
void gas_sums_four(const LiveGases& gases, double ln_n, double ln_p, double* mu_out, GasSums& out) {
    static_assert(kFreeT || !kByS, "the entropy's row is a free temperature's");
    const __m128d zero = _mm_setzero_pd();
    __m128d m0 = zero, m1 = zero, m2a = zero, m2b = zero, m3a = zero, m3b = zero;
    __m128d b01 = zero, b23 = zero, bm01 = zero, bm23 = zero, bh01 = zero, bh23 = zero;
    __m128d be01 = zero, be23 = zero;
    __m128d n_ne = zero, rn_rt = zero;  // [sum n_j, sum n_j e_j], [sum n_j mu_j, sum n_j e_j mu_j]
    double nh = 0.0, ntt = 0.0;
    const double* h = gases.h;
    const double* s = gases.s;
    const double* cp = gases.cp;
    const double* lnn = gases.ln_n;
    const double* n = gases.n;
    for (std::size_t q = 0; q < gases.count; ++q) {
        const std::size_t j = static_cast<std::size_t>(gases.index[q]);
        const double mu = h[j] - s[j] + lnn[j] - ln_n + ln_p;
        mu_out[j] = mu;
        const double nj = n[j];
        if (nj == 0.0)
            continue;
        const double hj = h[j];
        const double ej = kByS ? s[j] - (lnn[j] - ln_n) - ln_p : hj;
        const double* aj = gases.atoms + j * 4;
        const __m128d a01 = _mm_loadu_pd(aj), a23 = _mm_loadu_pd(aj + 2);
        const __m128d vn = _mm_set1_pd(nj);
        const __m128d an01 = _mm_mul_pd(a01, vn), an23 = _mm_mul_pd(a23, vn);
        // Row i of the element block: an_i a_k for k <= i (and k = 1 of
        // row 0, k = 3 of row 2, made alongside and left).
        m0 = _mm_add_pd(m0, _mm_mul_pd(_mm_unpacklo_pd(an01, an01), a01));
        m1 = _mm_add_pd(m1, _mm_mul_pd(_mm_unpackhi_pd(an01, an01), a01));
        const __m128d an2 = _mm_unpacklo_pd(an23, an23), an3 = _mm_unpackhi_pd(an23, an23);
        m2a = _mm_add_pd(m2a, _mm_mul_pd(an2, a01));
        m2b = _mm_add_pd(m2b, _mm_mul_pd(an2, a23));
        m3a = _mm_add_pd(m3a, _mm_mul_pd(an3, a01));
        m3b = _mm_add_pd(m3b, _mm_mul_pd(an3, a23));
        b01 = _mm_add_pd(b01, an01);
        b23 = _mm_add_pd(b23, an23);
        const __m128d vmu = _mm_set1_pd(mu);
        bm01 = _mm_add_pd(bm01, _mm_mul_pd(an01, vmu));
        bm23 = _mm_add_pd(bm23, _mm_mul_pd(an23, vmu));
        if (kFreeT) {
            const __m128d vh = _mm_set1_pd(hj);
            bh01 = _mm_add_pd(bh01, _mm_mul_pd(an01, vh));
            bh23 = _mm_add_pd(bh23, _mm_mul_pd(an23, vh));
            if (kByS) {
                const __m128d ve = _mm_set1_pd(ej);
                be01 = _mm_add_pd(be01, _mm_mul_pd(an01, ve));
                be23 = _mm_add_pd(be23, _mm_mul_pd(an23, ve));
                nh += nj * hj;
            }
            // [n_j, n_j e_j] (n_j * 1 is n_j exactly)
            const __m128d w = _mm_mul_pd(vn, _mm_set_pd(ej, 1.0));
            n_ne = _mm_add_pd(n_ne, w);
            rn_rt = _mm_add_pd(rn_rt, _mm_mul_pd(w, vmu));
            ntt += nj * (cp[j] + hj * ej);
        } else {
            n_ne = _mm_add_pd(n_ne, vn);
            rn_rt = _mm_add_pd(rn_rt, _mm_mul_pd(vn, vmu));
        }
    }
    double lane[2];
    out.whole = false;
    _mm_storeu_pd(lane, m0);
    out.block[0] = lane[0];
    _mm_storeu_pd(out.block + 4, m1);
    _mm_storeu_pd(out.block + 8, m2a);
    _mm_storeu_pd(lane, m2b);
    out.block[10] = lane[0];
    _mm_storeu_pd(out.block + 12, m3a);
    _mm_storeu_pd(out.block + 14, m3b);
    _mm_storeu_pd(out.b, b01);
    _mm_storeu_pd(out.b + 2, b23);
    _mm_storeu_pd(out.bm, bm01);
    _mm_storeu_pd(out.bm + 2, bm23);
    _mm_storeu_pd(out.bh, bh01);
    _mm_storeu_pd(out.bh + 2, bh23);
    _mm_storeu_pd(out.be, kByS ? be01 : bh01);
    _mm_storeu_pd(out.be + 2, kByS ? be23 : bh23);
    _mm_storeu_pd(lane, n_ne);
    out.sum_n = lane[0];
    out.ne = kFreeT ? lane[1] : 0.0;
    out.nh = kByS ? nh : out.ne;
    _mm_storeu_pd(lane, rn_rt);
    out.rn = lane[0];
    out.rt = kFreeT ? lane[1] : 0.0;
    out.ntt = ntt;
}
#endif

#if defined(PT_KERNELS_AVX)
// The sums of gas_sums_for<4, kWhat> with AVX, a row of the element block
// to a register (the whole row made; without kWhole only its lower half is
// read): each value in that template's operations and their order, so with
// its bits (AVX's products and sums round as SSE2's, and nothing is
// contracted).
template <unsigned kWhat>
__attribute__((target("avx"))) void gas_sums_four_avx(const LiveGases& gases, double ln_n,
                                                      double ln_p, double* mu_out, GasSums& out) {
    constexpr bool kWithMu = (kWhat & kMu) != 0, kFreeT = (kWhat & kT) != 0,
                   kByS = (kWhat & kS) != 0, kAll = (kWhat & kWhole) != 0;
    const __m256d zero = _mm256_setzero_pd();
    __m256d m0 = zero, m1 = zero, m2 = zero, m3 = zero;
    __m256d b = zero, bm = zero, bh = zero, be = zero;
    __m256d sums = zero;  // [sum n_j, sum n_j e_j, sum n_j mu_j, sum n_j e_j mu_j]
    double nh = 0.0, ntt = 0.0;
    const double* h = gases.h;
    const double* s = gases.s;
    const double* cp = gases.cp;
    const double* lnn = gases.ln_n;
    const double* n = gases.n;
    for (std::size_t q = 0; q < gases.count; ++q) {
        const std::size_t j = static_cast<std::size_t>(gases.index[q]);
        double mu = 0.0;
        if (kWithMu) {
            mu = h[j] - s[j] + lnn[j] - ln_n + ln_p;
            mu_out[j] = mu;
        }
        const double nj = n[j];
        if (nj == 0.0)
            continue;
        const double hj = h[j];
        const double ej = kByS ? s[j] - (lnn[j] - ln_n) - ln_p : hj;
        const double* aj = gases.atoms + j * 4;
        const __m256d a = _mm256_loadu_pd(aj);
        const __m256d vn = _mm256_set1_pd(nj);
        const __m256d an = _mm256_mul_pd(a, vn);
        // Row i: (a_ij n_j) a_kj for every k, a_ij n_j taken from its lane.
        const __m256d an01 = _mm256_permute2f128_pd(an, an, 0x00),
                      an23 = _mm256_permute2f128_pd(an, an, 0x11);
        m0 = _mm256_add_pd(m0, _mm256_mul_pd(_mm256_permute_pd(an01, 0x0), a));
        m1 = _mm256_add_pd(m1, _mm256_mul_pd(_mm256_permute_pd(an01, 0xf), a));
        m2 = _mm256_add_pd(m2, _mm256_mul_pd(_mm256_permute_pd(an23, 0x0), a));
        m3 = _mm256_add_pd(m3, _mm256_mul_pd(_mm256_permute_pd(an23, 0xf), a));
        b = _mm256_add_pd(b, an);
        if (kWithMu)
            bm = _mm256_add_pd(bm, _mm256_mul_pd(an, _mm256_set1_pd(mu)));
        if (kFreeT) {
            bh = _mm256_add_pd(bh, _mm256_mul_pd(an, _mm256_set1_pd(hj)));
            if (kByS) {
                be = _mm256_add_pd(be, _mm256_mul_pd(an, _mm256_set1_pd(ej)));
                nh += nj * hj;
            }
            ntt += nj * (cp[j] + hj * ej);
        }
        // [n_j, n_j e_j, n_j mu_j, (n_j e_j) mu_j] (a factor 1 is exact)
        const __m256d w = _mm256_mul_pd(vn, _mm256_set_pd(ej, 1.0, ej, 1.0));
        sums = _mm256_add_pd(sums, _mm256_mul_pd(w, _mm256_set_pd(mu, mu, 1.0, 1.0)));
    }
    out.whole = kAll;
    _mm256_storeu_pd(out.block, m0);
    _mm256_storeu_pd(out.block + 4, m1);
    _mm256_storeu_pd(out.block + 8, m2);
    _mm256_storeu_pd(out.block + 12, m3);
    _mm256_storeu_pd(out.b, b);
    _mm256_storeu_pd(out.bm, bm);
    _mm256_storeu_pd(out.bh, bh);
    _mm256_storeu_pd(out.be, kByS ? be : bh);
    double lane[4];
    _mm256_storeu_pd(lane, sums);
    out.sum_n = lane[0];
    out.ne = kFreeT ? lane[1] : 0.0;
    out.nh = kByS ? nh : out.ne;
    out.rn = kWithMu ? lane[2] : 0.0;
    out.rt = kWithMu && kFreeT ? lane[3] : 0.0;
    out.ntt = ntt;
}
#endif

template <int kL>
void gas_corrections_for(const LiveGases& gases, const double* mu, const double* r, double dlnn,
                         double dlnt, double ln_n, double* dln, StepMeasures& out) {
    const int l = kL > 0 ? kL : static_cast<int>(gases.rows);
    double pi[kL > 0 ? kL : kMaxSystemRows];
    for (int i = 0; i < l; ++i)
        pi[i] = r[i];
    double big = out.big, lambda2 = out.lambda2, change = out.change;
    for (std::size_t q = 0; q < gases.count; ++q) {
        const std::size_t j = static_cast<std::size_t>(gases.index[q]);
        double d = -mu[j] + dlnn + gases.h[j] * dlnt;
        const double* aj = gases.atoms + j * static_cast<std::size_t>(l);
        for (int i = 0; i < l; ++i)
            d += aj[i] * pi[i];
        dln[j] = d;
        const double ln_x = gases.ln_n[j] - ln_n;
        if (ln_x > kTraceLog) {
            // A falling gas moves towards the traces, where it does no
            // harm: it may fall four times as far as a gas may rise.
            big = std::max(big, d > 0.0 ? d : -0.25 * d);
        } else if (d >= 0.0 && d - dlnn > 0.0) {
            lambda2 = std::min(lambda2, std::fabs((-ln_x - kTraceCap) / (d - dlnn)));
        }
        change += gases.n[j] * std::fabs(d);
    }
    out.big = big;
    out.lambda2 = lambda2;
    out.change = change;
}

// The screen's pass for kL rows (0: rows at run time): one gas's
// operations in the order of Species::gibbs, then the rows in order.
template <int kL>
inline __attribute__((always_inline)) void screen_pass(const GasTable& table,
                                                       const double* __restrict atoms,
                                                       std::size_t rows, const double* pi,
                                                       const TemperaturePowers& tp, double ln_p,
                                                       double* __restrict out) {
    const int l = kL > 0 ? kL : static_cast<int>(rows);
    const std::size_t ng = table.gases;
    const double g_inv_t2 = tp.g_inv_t2, g_a2 = tp.g_a2, g_ln = tp.g_ln, g_t = tp.g_t,
                 g_t2 = tp.g_t2, g_t3 = tp.g_t3, g_t4 = tp.g_t4, inv_t = tp.inv_t;
    double p[kL > 0 ? kL : kMaxSystemRows];
    for (int i = 0; i < l; ++i)
        p[i] = pi[i];
    const double* c0 = table.row[0];
    const double* c1 = table.row[1];
    const double* c2 = table.row[2];
    const double* c3 = table.row[3];
    const double* c4 = table.row[4];
    const double* c5 = table.row[5];
    const double* c6 = table.row[6];
    const double* c7 = table.row[7];
    const double* c8 = table.row[8];
    for (std::size_t j = 0; j < ng; ++j) {
        const double g = c0[j] * g_inv_t2 + c1[j] * g_a2 + c2[j] * g_ln + c3[j] * g_t + c4[j] * g_t2
                         + c5[j] * g_t3 + c6[j] * g_t4 + c7[j] * inv_t - c8[j];
        double v = -g - ln_p;
        for (int i = 0; i < l; ++i)
            v += atoms[static_cast<std::size_t>(i) * ng + j] * p[i];
        out[j] = v;
    }
}

#if defined(PT_KERNELS_AVX)
template <int kL>
__attribute__((target("avx"))) void screen_pass_avx(const GasTable& table,
                                                    const double* __restrict atoms,
                                                    std::size_t rows, const double* pi,
                                                    const TemperaturePowers& tp, double ln_p,
                                                    double* __restrict out) {
    screen_pass<kL>(table, atoms, rows, pi, tp, ln_p, out);
}
#endif

// Vectors of GCC's extensions: each lane's products and sums round as the
// scalar ones do (nothing contracted: no FMA in the targets).
typedef double Lanes2 __attribute__((vector_size(16)));
typedef double Lanes4 __attribute__((vector_size(32)));

// cp/R, h/RT and s0/R lane by lane, in the operations of
// coefficient_properties and their order: its bits in every lane.
template <class V>
inline __attribute__((always_inline)) void lane_properties(const V* a, const TemperaturePowers& tp,
                                                           V& cp, V& h, V& s) {
    cp = a[0] * tp.inv_t2 + a[1] * tp.inv_t + a[2] + a[3] * tp.t + a[4] * tp.t2 + a[5] * tp.t3
         + a[6] * tp.t4;
    h = -a[0] * tp.inv_t2 + a[1] * tp.ln_t_over_t + a[2] + a[3] * tp.t_2 + a[4] * tp.t2_3
        + a[5] * tp.t3_4 + a[6] * tp.t4_5 + a[7] * tp.inv_t;
    s = -a[0] * tp.inv_t2_2 - a[1] * tp.inv_t + a[2] * tp.ln_t + a[3] * tp.t + a[4] * tp.t2_2
        + a[5] * tp.t3_3 + a[6] * tp.t4_4 + a[8];
}

// gas_properties, as many gases at once as V has lanes: a group whose
// gases are all at T is left as it is; one of them at T gets its own
// values again.
template <class V>
inline __attribute__((always_inline)) void gas_properties_pass(const GasTable& table,
                                                               const int* index, std::size_t count,
                                                               const TemperaturePowers& tp,
                                                               double* at, double* cp, double* h,
                                                               double* s) {
    constexpr int kWidth = sizeof(V) / sizeof(double);
    const double t = tp.t;
    std::size_t q = 0;
    for (; q + kWidth <= count; q += kWidth) {
        std::size_t j[kWidth];
        bool all_at_t = true;
        for (int w = 0; w < kWidth; ++w) {
            j[w] = static_cast<std::size_t>(index[q + static_cast<std::size_t>(w)]);
            all_at_t = all_at_t && at[j[w]] == t;
        }
        if (all_at_t)
            continue;
        V a[ProductSet::kGibbsTerms] = {};
        for (int k = 0; k < ProductSet::kGibbsTerms; ++k) {
            const double* row = table.row[k];
            if constexpr (kWidth == 2)
                a[k] = V{row[j[0]], row[j[1]]};
            else
                a[k] = V{row[j[0]], row[j[1]], row[j[2]], row[j[3]]};
        }
        V c, e, r;
        lane_properties(a, tp, c, e, r);
        for (int w = 0; w < kWidth; ++w) {
            at[j[w]] = t;
            cp[j[w]] = c[w];
            h[j[w]] = e[w];
            s[j[w]] = r[w];
        }
    }
    for (; q < count; ++q) {
        const std::size_t j = static_cast<std::size_t>(index[q]);
        if (at[j] == t)
            continue;
        at[j] = t;
        const SpeciesProperties p = table.properties(j, tp);
        cp[j] = p.cp;
        h[j] = p.h;
        s[j] = p.s;
    }
}

#if defined(PT_KERNELS_AVX)
__attribute__((target("avx"))) void gas_properties_avx(const GasTable& table, const int* index,
                                                       std::size_t count,
                                                       const TemperaturePowers& tp, double* at,
                                                       double* cp, double* h, double* s) {
    gas_properties_pass<Lanes4>(table, index, count, tp, at, cp, h, s);
}
#endif

}  // namespace

void gas_sums(const LiveGases& gases, unsigned what, double ln_n, double ln_p, double* mu,
              GasSums& out) {
#if defined(PT_KERNELS_AVX)
    if (gases.rows == 4 && kernels_use_avx()) {
        switch (what) {
            case kMu:
                return gas_sums_four_avx<kMu>(gases, ln_n, ln_p, mu, out);
            case kMu | kT:
                return gas_sums_four_avx<kMu | kT>(gases, ln_n, ln_p, mu, out);
            case kMu | kT | kS:
                return gas_sums_four_avx<kMu | kT | kS>(gases, ln_n, ln_p, mu, out);
            case kWhole | kT:
                return gas_sums_four_avx<kWhole | kT>(gases, ln_n, ln_p, mu, out);
            default:
                break;
        }
    }
#endif
#if defined(__SSE2__)
    if (gases.rows == 4 && (what == kMu || what == (kMu | kT) || what == (kMu | kT | kS))) {
        if (what == kMu)
            gas_sums_four<false, false>(gases, ln_n, ln_p, mu, out);
        else if (what == (kMu | kT))
            gas_sums_four<true, false>(gases, ln_n, ln_p, mu, out);
        else
            gas_sums_four<true, true>(gases, ln_n, ln_p, mu, out);
        return;
    }
#endif
    with_rows(gases.rows, [&](auto rows) {
        constexpr int kL = decltype(rows)::value;
        switch (what) {
            case kMu:
                gas_sums_for<kL, kMu>(gases, ln_n, ln_p, mu, out);
                break;
            case kMu | kT:
                gas_sums_for<kL, kMu | kT>(gases, ln_n, ln_p, mu, out);
                break;
            case kMu | kT | kS:
                gas_sums_for<kL, kMu | kT | kS>(gases, ln_n, ln_p, mu, out);
                break;
            case kWhole | kT:
                gas_sums_for<kL, kWhole | kT>(gases, ln_n, ln_p, mu, out);
                break;
            default:
                gas_sums_for<kL, kWhole | kT | kS>(gases, ln_n, ln_p, mu, out);
                break;
        }
    });
}

void gas_properties(const GasTable& table, const int* index, std::size_t count,
                    const TemperaturePowers& tp, double* at, double* cp, double* h, double* s) {
#if defined(PT_KERNELS_AVX)
    if (kernels_use_avx())
        return gas_properties_avx(table, index, count, tp, at, cp, h, s);
#endif
    gas_properties_pass<Lanes2>(table, index, count, tp, at, cp, h, s);
}

void gas_corrections(const LiveGases& gases, const double* mu, const double* pi, double dlnn,
                     double dlnt, double ln_n, double* dln, StepMeasures& measures) {
    with_rows(gases.rows, [&](auto rows) {
        gas_corrections_for<decltype(rows)::value>(gases, mu, pi, dlnn, dlnt, ln_n, dln, measures);
    });
}

void screen_gases(const GasTable& table, const double* gas_atoms, std::size_t rows,
                  const double* pi, const TemperaturePowers& tp, double ln_p, double* out) {
    with_rows(rows, [&](auto count) {
        constexpr int kL = decltype(count)::value;
#if defined(PT_KERNELS_AVX)
        if (kernels_use_avx())
            return screen_pass_avx<kL>(table, gas_atoms, rows, pi, tp, ln_p, out);
#endif
        screen_pass<kL>(table, gas_atoms, rows, pi, tp, ln_p, out);
    });
}

// From the C library's record of the processor, made at its start: the
// compiler's own check (__builtin_cpu_supports) would link a constructor
// that asks the processor again at every start of the program, a dozen
// CPUID instructions, each a trap to the hypervisor on a virtual machine,
// paid by every one-point run.
bool kernels_use_avx() {
#if defined(PT_KERNELS_AVX)
    static const bool avx =
        CPU_FEATURE_ACTIVE(AVX) && std::getenv("CPROPEP_PORTABLE_KERNELS") == nullptr;
    return avx && !portable_forced;
#else
    return false;
#endif
}

void set_portable_kernels(bool portable) { portable_forced = portable; }
