// Evidence of an equilibrium from its composition (see station_evidence.h).
//
// It runs on every result, and costs a few per cent of a frozen point's
// solve: the species' atoms are read from the product set's lists of
// nonzero counts, the work space is the thread's, and a gas left out is
// judged by ln x (no exponential but for the one reported).
#include "station_evidence.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "equilibrium.h"  // solve_linear

namespace {

constexpr double kFitFraction = 1e-8;       // species lighter than this stay out of the fit
constexpr double kResidualFraction = 1e-6;  // residuals reported from this fraction up
constexpr std::size_t kMaxRows = 24;        // constraint rows of a product set, at most

}  // namespace

void equilibrium_evidence(const ProductSet& set, double t_k, double p_bar, const double* moles,
                          EquilibriumEvidence& out) {
    out = EquilibriumEvidence();
    out.filled = true;
    const std::size_t l = set.rows(), ng = set.gas_count, ns = set.species.size();
    if (l > kMaxRows) {
        out.residual = 1e300;
        out.residual_species = "(too many elements)";
        return;
    }
    const TemperaturePowers tp(t_k);
    const double ln_p = std::log(p_bar);
    double gas = 0.0, all = 0.0;
    for (std::size_t j = 0; j < ns; ++j) {
        all += moles[j];
        if (j < ng)
            gas += moles[j];
    }
    if (!(gas > 0.0) || !(all > 0.0)) {
        out.residual = 1e300;
        out.residual_species = "(no gas)";
        return;
    }
    const int* begin = set.atom_begin.data();
    const int* row = set.atom_row.data();
    const double* count = set.atom_count.data();
    // mu_j/RT of every species present, and the weighted normal equations
    // of the fit: first over the species of a fraction above kFitFraction;
    // where those leave a potential undetermined (two elements met only
    // together, their other gases frozen out), over every species of
    // nonzero moles, the traces at that least weight.
    thread_local std::vector<double> mu;
    mu.assign(ns, 0.0);
    double m[kMaxRows * kMaxRows], r[kMaxRows], pi[kMaxRows], scale[kMaxRows];
    bool resting[kMaxRows];
    const double ln_gas = std::log(gas);
    bool determined = false;
    for (int pass = 0; pass < 2 && !determined; ++pass) {
        std::fill(m, m + l * l, 0.0);
        std::fill(r, r + l, 0.0);
        for (std::size_t j = 0; j < ns; ++j) {
            double x = moles[j] / all;
            if (!(x > (pass == 0 ? kFitFraction : 0.0)))
                continue;
            x = std::max(x, kFitFraction);
            if (mu[j] == 0.0)
                mu[j] = set.species[j]->gibbs(tp)
                        + (j < ng ? std::log(moles[j]) - ln_gas + ln_p : 0.0);
            for (int a = begin[j]; a < begin[j + 1]; ++a) {
                const std::size_t i = static_cast<std::size_t>(row[a]);
                r[i] += x * count[a] * mu[j];
                for (int b = begin[j]; b < begin[j + 1]; ++b)
                    m[i * l + static_cast<std::size_t>(row[b])] += x * count[a] * count[b];
            }
        }
        // Rows that no species present holds (the charge row while no ion
        // is there) rest at a potential of 0; the others are scaled to a
        // unit diagonal, as their weights span many decades.
        for (std::size_t i = 0; i < l; ++i) {
            resting[i] = !(m[i * l + i] > 0.0);
            if (resting[i]) {
                m[i * l + i] = 1.0;
                r[i] = 0.0;
            }
            scale[i] = 1.0 / std::sqrt(m[i * l + i]);
        }
        for (std::size_t i = 0; i < l; ++i) {
            r[i] *= scale[i];
            for (std::size_t k = 0; k < l; ++k)
                m[i * l + k] *= scale[i] * scale[k];
        }
        if (pass == 1)  // still undetermined: the least potentials that fit
            for (std::size_t i = 0; i < l; ++i)
                m[i * l + i] += 1e-12;
        determined = solve_linear(m, r, static_cast<int>(l));
        if (determined && pass == 1)
            out.determined = false;
    }
    if (!determined) {
        out.residual = 1e300;
        out.residual_species = "(no element potentials)";
        return;
    }
    bool any_resting = false;
    for (std::size_t i = 0; i < l; ++i) {
        pi[i] = r[i] * scale[i];
        any_resting = any_resting || resting[i];
    }

    // ln x that the potentials give every gas, x of the gas alone, from the
    // product set's table of the gases' coefficients (one pass over all
    // of them: most are left out).
    thread_local std::vector<double> ln_x;
    ln_x.resize(ng);
    {
        const double* g = set.gas_table(set.gas_range(t_k));
        const double f[ProductSet::kGibbsTerms] = {tp.g_inv_t2, tp.g_a2, tp.g_ln, tp.g_t, tp.g_t2,
                                                   tp.g_t3,     tp.g_t4, tp.inv_t, -1.0};
        double* __restrict lx = ln_x.data();
        for (std::size_t j = 0; j < ng; ++j)
            lx[j] = -ln_p;
        for (int q = 0; q < ProductSet::kGibbsTerms; ++q) {
            const double* __restrict gq = g + static_cast<std::size_t>(q) * ng;
            for (std::size_t j = 0; j < ng; ++j)
                lx[j] -= f[q] * gq[j];
        }
        for (std::size_t i = 0; i < l; ++i) {
            const double* __restrict ai = set.gas_atoms.data() + i * ng;
            for (std::size_t j = 0; j < ng; ++j)
                lx[j] += ai[j] * pi[i];
        }
    }
    double worst_ln_x = -1e300;  // of a gas left out
    for (std::size_t j = 0; j < ns; ++j) {
        const Species& sp = *set.species[j];
        auto potential = [&] {
            double sum = 0.0;
            for (int a = begin[j]; a < begin[j + 1]; ++a)
                sum += count[a] * pi[row[a]];
            return sum;
        };
        auto holds_resting = [&] {
            if (any_resting)
                for (int a = begin[j]; a < begin[j + 1]; ++a)
                    if (resting[row[a]])
                        return true;
            return false;
        };
        const double x = moles[j] / all;
        if (j >= ng && moles[j] > 0.0) {
            // Inside the interval of its data; the lowest phase of a
            // substance also below it (set.lowest_t, and further down
            // on its data continued where the gas would otherwise
            // freeze out far below its frost point).
            const std::size_t c = j - ng;
            const bool lowest = set.lower_phase[c] < 0 && set.lowest_t[c] < sp.t_low();
            double excess = 0.0;
            if (t_k > sp.t_high() * (1.0 + ProductSet::kBoundTolerance))
                excess = t_k - sp.t_high();
            else if (!lowest && t_k < set.lowest_t[c] * (1.0 - ProductSet::kBoundTolerance))
                excess = set.lowest_t[c] - t_k;
            if (excess > out.phase_excess_k) {
                out.phase_excess_k = excess;
                out.phase_species = std::string(sp.name);
                out.phase_t_low = sp.t_low();
                out.phase_t_high = sp.t_high();
            }
        }
        if (x > kFitFraction || (!out.determined && x > 0.0)) {
            // Two phases of a substance held at their transition: the upper
            // one's equation gives way to holding T there, and the phases'
            // data meet only to their own precision (a few 1e-6 of g/RT).
            const bool at_transition =
                j >= ng
                && (std::fabs(t_k - sp.t_low()) <= ProductSet::kBoundTolerance * t_k
                    || std::fabs(t_k - sp.t_high()) <= ProductSet::kBoundTolerance * t_k);
            if (x >= kResidualFraction && !at_transition) {
                const double res = std::fabs(mu[j] - potential());
                if (!(res <= out.residual)) {
                    out.residual = res;
                    out.residual_species = std::string(sp.name);
                }
            }
            continue;
        }
        // The tests of the species left out need every potential.
        if (!out.determined || holds_resting())
            continue;
        if (j < ng) {
            if (ln_x[j] > worst_ln_x) {
                worst_ln_x = ln_x[j];
                out.absent_gas = std::string(sp.name);
            }
        } else if (set.valid(j, t_k)) {
            const double test = sp.gibbs(tp) - potential();
            if (test < out.condensed_test) {
                out.condensed_test = test;
                out.condensed_species = std::string(sp.name);
            }
        }
    }
    if (worst_ln_x > -1e300)
        out.absent_gas_fraction = worst_ln_x < 0.0 ? std::exp(worst_ln_x) * gas / all : 1.0;
}

void equilibrium_evidence(const Equilibrium& eq, EquilibriumEvidence& out) {
    thread_local std::vector<double> n;
    n.resize(eq.species_count());
    for (std::size_t j = 0; j < n.size(); ++j)
        n[j] = eq.moles(j);
    equilibrium_evidence(eq.products(), eq.state().t_k, eq.state().p_bar, n.data(), out);
}
