// The cold start: the standard initial estimate, the quick start's amounts
// (from the least-Gibbs products, or balanced to the elements), and the
// sequence of starts that a solve without a previous solution runs.
#include <algorithm>
#include <cmath>
#include <limits>

#include "equilibrium.h"
#include "gas_kernels.h"

namespace {

constexpr double kStartTolerance = 1e-3;         // a cold start's first solve
constexpr double kQuickStartTolerance = 1.0;     // the quick start's: its first full step
constexpr double kBeforeTracesTolerance = 1e-2;  // a solve before the trace gases join
constexpr double kLeastStart = 1e-6;             // mol/kg: the least a gas starts with
constexpr int kMaxPivots = 64;                   // of gibbs_estimate's simplex method
constexpr double kReducedCostTolerance = 1e-9;   // its optimality test (costs are g0/RT)
constexpr double kPivotTolerance = 1e-12;        // the least pivot of its ratio test
constexpr double kBasisFloor = 1e-3;             // the least share of a basis gas
constexpr double kOtherCap = -2.302585;          // ln 0.1: the most share of another gas
constexpr double kStartT = ProductSet::kStartT;  // K, of the cold start
constexpr double kStartTemperatures[] = {kStartT, 4500.0, 1000.0, 300.0};  // K, tried in turn
constexpr std::size_t kMaxElements = kMaxSystemRows;

}  // namespace

void Equilibrium::reset() {
    // The initial estimate: 0.1 kmol of gas per kg shared equally among the
    // small gases (at most three atoms: the others join as the potentials
    // call for them), no condensed phase, 3000 K.
    warm_ = false;
    n_gas_ = 100.0;
    t_ = kStartT;
    std::fill(active_.begin(), active_.end(), 0);
    std::fill(n_.begin(), n_.end(), 0.0);
    std::fill(is_live_.begin(), is_live_.end(), 0);
    live_ = products_->start_gases;
    for (const int j : live_)
        is_live_[static_cast<std::size_t>(j)] = 1;
    const double share = n_gas_ / static_cast<double>(live_.size());
    const double ln_share = std::log(share);
    for (const int j : live_) {
        n_[static_cast<std::size_t>(j)] = share;
        ln_n_[static_cast<std::size_t>(j)] = ln_share;
    }
}

void Equilibrium::balanced_estimate() {
    // Each gas of the initial estimate gets the least, over its elements,
    // of an equal share of the element among the gases that hold it: no
    // gas starts with more of an element than the mixture has, and the
    // gases of an abundant element start large. Closer to the solution
    // than equal amounts of all, it takes fewer damped steps. (The charge
    // row, with b0 = 0, is left out; a gas of no other element starts at
    // kLeastStart.)
    int holders[kMaxElements] = {0};
    for (const int j : live_)
        for (int k = ab_[j]; k < ab_[j + 1]; ++k)
            ++holders[ar_[k]];
    n_gas_ = 0.0;
    for (const int jj : live_) {
        const std::size_t j = static_cast<std::size_t>(jj);
        double amount = std::numeric_limits<double>::infinity();
        for (int k = ab_[j]; k < ab_[j + 1]; ++k)
            if (ar_[k] != charge_)
                amount = std::min(amount, b0_[static_cast<std::size_t>(ar_[k])]
                                              / (std::fabs(ac_[k]) * holders[ar_[k]]));
        if (!(amount > kLeastStart) || !std::isfinite(amount))
            amount = kLeastStart;
        n_[j] = amount;
        ln_n_[j] = std::log(amount);
        n_gas_ += amount;
    }
}

// A start near the equilibrium at the quick start's temperature (kStartT,
// whose properties the product set holds), from the problem alone: every
// point's start is its own, whatever was solved before. Without the mixing
// terms ln(n_j/n), the Gibbs energy of the start gases and of the condensed
// species valid at kStartT,
//   G/RT = sum_gas n_j (g0_j/RT + ln p) + sum_cond n_j g0_j/RT,
// is linear in the amounts, and its least value under the element balances
// sum_j a_ij n_j = b0_i, n_j >= 0 is a linear program. Its solution holds
// one species per element (a basis): those the equilibrium is mostly made
// of, CO, H2O, N2 and H2 for a fuel-rich CHON mixture, CO2, H2O, N2 and O2
// for a lean one, liquid alumina where there is aluminium. The simplex
// method finds it from the basis of the elements' atoms (C, H, O, N...),
// each holding its element whole. The basis species start with their
// amounts (a condensed one in the solution; a gas with at least
// kBasisFloor of the gas, where the solution gives it none), and they set
// the element potentials:
//   sum_i a_ij pi_i = g0_j/RT + ln p + ln(n_j/n)   for a basis gas,
//   sum_i a_ij pi_i = g0_j/RT                      for a condensed one,
// from which every other start gas takes the amount of the equilibrium,
//   ln(n_j/n) = -g0_j/RT - ln p + sum_i a_ij pi_i,
// (at most a tenth of the gas): the products of dissociation (OH, H, O,
// CO in a lean gas) start near where they end, and the first Newton steps
// need little damping. It needs an atom among the start gases for every
// element and a gas in the basis; with ions (whose charge balance it
// leaves out) or where the linear program does not settle, the balanced
// estimate is used.
bool Equilibrium::gibbs_estimate() {
    if (charge_ >= 0)
        return false;
    const std::size_t l = l_;
    const ProductSet& set = *products_;
    const SpeciesProperties* props = set.start_properties.data();
    const double ln_p = std::log(p_);
    // The columns: the start gases, then the condensed species of kStartT.
    lp_columns_.assign(live_.begin(), live_.end());
    const std::size_t gases = lp_columns_.size();
    for (std::size_t c = ng_; c < ns_; ++c)
        if (set.valid(c, kStartT))
            lp_columns_.push_back(static_cast<int>(c));
    const std::size_t cols = lp_columns_.size();
    const std::size_t width = cols + 1;  // a row's counts, then its amount
    // The tableau's rows, the reduced costs of the columns and the columns'
    // costs: g0_j/RT + ln p for a gas, g0_j/RT for a condensed species.
    lp_.resize((l + 2) * width);
    double* table = lp_.data();
    double* reduced = table + l * width;
    double* cost = reduced + width;
    std::size_t basis[kMaxElements];
    bool found[kMaxElements] = {false};
    for (std::size_t k = 0; k < cols; ++k) {
        const int j = lp_columns_[k];
        const SpeciesProperties& p = props[j];
        cost[k] = k < gases ? p.h - p.s + ln_p : p.h - p.s;
        if (k < gases && ab_[j + 1] - ab_[j] == 1 && ac_[ab_[j]] == 1.0) {
            const std::size_t i = static_cast<std::size_t>(ar_[ab_[j]]);
            basis[i] = k;
            found[i] = true;
        }
    }
    for (std::size_t i = 0; i < l; ++i)
        if (!found[i])
            return false;
    for (std::size_t k = 0; k < cols; ++k)
        reduced[k] = cost[k];
    reduced[cols] = 0.0;  // the objective's column: carried along, never used
    for (std::size_t i = 0; i < l; ++i) {
        double* row = table + i * width;
        const double c = cost[basis[i]];
        for (std::size_t k = 0; k < cols; ++k) {
            row[k] = a_[static_cast<std::size_t>(lp_columns_[k]) * l + i];
            reduced[k] -= c * row[k];
        }
        row[cols] = b0_[i];
    }
    // Dantzig's rule: the column of the most negative reduced cost enters;
    // the row that runs out first leaves.
    bool optimal = false;
    for (int pivot = 0; pivot < kMaxPivots && !optimal; ++pivot) {
        std::size_t in = cols;
        double least = -kReducedCostTolerance;
        for (std::size_t k = 0; k < cols; ++k) {
            if (reduced[k] < least) {
                least = reduced[k];
                in = k;
            }
        }
        if (in == cols) {
            optimal = true;
            break;
        }
        std::size_t out = l;
        double ratio = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < l; ++i) {
            const double t = table[i * width + in];
            if (t > kPivotTolerance && std::max(table[i * width + cols], 0.0) / t < ratio) {
                ratio = std::max(table[i * width + cols], 0.0) / t;
                out = i;
            }
        }
        if (out == l)
            return false;
        double* prow = table + out * width;
        const double inv = 1.0 / prow[in];
        for (std::size_t k = 0; k <= cols; ++k)
            prow[k] *= inv;
        prow[in] = 1.0;
        for (std::size_t i = 0; i <= l; ++i) {
            if (i == out)
                continue;
            double* row = table + i * width;
            const double f = row[in];
            if (f == 0.0)
                continue;
            for (std::size_t k = 0; k <= cols; ++k)
                row[k] -= f * prow[k];
            row[in] = 0.0;
        }
        basis[out] = in;
    }
    if (!optimal)
        return false;
    // The basis species' amounts and the potentials they set.
    double amount[kMaxElements];
    double n = 0.0;  // moles of gas
    for (std::size_t r = 0; r < l; ++r) {
        amount[r] = std::max(table[r * width + cols], 0.0);
        if (basis[r] < gases)
            n += amount[r];
    }
    if (!(n > 0.0) || !std::isfinite(n))
        return false;
    // The basis's system in the solver's matrix and right-hand side (work
    // space, sized for far more), not on the stack: a frame this deep in a
    // run of one point would take a page of its own.
    double* const m = matrix_.data();
    double* const pi = rhs_.data();
    for (std::size_t r = 0; r < l; ++r) {
        const std::size_t j = static_cast<std::size_t>(lp_columns_[basis[r]]);
        for (std::size_t i = 0; i < l; ++i)
            m[r * l + i] = a_[j * l + i];
        pi[r] = cost[basis[r]];
        if (basis[r] < gases) {
            amount[r] = std::max(amount[r], kBasisFloor * n);
            pi[r] += std::log(amount[r] / n);
        }
    }
    if (!solve_linear(m, pi, static_cast<int>(l)))
        return false;
    const double ln_n = std::log(n);
    for (std::size_t k = 0; k < gases; ++k) {
        const std::size_t j = static_cast<std::size_t>(lp_columns_[k]);
        double ln_x = -cost[k];
        for (int q = ab_[j]; q < ab_[j + 1]; ++q)
            ln_x += ac_[q] * pi[ar_[q]];
        ln_n_[j] = ln_n + std::min(ln_x, kOtherCap);
    }
    for (std::size_t r = 0; r < l; ++r) {
        const std::size_t j = static_cast<std::size_t>(lp_columns_[basis[r]]);
        if (basis[r] < gases) {
            ln_n_[j] = std::log(amount[r]);
        } else if (amount[r] > 0.0) {
            active_[j] = 1;
            n_[j] = amount[r];
        }
    }
    n_gas_ = 0.0;
    for (std::size_t k = 0; k < gases; ++k) {
        const std::size_t j = static_cast<std::size_t>(lp_columns_[k]);
        n_[j] = std::exp(ln_n_[j]);
        n_gas_ += n_[j];
    }
    return true;
}

// From the standard estimate, a problem with T free starts with the
// equilibrium at a fixed temperature: that problem is convex and always
// converges, condensed phases included, while the free temperature can run
// away from an estimate far off (with much solid carbon, for example).
bool Equilibrium::cold_solve(Fixed fixed, double value, double target, std::string& error) {
    if (fixed == Fixed::tp) {
        t_ = value;
        return iterate(fixed, target, error);
    }
    // Some mixtures are not reached from the 3000 K start: one that ends
    // mostly condensed and cold (water as ice) runs away below the data
    // before the condensed phases appear, and a hot one rich in boron can
    // lose its gas to the wrong condensed phases on the way. Other starts
    // follow.
    //
    // The first try is the quickest: its start keeps to the gases of the
    // initial estimate (the small ones), with the amounts of the gases of
    // least Gibbs energy (gibbs_estimate; where that does not apply, amounts
    // balanced to the elements: balanced_estimate), and ends at its first
    // undamped Newton step; the trace gases join only in the solve with T
    // free, once that has converged loosely (to 1%); then it converges fully.
    // Every shipped propellant needs no more. Where that fails (a mixture
    // that ends cold and mostly condensed, or whose larger gases matter on
    // the way), the full starts follow, the trace gases joining in each.
    //
    // A gas that returns between rounds starts at its amount at the
    // converged potentials. Where a round converged on a gas set without
    // the gases that matter at its T (CF4 and NF3, left out at 3000 K, in
    // a cold chamber of NF3 with a little methane; HF's polymers, in a
    // cold wet one), that amount may lie far above the whole gas, and the
    // steps from there run T off or end singular. Where every start fails,
    // the full starts are made once more (retrying_) with each returning
    // gas starting at a few per cent at most, as on joining, and a round
    // whose steps against a swinging T stayed short given more (iterate);
    // the message of a failure stays that of the first ones.
    struct Start {
        double t;
        bool with_traces;
        bool again = false;  // of the second set
    };
    static constexpr Start kStarts[] = {
        {kStartTemperatures[0], false},      {kStartTemperatures[0], true},
        {kStartTemperatures[1], true},       {kStartTemperatures[2], true},
        {kStartTemperatures[3], true},       {kStartTemperatures[0], true, true},
        {kStartTemperatures[1], true, true}, {kStartTemperatures[2], true, true},
        {kStartTemperatures[3], true, true}};
    int spent = 0;
    bool ok = false;
    bool first = true;
    std::string first_error;
    for (const Start& start : kStarts) {
        if (start.again && !retrying_)
            first_error = error;
        retrying_ = start.again;
        if (!first)
            reset();  // the first finds it reset
        first = false;
        t_ = start.t;
        if (!start.with_traces && !gibbs_estimate())
            balanced_estimate();
        // Only a start: converged loosely.
        tolerance_ = start.with_traces ? kStartTolerance : kQuickStartTolerance;
        with_traces_ = start.with_traces;
        const bool started = iterate(Fixed::tp, 0.0, error);
        with_traces_ = true;
        tolerance_ = kTolerance;
        spent += iterations_;
        if (!started)
            reset();
        // Without the trace gases, the first round need not converge
        // closely: they change the solution anyway.
        traces_pending_ = !start.with_traces;
        if (traces_pending_)
            tolerance_ = kBeforeTracesTolerance;
        ok = iterate(fixed, target, error);
        traces_pending_ = false;
        tolerance_ = kTolerance;
        spent += iterations_;
        if (ok)
            break;
    }
    if (!ok && retrying_)
        error = first_error;
    retrying_ = false;
    iterations_ = spent;
    return ok;
}
