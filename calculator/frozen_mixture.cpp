#include "frozen_mixture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "equilibrium.h"

void FrozenMixture::set(const Equilibrium& eq) {
    bounds_.clear();
    ranges_.clear();
    made_.clear();
    present_.clear();
    products_ = eq.shared_products();
    const ProductSet& set = *products_;
    // At most the gases of the iteration and the condensed species (a
    // fraction of all the candidates).
    present_.reserve(eq.live_gases().size() + (eq.species_count() - set.gas_count));
    gas_moles_ = total_moles_ = mixing_ = 0.0;
    // The gases' bounds are the product set's (a range more than the
    // present gases need changes no sum: each species keeps its interval
    // within it); the condensed species present add theirs.
    bounds_.assign(set.gas_bounds.begin(), set.gas_bounds.end());
    // The gases out of the iteration hold none: the species of nonzero
    // moles in ascending order are those of the iteration's, then the
    // condensed.
    for (const int jj : eq.live_gases()) {
        const std::size_t j = static_cast<std::size_t>(jj);
        const double nj = eq.moles(j);
        if (nj == 0.0)
            continue;
        present_.emplace_back(j, nj);
        total_moles_ += nj;
        gas_moles_ += nj;
    }
    for (std::size_t j = set.gas_count; j < eq.species_count(); ++j) {
        const double nj = eq.moles(j);
        if (nj == 0.0)
            continue;
        present_.emplace_back(j, nj);
        total_moles_ += nj;
        const Species& sp = eq.species(j);
        for (std::size_t k = 0; k + 1 < sp.intervals.size(); ++k)
            if (std::find(bounds_.begin(), bounds_.end(), sp.intervals[k].t_high) == bounds_.end())
                bounds_.push_back(sp.intervals[k].t_high);
        // A lowest phase's continuation below its data (build_product_set).
        if (sp.below_data
            && std::find(bounds_.begin(), bounds_.end(), sp.data_low) == bounds_.end())
            bounds_.push_back(sp.data_low);
    }
    std::sort(bounds_.begin(), bounds_.end());
    bounds_.push_back(std::numeric_limits<double>::infinity());
    ranges_.assign(bounds_.size(), ThermoInterval{});
    made_.assign(bounds_.size(), 0);
    // ln(n_j/n) from the solver's ln n_j, as its own entropy takes it.
    const double ln_gas = std::log(gas_moles_);
    for (const auto& [j, nj] : present_) {
        if (nj > 0.0 && j < set.gas_count)
            mixing_ -= nj * (eq.ln_moles(j) - ln_gas);
    }
}

const ThermoInterval& FrozenMixture::range(std::size_t r) const {
    ThermoInterval& sum = ranges_[r];
    if (made_[r])
        return sum;
    made_[r] = 1;
    // A temperature inside the range picks each species' interval (the
    // gases' from the product set's table).
    const double lo = r == 0 ? -std::numeric_limits<double>::infinity() : bounds_[r - 1];
    const double t =
        r == 0 ? bounds_[0] - 1.0 : (r + 1 == bounds_.size() ? lo + 1.0 : 0.5 * (lo + bounds_[r]));
    sum.t_low = lo;
    sum.t_high = bounds_[r];
    const ProductSet& set = *products_;
    const GasTable gases = set.gases_at(t);
    // Each sum in the order of present_ (gases first), from 0: a1..a7,
    // then b1 and b2.
    double c[ProductSet::kGibbsTerms] = {0.0};
    for (const auto& [j, nj] : present_) {
        if (j < gases.gases) {
            for (int q = 0; q < ProductSet::kGibbsTerms; ++q)
                c[q] += nj * gases.row[q][j];
            continue;
        }
        // (A condensed species: always an interval of its data, or its
        // continuation below them.)
        const ThermoInterval& in = *set.species[j]->data_interval(t);
        for (int q = 0; q < 7; ++q)
            c[q] += nj * in.a[q];
        c[7] += nj * in.b1;
        c[8] += nj * in.b2;
    }
    std::copy(c, c + 7, sum.a);
    sum.b1 = c[7];
    sum.b2 = c[8];
    return sum;
}

MixtureState FrozenMixture::state(double t_k, double p_bar) const {
    return state(t_k, p_bar, std::log(p_bar));
}

MixtureState FrozenMixture::state(double t_k, double p_bar, double ln_p) const {
    std::size_t r = 0;
    while (t_k > bounds_[r])
        ++r;
    const SpeciesProperties sum = interval_properties(range(r), TemperaturePowers(t_k));
    return fixed_composition_state(t_k, p_bar, sum.h, sum.s + mixing_ - gas_moles_ * ln_p, sum.cp,
                                   gas_moles_, total_moles_);
}

void FrozenMixture::entropy_cp(double t_k, double ln_p, double& s, double& cp) const {
    std::size_t r = 0;
    while (t_k > bounds_[r])
        ++r;
    const ThermoInterval& c = range(r);
    // The powers of T and the sums of TemperaturePowers and
    // coefficient_properties that cp/R and s0/R take, in their order.
    const double ln_t = std::log(t_k);
    const double inv_t = 1.0 / t_k;
    const double inv_t2 = inv_t * inv_t;
    const double t2 = t_k * t_k;
    const double t3 = t2 * t_k;
    const double t4 = t2 * t2;
    const double* a = c.a;
    const double sum_cp =
        a[0] * inv_t2 + a[1] * inv_t + a[2] + a[3] * t_k + a[4] * t2 + a[5] * t3 + a[6] * t4;
    const double sum_s = -a[0] * (inv_t2 / 2.0) - a[1] * inv_t + a[2] * ln_t + a[3] * t_k
                         + a[4] * (t2 / 2.0) + a[5] * (t3 / 3.0) + a[6] * (t4 / 4.0) + c.b2;
    // As fixed_composition_state takes them.
    s = (sum_s + mixing_ - gas_moles_ * ln_p) * kGasConstant;
    cp = sum_cp * kGasConstant;
}
