// Gibbs-energy minimisation by the Lagrange-multiplier Newton method.
//
// Notation (all per kilogram of mixture, dimensionless with R and T):
//   n_j       moles of product j; n the total moles of gas (a variable of
//             the method, equal to sum of gaseous n_j at the solution)
//   a_ij      atoms of element i in species j; b0_i the mixture's moles of
//             element i, b_i = sum_j a_ij n_j
//   H_j = h_j/RT, S_j = s_j/R, Cp_j = cp_j/R
//   mu_j = g0_j/RT + ln(n_j/n) + ln(p/1 bar) for a gas, g0_j/RT condensed
//   pi_i      element potentials (Lagrange multipliers over -RT)
//
// At equilibrium every gas satisfies mu_j = sum_i a_ij pi_i, every condensed
// species present mu_j = sum_i a_ij pi_i, and the element balances hold.
// One Newton step linearises these conditions around the current estimate,
// eliminating the gas corrections through
//   dln n_j = -mu_j + sum_i a_ij pi_i + dln n + H_j dln T        (1)
// which leaves a small system in pi_i, the condensed corrections dn_j,
// dln n and (when T is not given) dln T:
//   element i:  sum_k (sum_j a_ij a_kj n_j) pi_k + sum_c a_ic dn_c
//               + b_i,gas dln n + (sum_j a_ij n_j H_j) dln T
//               = b0_i - b_i + sum_j a_ij n_j mu_j
//   condensed c: sum_i a_ic pi_i + H_c dln T = mu_c
//   gas moles:  sum_i b_i,gas pi_i + (sum n_j - n) dln n + (sum n_j H_j) dln T
//               = n - sum n_j + sum n_j mu_j
//   enthalpy (h given):
//               sum_i (sum_j a_ij n_j H_j) pi_i + sum_c H_c dn_c
//               + (sum n_j H_j) dln n
//               + (sum_all n_j Cp_j + sum n_j H_j^2) dln T
//               = h0/RT - h/RT + sum n_j H_j mu_j
//   entropy (s given), with S_j = s0_j/R - ln(n_j/n) - ln p for a gas:
//               sum_i (sum_j a_ij n_j S_j) pi_i + sum_c S_c dn_c
//               + (sum n_j S_j) dln n
//               + (sum_all n_j Cp_j + sum n_j H_j S_j) dln T
//               = s0/R - s/R + n - sum n_j + sum n_j S_j mu_j
// (sums over gases unless marked "all"). Steps are damped so that no major
// gas rises by more than a factor e^2 (or falls by more than e^8) and T and
// n change by no more than e^0.4 per step, and trace gases do not jump
// above a mole fraction of 1e-4.
//
// Trace gases below a mole fraction of 1e-16 leave the iteration (they
// change no property by a measurable amount) and return when the converged
// element potentials say they would exceed 1e-14: their equilibrium amount
// follows from ln(n_j/n) = -g0_j/RT - ln p + sum_i a_ij pi_i. This keeps the
// Newton steps to the few dozen gases that matter.
//
// Ions: the charge balance is the row of the element E (b0 = 0). While no
// ion is in the iteration the row rests, and the electron's potential is
// the one that balances the charges of the ions' trace amounts.
//
// Condensed species enter and leave the solution between converged rounds:
// one is added when its test  mu_c - sum_i a_ic pi_i < 0  says it would
// lower the Gibbs energy (the most negative first), and one is dropped when
// its moles turn negative. A condensed species is used only inside its
// temperature interval (the product set's lowest_t..t_high); outside it,
// the phase of the same substance whose interval holds T takes its place.
// When T then comes back (T is free: h or s given), the substance is held
// in both phases at the temperature where their intervals meet: the upper
// phase's equation gives way to dln T = 0, and the energy row sets the
// split, until one of them runs out.
//
// A cold start solves loosely at a fixed T first (3000 K; then 4500, 1000
// and 300 K when that fails), then with T free. Its first try is a quicker
// one at 3000 K (see cold_solve); every result is tested as fully as any.
//
// The solver's parts, each in its own file: the linearised conditions and
// their system (equilibrium_system.cpp), solved by linear_solve.cpp; the
// Newton iteration with the trace gases and the condensed phases
// (newton.cpp); the cold start from the least-Gibbs products
// (cold_start.cpp); the passes over the gases (gas_kernels.cpp); the
// state and its derivatives (state_derivatives.cpp); the frozen mixture
// (frozen_mixture.cpp). This file sets the solver up and evaluates the
// species.
#include "equilibrium.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "gas_kernels.h"

bool Equilibrium::set_mixture(const ThermoData& data, const std::vector<double>& element_moles,
                              std::string& error, bool ions) {
    auto products = std::make_shared<ProductSet>();
    if (!build_product_set(data, element_moles, ions, *products, error))
        return false;
    set_products(std::move(products));
    return true;
}

void Equilibrium::set_products(std::shared_ptr<const ProductSet> products) {
    products_ = std::move(products);
    const ProductSet& set = *products_;
    sp_ = set.species.data();
    a_ = set.atoms.data();
    ab_ = set.atom_begin.data();
    ar_ = set.atom_row.data();
    ac_ = set.atom_count.data();
    ng_ = set.gas_count;
    ns_ = set.species.size();
    l_ = set.rows();
    charge_ = set.charge_row;
    b0_ = set.b0;
    const std::size_t ns = ns_, l = l_;
    // Sized here; reset() clears the amounts and the flags of the phases
    // and of the gases in the iteration.
    ln_n_.assign(ns, 0.0);
    n_.resize(ns);
    active_.resize(ns);
    // Every species evaluated at the cold start's temperature already.
    cp_.resize(ns);
    h_.resize(ns);
    s_.resize(ns);
    for (std::size_t j = 0; j < ns; ++j) {
        const SpeciesProperties& p = set.start_properties[j];
        cp_[j] = p.cp;
        h_[j] = p.h;
        s_[j] = p.s;
    }
    evaluated_at_.assign(ns, ProductSet::kStartT);
    // The gases' mu_ and dln_ are set before every use (work space).
    mu_.resize(ns);
    dln_.resize(ns);
    removed_.assign(ns, 0);
    handed_.assign(ns, 0);
    exchanged_.assign(ns, 0);
    split_out_.assign(ns, 0);
    joined_.assign(ns, 0);
    live_.clear();
    live_.reserve(ng_);
    is_live_.resize(ng_);
    pi_.assign(l, 0.0);
    // Every use of the matrix and the right-hand sides sets the part it
    // uses first: storage of the right size is kept as it is.
    const std::size_t max_size = l + (ns - ng_) + 2;
    if (matrix_.size() != 2 * max_size * max_size)
        matrix_.assign(2 * max_size * max_size, 0.0);
    if (rhs_.size() != 2 * max_size)
        rhs_.assign(2 * max_size, 0.0);
    columns_.clear();
    columns_.reserve(ns - ng_);
    // gibbs_estimate sets all of its tableau that it reads.
    lp_.resize((l + 2) * (set.start_gases.size() + (ns - ng_) + 1));
    lp_columns_.reserve(set.start_gases.size() + (ns - ng_));
    // A solver used before (a thread's, from one problem to the next)
    // starts as a new one would: the same result whatever it solved.
    iterations_ = 0;
    tolerance_ = kTolerance;
    with_traces_ = true;
    traces_pending_ = false;
    last_dlnt_ = 0.0;
    last_size_ = 0.0;
    swing_ = 1.0;
    swings_ = 0;
    state_ = MixtureState();
    reset();
}

void Equilibrium::set_elements(const std::vector<double>& element_moles) {
    have_slopes_ = false;  // the last solution's derivatives are another mixture's
    for (std::size_t i = 0; i < l_; ++i)
        if (static_cast<int>(i) != charge_)
            b0_[i] = element_moles[static_cast<std::size_t>(products_->elements[i])];
}

bool Equilibrium::solve(Fixed fixed, double value, double p_bar, std::string& error) {
    if (!products_) {
        error = "no mixture set";
        return false;
    }
    if (!(p_bar > 0.0) || !std::isfinite(value)) {
        error = "invalid pressure or state for the equilibrium";
        return false;
    }
    if (warm_ && predictor_ && predict(fixed, value, p_bar)) {
        p_ = p_bar;
        if (fixed == Fixed::tp)
            t_ = value;
        iterations_ = 0;
        compute_state(derivatives_);
        return true;
    }
    p_ = p_bar;
    // The targets in the method's dimensionless units: h0/R (K mol/kg) or
    // s0/R (mol/kg).
    const double target = fixed == Fixed::tp ? 0.0 : value / kGasConstant;
    if (fixed == Fixed::tp)
        t_ = value;
    bool ok = warm_ ? iterate(fixed, target, error) : cold_solve(fixed, value, target, error);
    if (!ok && warm_) {
        // A start from the previous solution can fail far from it; the
        // standard estimate is the fallback.
        const int spent = iterations_;
        reset();
        ok = cold_solve(fixed, value, target, error);
        iterations_ += spent;
    }
    if (!ok) {
        reset();
        return false;
    }
    warm_ = true;
    compute_state(derivatives_);
    return true;
}

// The species' cp/R, h/RT and s0/R at T. A species last evaluated at this
// very T keeps its values (the steps at a fixed T, the converged T once
// more): they would come out the same.
void Equilibrium::evaluate(std::size_t j, const TemperaturePowers& tp) {
    if (evaluated_at_[j] == tp.t)
        return;  // a fixed T: the same values again
    evaluated_at_[j] = tp.t;
    const SpeciesProperties p = sp_[j]->properties(tp);
    cp_[j] = p.cp;
    h_[j] = p.h;
    s_[j] = p.s;
}

void Equilibrium::evaluate_species(double t, bool all_gases) {
    const TemperaturePowers tp(t);
    // The gases from the product set's table of their coefficients in the
    // range of T (no search for each one's interval).
    const GasTable table = products_->gases_at(t);
    double* __restrict at = evaluated_at_.data();
    double* __restrict cp = cp_.data();
    double* __restrict h = h_.data();
    double* __restrict s = s_.data();
    auto gas = [&](std::size_t j) {
        if (at[j] == t)
            return;
        at[j] = t;
        const SpeciesProperties p = table.properties(j, tp);
        cp[j] = p.cp;
        h[j] = p.h;
        s[j] = p.s;
    };
    if (all_gases) {
        for (std::size_t j = 0; j < ng_; ++j)
            gas(j);
    } else {
        gas_properties(table, live_.data(), live_.size(), tp, at, cp, h, s);
    }
    for (std::size_t k = ng_; k < ns_; ++k)
        evaluate(k, tp);
}
