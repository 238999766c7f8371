// The state of a solution: its sums over the species and the derivatives
// of the equilibrium composition with T and p; and the state of the
// composition held fixed at another T and p.
#include <algorithm>
#include <cmath>

#include "equilibrium.h"
#include "gas_kernels.h"

namespace {

// Where T is tied, or nearly, to p, cv = cp + nR (dlnV/dlnT)^2/(dlnV/dlnp)
// is a small difference of huge terms: beyond this ratio of the terms to
// their sum the difference has lost too many digits to be used.
constexpr double kMaxCancellation = 1e4;
constexpr double kDependencePrecision = 1e-9;  // of atom counts (as join_condensed's)

// The first of the condensed columns whose atoms are a combination of those
// of the columns before it, or -1: Gaussian elimination of the atom
// vectors, in `work` (room for columns.size() * l).
int dependent_column(const double* a, std::size_t l, const std::vector<int>& columns,
                     double* work) {
    std::size_t pivots[kMaxSystemRows];
    for (std::size_t k = 0; k < columns.size(); ++k) {
        double* v = work + k * l;
        const double* atoms = a + static_cast<std::size_t>(columns[k]) * l;
        std::copy(atoms, atoms + l, v);
        for (std::size_t b = 0; b < k; ++b) {
            const double* u = work + b * l;
            const double f = v[pivots[b]] / u[pivots[b]];
            for (std::size_t i = 0; i < l; ++i)
                v[i] -= f * u[i];
        }
        std::size_t pivot = 0;
        double scale = 0.0;
        for (std::size_t i = 0; i < l; ++i) {
            if (std::fabs(v[i]) > std::fabs(v[pivot]))
                pivot = i;
            scale = std::max(scale, std::fabs(atoms[i]));
        }
        if (std::fabs(v[pivot]) <= kDependencePrecision * (1.0 + scale))
            return static_cast<int>(k);
        pivots[k] = pivot;
    }
    return -1;
}

}  // namespace

bool Equilibrium::ions_of_one_sign() const {
    const std::size_t e = static_cast<std::size_t>(charge_);
    bool positive = false, negative = false;
    for (const int j : live_) {
        const double q = a_[static_cast<std::size_t>(j) * l_ + e];
        positive = positive || q < 0.0;
        negative = negative || q > 0.0;
    }
    return positive != negative;
}

// Properties of the current solution. With equilibrium = true the
// derivatives hold the composition in equilibrium as T and p change
// (RP-1311 section 2.5); otherwise the composition is frozen.
//   (d ln V/d ln T)_p = 1 + (d ln n/d ln T)_p
//   (d ln V/d ln p)_T = -1 + (d ln n/d ln p)_T
// where the derivatives of ln n follow from the same linear system as a
// Newton step at fixed T and p, with right-hand sides
//   T: -sum_j a_ij n_j H_j, -H_c, -sum_j n_j H_j
//   p:  sum_j a_ij n_j,      0,    sum_j n_j
// and cp = sum_all n_j Cp_j + sum_j n_j H_j^2 + sum_i (sum_j a_ij n_j H_j)
//          dpi_i/dlnT + sum_c H_c dn_c/dlnT + (sum_j n_j H_j) dln n/dlnT.
// Then cv = cp + n R (dlnV/dlnT)^2 / (dlnV/dlnp), gamma_s = -(cp/cv) /
// (dlnV/dlnp), and the sound speed a^2 = n R T gamma_s.
void Equilibrium::compute_state(bool equilibrium) {
    evaluate_species(t_, false);
    double sum_n = 0.0, h = 0.0, cp = 0.0, total = 0.0;
    double nhh = 0.0;  // sum_j n_j H_j^2 over the gases
    for (const int j : live_)
        sum_n += n_[static_cast<std::size_t>(j)];
    const double ln_p = std::log(p_), ln_sum = std::log(sum_n);
    double s = 0.0;
    auto add = [&](std::size_t j, bool gas) {
        const double nj = n_[j];
        if (nj == 0.0)
            return;
        total += nj;
        h += nj * h_[j];
        cp += nj * cp_[j];
        s += nj * (gas ? s_[j] - (ln_n_[j] - ln_sum) - ln_p : s_[j]);
        if (gas)
            nhh += nj * h_[j] * h_[j];
    };
    for (const int j : live_)
        add(static_cast<std::size_t>(j), true);
    for (std::size_t c = ng_; c < ns_; ++c)
        if (active_[c])
            add(c, false);
    MixtureState& st = state_;
    st.t_k = t_;
    st.p_bar = p_;
    st.h = h * kGasConstant * t_;
    st.s = s * kGasConstant;
    st.cp_frozen = cp * kGasConstant;
    st.gas_moles = sum_n;
    st.total_moles = total;
    st.dlnv_dlnt = 1.0;
    st.dlnv_dlnp = -1.0;
    double cp_eq = cp;
    bool coexisting = false, derivatives = false;
    have_slopes_ = false;
    std::vector<int> all_live;  // the gases in the iteration, where ions leave the system
    if (equilibrium) {
        // Two phases of one substance: one of them stands for the substance
        // (the split does not change the gas).
        coexisting = select_columns(true);
        // Condensed species of which one is made of the others' atoms (B4C(L)
        // beside B(L) and C(gr), Fe0.947O beside Fe and Fe3O4): their
        // reaction ties T, as a phase change does, and leaves the gas as it
        // is; one of them stands for it.
        if (columns_.size() > 1) {
            const int k = dependent_column(a_, l_, columns_, matrix_.data());
            if (k >= 0) {
                columns_.erase(columns_.begin() + k);
                coexisting = true;
            }
        }
        // Ions of one sign without any of the other (Li+ beside LiCl(cr) and
        // O2 at 500 K, its counter-charges below the trace threshold) carry
        // a net charge of their whole amount. Where the system of the gas
        // without them is singular (LiCl's gases and LiCl(cr) fix only
        // pi_Li + pi_Cl), their trace amounts alone would make it regular,
        // and the derivatives would be rounding: they are those of the
        // neutral gas, as though the ions were out of the iteration.
        if (charge_ >= 0 && ions_of_one_sign()) {
            all_live = live_;
            const std::size_t e = static_cast<std::size_t>(charge_);
            live_.erase(std::remove_if(
                            live_.begin(), live_.end(),
                            [&](int j) { return a_[static_cast<std::size_t>(j) * l_ + e] != 0.0; }),
                        live_.end());
            GasSums g;
            g.block = matrix_.data() + matrix_.size() / 2;
            gas_sums(live_gas_view(), kWhole | kT, ln_sum, ln_p, nullptr, g);
            const System system = build_system(Fixed::tp, g, sum_n, {Rhs::d_ln_t});
            if (solve_linear(matrix_.data(), rhs_.data(), system.size)) {
                live_.swap(all_live);
                all_live.clear();
            }
        }
        // The element block of the sums in the second half of the matrix's
        // storage (as a Newton step's).
        GasSums g;
        g.block = matrix_.data() + matrix_.size() / 2;
        gas_sums(live_gas_view(), kWhole | kT, ln_sum, ln_p, nullptr, g);
        const System system = build_system(Fixed::tp, g, sum_n, {Rhs::d_ln_t, Rhs::d_ln_p});
        const int size = system.size, nc = static_cast<int>(columns_.size());
        double* m = matrix_.data();
        double* r_t = rhs_.data();
        double* r_p = rhs_.data() + size;
        if (solve_linear(m, r_t, size, 2)) {
            cp_eq = cp + nhh + g.nh * r_t[system.col_n];
            for (std::size_t i = 0; i < l_; ++i)
                cp_eq += g.bh[i] * r_t[i];
            for (int k = 0; k < nc; ++k)
                cp_eq += h_[static_cast<std::size_t>(columns_[static_cast<std::size_t>(k)])]
                         * r_t[static_cast<int>(l_) + k];
            st.dlnv_dlnt = 1.0 + r_t[system.col_n];
            st.dlnv_dlnp = -1.0 + r_p[system.col_n];
            derivatives = true;
            // The gases' own, for the next solve's start (see predict):
            //   (d ln n_j/d ln T)_p = sum_i a_ij dpi_i/dlnT + dln n/dlnT + H_j
            //   (d ln n_j/d ln p)_T = sum_i a_ij dpi_i/dlnp + dln n/dlnp - 1
            if (predictor_ && nc == 0 && !coexisting && charge_ < 0) {
                slope_t_.resize(ng_);
                slope_p_.resize(ng_);
                for (const int jj : live_) {
                    const std::size_t j = static_cast<std::size_t>(jj);
                    double dt = r_t[system.col_n] + h_[j], dp = r_p[system.col_n] - 1.0;
                    for (int k = ab_[j]; k < ab_[j + 1]; ++k) {
                        dt += ac_[k] * r_t[ar_[k]];
                        dp += ac_[k] * r_p[ar_[k]];
                    }
                    slope_t_[j] = dt;
                    slope_p_[j] = dp;
                }
                slope_n_t_ = r_t[system.col_n];
                slope_n_p_ = r_p[system.col_n];
                slope_pi_.assign(r_t, r_t + l_);
                slope_pi_.insert(slope_pi_.end(), r_p, r_p + l_);
                have_slopes_ = true;
            }
        }
    }
    st.cp = cp_eq * kGasConstant;
    const double nr = sum_n * kGasConstant;
    if (coexisting) {
        // T is pinned where the phases meet: heat goes into the phase
        // change (or the reaction), not into T, so cp is unbounded, and
        // along an isentrope T stays put, so (d ln V/d ln p)_s =
        // (d ln V/d ln p)_T. NASA's program prints cp and (d ln V/d ln T)_p
        // as 0 here; so does this state.
        st.cp = 0.0;
        st.dlnv_dlnt = 0.0;
        st.gamma_s = -1.0 / st.dlnv_dlnp;
    } else {
        const double x = nr * st.dlnv_dlnt * st.dlnv_dlnt / st.dlnv_dlnp;
        const double cv = st.cp + x;
        st.gamma_s = -(st.cp / cv) / st.dlnv_dlnp;
        double dlnv_s = 0.0;
        if (equilibrium
            && !(derivatives && std::fabs(st.cp) + std::fabs(x) < kMaxCancellation * std::fabs(cv)
                 && st.gamma_s > 0.0 && std::isfinite(st.gamma_s))
            && isentropic_dlnv_dlnp(dlnv_s) && dlnv_s < 0.0) {
            // As many condensed phases as make T a function of p alone (a
            // liquid metal boiling off into the gas, say), or a mixture
            // whose amounts make it so (nitrous oxide and silicon: the gas
            // then holds as many N2 as SiO, and Si(L) and Si2N2O(cr) leave
            // their product a function of T): the system at fixed T and p
            // is singular, or so nearly that rounding decides, and cp and
            // (d ln V/d ln T)_p are unbounded, printed 0 as for two phases
            // of one substance. The isentrope has its own exponent, from
            // the system at fixed entropy, which stays regular there.
            st.cp = 0.0;
            st.dlnv_dlnt = 0.0;
            st.gamma_s = -1.0 / dlnv_s;
        }
    }
    if (!all_live.empty())
        live_.swap(all_live);
    st.sound_speed = std::sqrt(nr * t_ * st.gamma_s);
    st.density = p_ * 1e5 / (nr * t_);
}

// (d ln V/d ln p)_s of the current equilibrium, V = nRT/p, from the same
// linearisation as a Newton step at fixed entropy (see the top of this
// file), with the derivatives with respect to ln p on the right:
//   element i:   b_i,gas        condensed c: 0
//   gas moles:   n              entropy:     sum_j n_j S_j + n
// Then (d ln V/d ln p)_s = dln n/dln p + dln T/dln p - 1. Valid wherever
// the phases leave the state one degree of freedom along the isentrope.
bool Equilibrium::isentropic_dlnv_dlnp(double& out) {
    select_columns(false);
    double sum_n = 0.0;
    for (const int j : live_)
        sum_n += n_[static_cast<std::size_t>(j)];
    GasSums g;
    g.block = matrix_.data() + matrix_.size() / 2;
    gas_sums(live_gas_view(), kWhole | kT | kS, std::log(sum_n), std::log(p_), nullptr, g);
    const System system = build_system(Fixed::sp, g, sum_n, {Rhs::d_ln_p});
    double* r = rhs_.data();
    if (!solve_linear(matrix_.data(), r, system.size))
        return false;
    out = r[system.col_n] + r[system.col_t] - 1.0;
    return std::isfinite(out);
}

MixtureState Equilibrium::frozen_state(double t_k, double p_bar) const {
    const TemperaturePowers tp(t_k);
    double sum_n = 0.0;
    for (const int j : live_)
        sum_n += n_[static_cast<std::size_t>(j)];
    const double ln_p = std::log(p_bar), ln_sum = std::log(sum_n);
    double h = 0.0, s = 0.0, cp = 0.0, total = 0.0;
    auto add = [&](std::size_t j, bool gas) {
        const double nj = n_[j];
        if (nj == 0.0)
            return;
        const SpeciesProperties p = sp_[j]->properties(tp);
        total += nj;
        h += nj * p.h;
        cp += nj * p.cp;
        s += nj * (gas ? p.s - (ln_n_[j] - ln_sum) - ln_p : p.s);
    };
    for (const int j : live_)
        add(static_cast<std::size_t>(j), true);
    for (std::size_t c = ng_; c < ns_; ++c)
        if (active_[c])
            add(c, false);
    return fixed_composition_state(t_k, p_bar, h, s, cp, sum_n, total);
}

// A first-order step from the last solution (T0, p0, h0, s0, in
// equilibrium, no condensed species, no ions) to the state of the next
// solve: with nR the gas's moles times R, cp the equilibrium cp and
// dlnv_dlnt its (d ln V/d ln T)_p, along
//   s given:  cp dln T = ds + nR dlnv_dlnt dln p
//   h given:  cp T dln T = dh - nR T (1 - dlnv_dlnt) dln p
//   T given:  dln T = ln(T/T0)
// each gas's ln n_j, ln n and the element potentials by their slopes in
// ln T and ln p. What the first order leaves is of the order of the
// squares of the changes: the Newton steps from there correct it, or,
// where both changes are below kCarried, it is already far within the
// solve's tolerance of 1e-11 and the step is the solution (returns true).
// Steps of ln T beyond 0.4 (as far as a Newton step goes) are not taken:
// far off, the start stays the last solution.
bool Equilibrium::predict(Fixed fixed, double value, double p_bar) {
    constexpr double kCarried = 1e-7;
    if (!have_slopes_)
        return false;
    const MixtureState& st = state_;
    const double nr = st.gas_moles * kGasConstant;
    if (!(st.cp > 0.0) || st.dlnv_dlnt == 0.0)
        return false;
    const double dlnp = std::log(p_bar / st.p_bar);
    double dlnt = 0.0;
    if (fixed == Fixed::sp)
        dlnt = (value - st.s + nr * st.dlnv_dlnt * dlnp) / st.cp;
    else if (fixed == Fixed::hp)
        dlnt = (value - st.h - nr * st.t_k * (1.0 - st.dlnv_dlnt) * dlnp) / (st.cp * st.t_k);
    else
        dlnt = std::log(value / st.t_k);
    if (!(std::fabs(dlnt) <= 0.4))
        return false;
    for (const int jj : live_) {
        const std::size_t j = static_cast<std::size_t>(jj);
        ln_n_[j] += slope_t_[j] * dlnt + slope_p_[j] * dlnp;
        n_[j] = std::exp(ln_n_[j]);
    }
    n_gas_ *= std::exp(slope_n_t_ * dlnt + slope_n_p_ * dlnp);
    t_ *= std::exp(dlnt);
    for (std::size_t i = 0; i < l_; ++i)
        pi_[i] += slope_pi_[i] * dlnt + slope_pi_[l_ + i] * dlnp;
    return std::fabs(dlnt) <= kCarried && std::fabs(dlnp) <= kCarried;
}
