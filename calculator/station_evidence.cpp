// Evidence of an equilibrium from its composition (see station_evidence.h).
#include "station_evidence.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "equilibrium.h"  // solve_linear

namespace {

constexpr double kFitFraction = 1e-12;       // species lighter than this stay out of the fit
constexpr double kResidualFraction = 1e-6;   // residuals reported from this fraction up

}  // namespace

void equilibrium_evidence(const ProductSet& set, double t_k, double p_bar, const double* moles,
                          EquilibriumEvidence& out) {
    out = EquilibriumEvidence();
    out.filled = true;
    const std::size_t l = set.rows(), ng = set.gas_count, ns = set.species.size();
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
    // mu_j/RT of every species present, and the weighted normal equations
    // of the fit.
    std::vector<double> mu(ns, 0.0), m(l * l, 0.0), r(l, 0.0);
    const double* a = set.atoms.data();
    for (std::size_t j = 0; j < ns; ++j) {
        const double x = moles[j] / all;
        if (!(x > kFitFraction))
            continue;
        mu[j] = set.species[j]->gibbs(tp) + (j < ng ? std::log(moles[j] / gas) + ln_p : 0.0);
        const double* aj = a + j * l;
        for (std::size_t i = 0; i < l; ++i) {
            if (aj[i] == 0.0)
                continue;
            r[i] += x * aj[i] * mu[j];
            for (std::size_t k = 0; k < l; ++k)
                m[i * l + k] += x * aj[i] * aj[k];
        }
    }
    // Rows that no species present holds (the charge row while no ion is
    // there) rest at a potential of 0; the others are scaled to a unit
    // diagonal, as their weights span many decades.
    std::vector<double> scale(l, 1.0), pi(l, 0.0);
    std::vector<char> resting(l, 0);
    for (std::size_t i = 0; i < l; ++i) {
        if (!(m[i * l + i] > 0.0)) {
            resting[i] = 1;
            for (std::size_t k = 0; k < l; ++k)
                m[i * l + k] = m[k * l + i] = 0.0;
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
    if (!solve_linear(m.data(), r.data(), static_cast<int>(l))) {
        out.residual = 1e300;
        out.residual_species = "(no element potentials)";
        return;
    }
    for (std::size_t i = 0; i < l; ++i)
        pi[i] = r[i] * scale[i];
    auto potential = [&](std::size_t j) {
        const double* aj = a + j * l;
        double sum = 0.0;
        for (std::size_t i = 0; i < l; ++i)
            sum += aj[i] * pi[i];
        return sum;
    };
    auto holds_resting = [&](std::size_t j) {
        const double* aj = a + j * l;
        for (std::size_t i = 0; i < l; ++i)
            if (aj[i] != 0.0 && resting[i])
                return true;
        return false;
    };

    for (std::size_t j = 0; j < ns; ++j) {
        const Species& sp = *set.species[j];
        const double x = moles[j] / all;
        if (x > kFitFraction) {
            if (x >= kResidualFraction) {
                const double res = std::fabs(mu[j] - potential(j));
                if (!(res <= out.residual)) {
                    out.residual = res;
                    out.residual_species = std::string(sp.name);
                }
            }
            if (j >= ng) {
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
            continue;
        }
        if (holds_resting(j))
            continue;
        if (j < ng) {
            const double ln_x = potential(j) - sp.gibbs(tp) - ln_p;
            const double xg = ln_x < 0.0 ? std::exp(ln_x) * gas / all : 1.0;
            if (xg > out.absent_gas_fraction) {
                out.absent_gas_fraction = xg;
                out.absent_gas = std::string(sp.name);
            }
        } else if (set.valid(j, t_k)) {
            const double test = sp.gibbs(tp) - potential(j);
            if (test < out.condensed_test) {
                out.condensed_test = test;
                out.condensed_species = std::string(sp.name);
            }
        }
    }
}

void equilibrium_evidence(const Equilibrium& eq, EquilibriumEvidence& out) {
    std::vector<double> n(eq.species_count());
    for (std::size_t j = 0; j < n.size(); ++j)
        n[j] = eq.moles(j);
    equilibrium_evidence(eq.products(), eq.state().t_k, eq.state().p_bar, n.data(), out);
}
