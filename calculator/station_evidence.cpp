// Evidence of an equilibrium from its composition (see station_evidence.h).
//
// It runs on every result, so a solver's result is judged against the
// solver's own element potentials (no fit) over the gases of its last
// iteration (see Solution below); the species' atoms are read from the
// product set's lists of nonzero counts, the gases' g0/RT from its table
// of their coefficients, and a gas left out is judged by ln x (no
// exponential but for the one reported).
#include "station_evidence.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "equilibrium.h"  // solve_linear

namespace {

constexpr double kFitFraction = 1e-8;       // species lighter than this count as left out
constexpr double kResidualFraction = 1e-6;  // residuals reported from this fraction up
constexpr std::size_t kMaxRows = 24;        // constraint rows of a product set, at most

// A composition given by its moles: every gas is judged, those below
// kFitFraction as left out.
struct Moles {
    static constexpr bool kTestsTraces = true;
    const double* moles;
    std::size_t gas_count;
    std::size_t gases() const { return gas_count; }
    std::size_t gas(std::size_t k) const { return k; }
    double n(std::size_t j) const { return moles[j]; }
    double ln_n(std::size_t j) const { return std::log(moles[j]); }
    // The moles of gas and of all species.
    void sums(std::size_t species, double& gas, double& all) const {
        gas = all = 0.0;
        for (std::size_t j = 0; j < species; ++j) {
            all += moles[j];
            if (j < gas_count)
                gas += moles[j];
        }
    }
};

// The solution of a solver: only the gases of its last iteration are
// judged, and those below kFitFraction are not tested as left out. Every
// other gas has no moles, and the solver's final screen of them, at these
// very potentials and T, put each below a mole fraction of 1e-14 of the gas
// (far below kAbsentGasLimit of the checks); and the solver's last Newton
// step moved each gas of its iteration to the amount that the step's
// potentials give it (equation (1) of equilibrium.cpp), so that a trace of
// it cannot stand for a gas those potentials would give a share that
// matters.
struct Solution {
    static constexpr bool kTestsTraces = false;
    const Equilibrium& eq;
    const int* live = eq.live_gases().data();
    std::size_t gases() const { return eq.live_gases().size(); }
    std::size_t gas(std::size_t k) const { return static_cast<std::size_t>(live[k]); }
    double n(std::size_t j) const { return eq.moles(j); }
    double ln_n(std::size_t j) const { return eq.ln_moles(j); }
    // The same sums as the solution's state.
    void sums(std::size_t, double& gas, double& all) const {
        gas = eq.state().gas_moles;
        all = eq.state().total_moles;
    }
};

// Fills out's verdicts of the composition x (Moles or Solution) against
// the potentials pi: `fit_fraction` is the mole fraction above which a
// species counts as present (0: every species of nonzero moles);
// resting[i] marks a row that no species present holds, whose potential
// means nothing (the tests of the species left out that hold it are not
// made); `tests` whether the species left out are tested at all (the
// potentials fix every element).
template <class Composition>
void judge(const ProductSet& set, const TemperaturePowers& tp, double ln_p, const Composition& x,
           double gas, double all, const double* pi, const bool* resting, bool any_resting,
           double fit_fraction, bool tests, EquilibriumEvidence& out) {
    const std::size_t ng = set.gas_count, ns = set.species.size();
    const double t_k = tp.t;
    const int* begin = set.atom_begin.data();
    const int* row = set.atom_row.data();
    const double* atoms = set.atom_count.data();
    auto potential = [&](std::size_t j) {  // sum_i a_ij pi_i
        double sum = 0.0;
        for (int a = begin[j]; a < begin[j + 1]; ++a)
            sum += atoms[a] * pi[row[a]];
        return sum;
    };
    auto holds_resting = [&](std::size_t j) {
        if (any_resting)
            for (int a = begin[j]; a < begin[j + 1]; ++a)
                if (resting[row[a]])
                    return true;
        return false;
    };
    // A species is present above `present` moles, and its residual counts
    // from `reported` moles up.
    const double present = fit_fraction * all, reported = kResidualFraction * all;
    // The species of the worst of each verdict, named at the end.
    std::size_t residual_of = ns, absent_of = ns, condensed_of = ns, phase_of = ns;
    auto residual = [&](std::size_t j, double res) {
        if (!(res <= out.residual)) {
            out.residual = res;
            residual_of = j;
        }
    };

    // The gases, by the ln x that the potentials give them (x of the gas
    // alone), ln x_j = -g0_j/RT - ln p + sum_i a_ij pi_i: a gas present is
    // off the potentials by its own ln x less that,
    //   mu_j/RT - sum_i a_ij pi_i = g0_j/RT + ln x_j + ln p - sum_i a_ij pi_i,
    // and one left out is judged by that x.
    const GasTable table = set.gases_at(t_k);
    auto gibbs = [&](std::size_t j) {  // g0/RT, in the operations of Species::gibbs
        return table.row[0][j] * tp.g_inv_t2 + table.row[1][j] * tp.g_a2 + table.row[2][j] * tp.g_ln
               + table.row[3][j] * tp.g_t + table.row[4][j] * tp.g_t2 + table.row[5][j] * tp.g_t3
               + table.row[6][j] * tp.g_t4 + table.row[7][j] * tp.inv_t - table.row[8][j];
    };
    const double ln_gas = std::log(gas);
    double worst_ln_x = -1e300;
    for (std::size_t k = 0; k < x.gases(); ++k) {
        const std::size_t j = x.gas(k);
        const double n = x.n(j);
        if (n > present ? n < reported : !Composition::kTestsTraces || !tests || holds_resting(j))
            continue;
        const double ln_x = potential(j) - gibbs(j) - ln_p;
        if (n > present) {
            residual(j, std::fabs(x.ln_n(j) - ln_gas - ln_x));
        } else if (ln_x > worst_ln_x) {
            worst_ln_x = ln_x;
            absent_of = j;
        }
    }
    if (worst_ln_x > -1e300)
        out.absent_gas_fraction = worst_ln_x < 0.0 ? std::exp(worst_ln_x) * gas / all : 1.0;

    // The condensed species: mu_c/RT = g0_c/RT.
    for (std::size_t j = ng; j < ns; ++j) {
        const Species& sp = *set.species[j];
        const double n = x.n(j);
        if (n > 0.0) {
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
                phase_of = j;
            }
        }
        if (n > present) {
            // Two phases of a substance held at their transition: the upper
            // one's equation gives way to holding T there, and the phases'
            // data meet only to their own precision (a few 1e-6 of g/RT).
            const bool at_transition =
                std::fabs(t_k - sp.t_low()) <= ProductSet::kBoundTolerance * t_k
                || std::fabs(t_k - sp.t_high()) <= ProductSet::kBoundTolerance * t_k;
            if (n >= reported && !at_transition)
                residual(j, std::fabs(sp.gibbs(tp) - potential(j)));
        } else if (tests && !holds_resting(j) && set.valid(j, t_k)) {
            const double test = sp.gibbs(tp) - potential(j);
            if (test < out.condensed_test) {
                out.condensed_test = test;
                condensed_of = j;
            }
        }
    }

    auto name = [&](std::size_t j) { return std::string(set.species[j]->name); };
    if (residual_of < ns)
        out.residual_species = name(residual_of);
    if (absent_of < ns)
        out.absent_gas = name(absent_of);
    if (condensed_of < ns)
        out.condensed_species = name(condensed_of);
    if (phase_of < ns) {
        out.phase_species = name(phase_of);
        out.phase_t_low = set.species[phase_of]->t_low();
        out.phase_t_high = set.species[phase_of]->t_high();
    }
}

// Starts out, with the moles of gas and of all species of x; false (with
// out's verdict) where there is nothing to judge.
template <class Composition>
bool start(const ProductSet& set, const Composition& x, double& gas, double& all,
           EquilibriumEvidence& out) {
    out = EquilibriumEvidence();
    out.filled = true;
    if (set.rows() > kMaxRows) {
        out.residual = 1e300;
        out.residual_species = "(too many elements)";
        return false;
    }
    x.sums(set.species.size(), gas, all);
    if (!(gas > 0.0) || !(all > 0.0)) {
        out.residual = 1e300;
        out.residual_species = "(no gas)";
        return false;
    }
    return true;
}

// The evidence of x against given potentials.
template <class Composition>
void against(const ProductSet& set, double t_k, double p_bar, const Composition& x,
             const double* pi, EquilibriumEvidence& out) {
    const std::size_t l = set.rows(), ng = set.gas_count, ns = set.species.size();
    double gas, all;
    if (!start(set, x, gas, all, out))
        return;
    // Rows that no species present holds (the charge row while no ion is
    // there): their potentials are not the composition's.
    bool resting[kMaxRows];
    std::fill(resting, resting + l, true);
    const double present = kFitFraction * all;
    auto hold = [&](std::size_t j) {
        if (x.n(j) > present)
            for (int a = set.atom_begin[j]; a < set.atom_begin[j + 1]; ++a)
                resting[set.atom_row[static_cast<std::size_t>(a)]] = false;
    };
    for (std::size_t k = 0; k < x.gases(); ++k)
        hold(x.gas(k));
    for (std::size_t j = ng; j < ns; ++j)
        hold(j);
    const bool any_resting = std::find(resting, resting + l, true) != resting + l;
    judge(set, TemperaturePowers(t_k), std::log(p_bar), x, gas, all, pi, resting, any_resting,
          kFitFraction, true, out);
}

}  // namespace

void equilibrium_evidence(const ProductSet& set, double t_k, double p_bar, const double* moles,
                          EquilibriumEvidence& out) {
    const std::size_t l = set.rows(), ng = set.gas_count, ns = set.species.size();
    double gas, all;
    if (!start(set, Moles{moles, ng}, gas, all, out))
        return;
    const TemperaturePowers tp(t_k);
    const double ln_p = std::log(p_bar);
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
                mu[j] =
                    set.species[j]->gibbs(tp) + (j < ng ? std::log(moles[j]) - ln_gas + ln_p : 0.0);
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
    judge(set, tp, ln_p, Moles{moles, ng}, gas, all, pi, resting, any_resting,
          out.determined ? kFitFraction : 0.0, out.determined, out);
}

void equilibrium_evidence(const ProductSet& set, double t_k, double p_bar, const double* moles,
                          const double* pi, EquilibriumEvidence& out) {
    against(set, t_k, p_bar, Moles{moles, set.gas_count}, pi, out);
}

void equilibrium_evidence(const Equilibrium& eq, EquilibriumEvidence& out) {
    against(eq.products(), eq.state().t_k, eq.state().p_bar, Solution{eq},
            eq.element_potentials().data(), out);
}
