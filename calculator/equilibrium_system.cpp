// The linearised equilibrium conditions (equilibrium.cpp's equations (1)
// and the rows after them) as one dense system, for a Newton step and for
// the derivatives of a solution. Its unknowns, in order: the element
// potentials pi_i (l rows), the condensed corrections dn_c (one per column
// of columns_), dln n, and dln T when T is free (h or s given). The
// equations, in the same order:
//   element i:   sum_k (sum_j a_ij a_kj n_j) pi_k + sum_c a_ic dn_c
//                + b_i,gas dln n + (sum_j a_ij n_j H_j) dln T
//   condensed c: sum_i a_ic pi_i + H_c dln T
//   gas moles:   sum_i b_i,gas pi_i + (sum n_j - n) dln n + (sum n_j H_j) dln T
//   energy:      sum_i (sum_j a_ij n_j e_j) pi_i + sum_c e_c dn_c
//                + (sum n_j e_j) dln n + (sum_all n_j Cp_j + sum n_j H_j e_j) dln T
// with e_j = H_j where h is given and S_j where s is (sums over the gases
// unless marked "all"). The right-hand sides:
//   residuals (a Newton step): b0_i - b_i + sum_j a_ij n_j mu_j; mu_c;
//     n - sum n_j + sum n_j mu_j; h0/RT - h/RT + sum n_j H_j mu_j, or
//     s0/R - s/R + n - sum n_j + sum n_j S_j mu_j;
//   -d/d ln T at fixed p (T given): -sum_j a_ij n_j H_j; -H_c; -sum n_j H_j;
//   -d/d ln p at fixed T or s: b_i,gas; 0; sum n_j; and sum n_j S_j + n.
// Where no ion is in the iteration the charge row rests (its potential
// kept: it places the traces), and where a substance is held in two phases
// the upper phase's equation gives way to dln T = 0.
#include <algorithm>

#include "equilibrium.h"
#include "gas_kernels.h"

LiveGases Equilibrium::live_gas_view() const {
    return {live_.data(), live_.size(), a_,           l_,       cp_.data(),
            h_.data(),    s_.data(),    ln_n_.data(), n_.data()};
}

bool Equilibrium::select_columns(bool one_per_substance) {
    columns_.clear();
    for (std::size_t c = ng_; c < ns_; ++c)
        if (active_[c])
            columns_.push_back(static_cast<int>(c));
    // Two phases of one substance: one of them stands for the substance.
    const int hold = one_per_substance ? coexisting_phase() : -1;
    if (hold >= 0)
        columns_.erase(std::find(columns_.begin(), columns_.end(), hold));
    return hold >= 0;
}

Equilibrium::System Equilibrium::build_system(Fixed fixed, const GasSums& g, double n,
                                              std::initializer_list<Rhs> rhs, double target) {
    const int l = static_cast<int>(l_);
    const int nc = static_cast<int>(columns_.size());
    const bool free_t = fixed != Fixed::tp;
    const bool by_s = fixed == Fixed::sp;
    System sys;
    sys.col_n = l + nc;
    sys.col_t = l + nc + 1;
    sys.size = free_t ? l + nc + 2 : l + nc + 1;
    sys.held = -1;
    const int size = sys.size, col_n = sys.col_n, col_t = sys.col_t;
    const std::size_t L = l_;
    double* const m = matrix_.data();
    std::fill(m, m + size * size, 0.0);
    for (int i = 0; i < l; ++i) {
        const double* gi = g.block + i * l;
        double* row = m + i * size;
        if (!g.whole) {
            for (int k = 0; k <= i; ++k) {
                row[k] = gi[k];
                m[k * size + i] = gi[k];
            }
        } else {
            for (int k = 0; k < l; ++k)
                row[k] = gi[k];
        }
        row[col_n] = g.b[i];
        m[col_n * size + i] = g.b[i];
        if (free_t) {
            row[col_t] = g.bh[i];
            m[col_t * size + i] = g.be[i];
        }
    }
    if (free_t) {
        m[col_n * size + col_t] = g.nh;
        m[col_t * size + col_n] = g.ne;
        m[col_t * size + col_t] = g.ntt;
    }
    for (int k = 0; k < nc; ++k) {
        const std::size_t c = static_cast<std::size_t>(columns_[static_cast<std::size_t>(k)]);
        const double* ac = a_ + c * L;
        for (int i = 0; i < l; ++i) {
            m[i * size + l + k] = ac[i];
            m[(l + k) * size + i] = ac[i];
        }
        if (free_t) {
            m[(l + k) * size + col_t] = h_[c];
            m[col_t * size + l + k] = by_s ? s_[c] : h_[c];
            m[col_t * size + col_t] += n_[c] * cp_[c];
        }
    }
    m[col_n * size + col_n] = g.sum_n - n;
    const bool charge_rests = charge_ >= 0 && m[charge_ * size + charge_] == 0.0;
    if (charge_rests)
        m[charge_ * size + charge_] = 1.0;
    if (free_t) {
        const int hold = coexisting_phase();
        if (hold >= 0) {
            int k = 0;
            while (columns_[static_cast<std::size_t>(k)] != hold)
                ++k;
            sys.held = l + k;
            double* row = m + sys.held * size;
            std::fill(row, row + size, 0.0);
            row[col_t] = 1.0;
        }
    }

    double* r = rhs_.data();
    for (const Rhs kind : rhs) {
        std::fill(r, r + size, 0.0);
        switch (kind) {
            case Rhs::residuals: {
                double b[kMaxSystemRows];  // b_i of the gases and condensed
                double total = g.ne;       // h/RT or s/R
                for (int i = 0; i < l; ++i) {
                    b[i] = g.b[i];
                    r[i] = g.bm[i];
                }
                for (int k = 0; k < nc; ++k) {
                    const std::size_t c =
                        static_cast<std::size_t>(columns_[static_cast<std::size_t>(k)]);
                    const double* ac = a_ + c * L;
                    for (int i = 0; i < l; ++i)
                        b[i] += ac[i] * n_[c];
                    mu_[c] = h_[c] - s_[c];
                    r[l + k] = mu_[c];
                    if (free_t)
                        total += n_[c] * (by_s ? s_[c] : h_[c]);
                }
                for (int i = 0; i < l; ++i)
                    r[i] += b0_[static_cast<std::size_t>(i)] - b[i];
                r[col_n] = g.rn + (n - g.sum_n);
                if (free_t) {
                    r[col_t] = g.rt;
                    if (by_s)
                        r[col_t] += target - total + n - g.sum_n;
                    else
                        r[col_t] += target / t_ - total;
                }
                if (charge_rests)
                    r[charge_] = pi_[static_cast<std::size_t>(charge_)];
                break;
            }
            case Rhs::d_ln_t:
                for (int i = 0; i < l; ++i)
                    r[i] = -g.bh[i];
                for (int k = 0; k < nc; ++k)
                    r[l + k] = -h_[static_cast<std::size_t>(columns_[static_cast<std::size_t>(k)])];
                r[col_n] = -g.nh;
                break;
            case Rhs::d_ln_p:
                for (int i = 0; i < l; ++i)
                    r[i] = g.b[i];
                r[col_n] = g.sum_n;
                if (free_t)
                    r[col_t] = g.ne + g.sum_n;
                break;
        }
        if (sys.held >= 0)
            r[sys.held] = 0.0;
        r += size;
    }
    return sys;
}
