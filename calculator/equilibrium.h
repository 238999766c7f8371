// Chemical equilibrium of a reacting mixture by minimisation of its Gibbs
// energy: the Lagrange-multiplier Newton method on ln n_j (gases) and n_j
// (condensed species) with the element potentials, as in NASA's reference
// method (Gordon & McBride, NASA RP-1311, 1994).
//
// The mixture is described per kilogram: b0_i moles of element i per kg,
// n_j moles of product j per kg. Gases form an ideal mixture; condensed
// species are pure phases that carry no volume.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frozen_mixture.h"
#include "linear_solve.h"
#include "mixture_state.h"
#include "products.h"
#include "thermo.h"

struct GasSums;
struct LiveGases;

class Equilibrium {
  public:
    enum class Fixed { tp, hp, sp };  // which pair of properties is given

    // The candidate products and their constraints (shared with copies of
    // the solver). Resets the solution to a cold start.
    void set_products(std::shared_ptr<const ProductSet> products);
    // The same for the products built from the data for element_moles (one
    // entry per element of the data, mol/kg), ions included when `ions`.
    bool set_mixture(const ThermoData& data, const std::vector<double>& element_moles,
                     std::string& error, bool ions = false);
    // Replaces the element amounts (same elements as the product set) and
    // keeps the solution as the starting point of the next solve.
    void set_elements(const std::vector<double>& element_moles);
    // Forgets the solution: the next solve starts from the standard initial
    // estimate.
    void reset();

    // Equilibrium at pressure p_bar and the given temperature (K), enthalpy
    // (J/kg) or entropy (J/(kg K)). Starts from the current solution.
    // Returns false with an error text when it does not converge.
    bool solve(Fixed fixed, double value, double p_bar, std::string& error);

    // State of the last solve, with equilibrium derivatives unless they are
    // switched off: then cp, gamma_s, the sound speed and the volume
    // derivatives are those of the composition held fixed (what a frozen
    // expansion takes of its chamber; it takes no derivative), and the
    // other values are the same bits either way.
    const MixtureState& state() const { return state_; }
    void set_equilibrium_derivatives(bool on) { derivatives_ = on; }
    // With `on`, a warm solve starts from the last solution carried to the
    // new state by its own equilibrium derivatives (a first-order step in
    // ln T, ln n, the gases' ln n_j and the potentials), where the last
    // solve computed them and neither a condensed species nor an ion is in
    // it: a solve a little off the last (a station of a nozzle's search)
    // then takes one Newton step where it took two, and one a hair off
    // (below 1e-7 in ln T and ln p: the last solve of a search) is that
    // start, with no step. Off, a warm solve starts from the last solution
    // itself. Copies of the solver keep the choice.
    void set_predictor(bool on) { predictor_ = on; }
    // State of the current composition held fixed at another T and p (a
    // direct sum over the species; FrozenMixture does the same faster).
    MixtureState frozen_state(double t_k, double p_bar) const;

    const ProductSet& products() const { return *products_; }
    const std::shared_ptr<const ProductSet>& shared_products() const { return products_; }
    std::size_t species_count() const { return ns_; }
    const Species& species(std::size_t j) const { return *sp_[j]; }
    double moles(std::size_t j) const { return n_[j]; }  // mol/kg
    // ln n_j of a gas in the solution (moles(j) is its exponential).
    double ln_moles(std::size_t j) const { return ln_n_[j]; }
    // The gases in the iteration, ascending: every gas of nonzero moles is
    // among them.
    const std::vector<int>& live_gases() const { return live_; }
    int iterations() const { return iterations_; }  // of the last solve
    // The element potentials pi_i of the solution (one per row of the
    // product set): the Lagrange multipliers of its element balances.
    const std::vector<double>& element_potentials() const { return pi_; }

  private:
    // Convergence of the corrections (the tolerance of a full solve).
    static constexpr double kTolerance = 1e-11;

    // The iteration (newton.cpp).
    bool iterate(Fixed fixed, double value, std::string& error);
    bool newton_step(Fixed fixed, double target, bool& converged);
    // Whether the amounts of the elements in the species miss the
    // mixture's by less than its largest (g: the gas sums of the step).
    bool amounts_in_range(const GasSums& g) const;
    // Drops the gases below the trace limit and brings back those above
    // the return limit; `joining` when the trace gases join a solution
    // found without them. True when some returned.
    bool update_trace_gases(bool joining);
    void place_charges(double ln_p);
    // True when the gases in the iteration hold ions of one sign only.
    bool ions_of_one_sign() const;
    void drop_gas(std::size_t j);
    bool condensed_valid(std::size_t c, double t) const;
    bool change_condensed_phases(Fixed fixed);
    int coexisting_phase() const;
    // Condensed species c joins the solution at zero moles. Where its atoms
    // are a combination of those of the condensed substances present
    // (Si2N2O of SiO2 and Si3N4: 2 Si2N2O = SiO2 + Si3N4), the phase rule
    // leaves no room for one more, and the Newton system of their columns
    // would be singular: its negative test says that the reaction from them
    // to c lowers G, so c takes their atoms over in that ratio until the
    // first of them runs out and leaves (the elements and the gas
    // unchanged; the phases of a substance held at a hand-over count as
    // one). The one that leaves counts as dropped: exchanges made on the
    // potentials of a round on its way, which the next may undo, end as a
    // cycle of drops does. `settled`: c joins a round converged with T free.
    void join_condensed(std::size_t c, bool settled);
    // True when a neighbouring phase of condensed species c is in the solution.
    bool other_phase_active(std::size_t c) const;
    // The condensed species whose test is lowest and below `below`, or -1.
    // Its test value goes to *test_out when given.
    // With `colder`, a substance's lowest phase counts below its data too.
    int add_condensed(const double* pi, double below, double* test_out = nullptr,
                      bool colder = false) const;
    // A highest phase that left above its data too often to join again,
    // valid at T, whose test is below `below`; or -1.
    int left_out_above(double below) const;

    // The species' properties at T (equilibrium.cpp).
    void evaluate_species(double t, bool all_gases);
    void evaluate(std::size_t j, const TemperaturePowers& tp);

    // The cold start (cold_start.cpp).
    bool cold_solve(Fixed fixed, double value, double target, std::string& error);
    // The quick start's initial amounts, from the element amounts.
    void balanced_estimate();
    // The same from the gases of least Gibbs energy (see cold_start.cpp);
    // false, with nothing changed, where it does not apply.
    bool gibbs_estimate();

    // The linearised equilibrium conditions (equilibrium_system.cpp).
    LiveGases live_gas_view() const;
    // The condensed species in the solution into columns_; with
    // `one_per_substance`, the upper of two coexisting phases left out
    // (then true).
    bool select_columns(bool one_per_substance);
    // The right-hand sides: a Newton step's residuals, or the derivatives
    // of the conditions with respect to ln T or ln p (their sign changed).
    enum class Rhs { residuals, d_ln_t, d_ln_p };
    // The layout of a system: its size, the columns of dln n and dln T (if
    // any), and the row of a held phase (replaced by dln T = 0), or -1.
    struct System {
        int size, col_n, col_t, held;
    };
    // The system with `fixed` held besides p, for the gas sums g, the
    // variable n (total moles of gas) and the condensed species of
    // columns_, into matrix_; one right-hand side per entry of rhs into
    // rhs_, one after the other. The element block is g's, its lower half
    // mirrored where g has no other. target: h0/R or s0/R (residuals).
    System build_system(Fixed fixed, const GasSums& g, double n, std::initializer_list<Rhs> rhs,
                        double target = 0.0);

    // The state and its derivatives (state_derivatives.cpp).
    void compute_state(bool equilibrium);
    // The first-order start of set_predictor for a solve at p_bar and
    // `value` (as solve's); true when it is the solution itself.
    bool predict(Fixed fixed, double value, double p_bar);
    bool isentropic_dlnv_dlnp(double& out);

    std::shared_ptr<const ProductSet> products_;
    // Views of the product set: species (gases [0, ng_), then condensed),
    // atoms a_[j * l_ + i], counts, the charge row (or -1).
    const Species* const* sp_ = nullptr;
    const double* a_ = nullptr;
    // The nonzero atoms of species j: rows ar_[k] and counts ac_[k] for k
    // in [ab_[j], ab_[j + 1]).
    const int* ab_ = nullptr;
    const int* ar_ = nullptr;
    const double* ac_ = nullptr;
    std::size_t ng_ = 0, ns_ = 0, l_ = 0;
    int charge_ = -1;
    std::vector<double> b0_;  // mol/kg of each row

    // Solution: ln n_j for gases, n_j for all; n_gas_ is the variable n of
    // the method (total moles of gas), equal to sum n_j at convergence.
    std::vector<double> ln_n_, n_;
    std::vector<char> active_;  // condensed species in the solution
    double n_gas_ = 0.0;
    double t_ = 0.0, p_ = 0.0;
    double last_dlnt_ = 0.0;  // the last step's change of ln T
    double last_size_ = 0.0;  // size of the last step's corrections, if a full step (else 0)
    double swing_ = 1.0;      // step limit while T swings
    int emptied_ = -1;        // the condensed species the last step ran out of, or -1
    bool settling_ = false;   // a species that joined at zero takes its first steps
    int swings_ = 0;          // swings of T in a row
    bool warm_ = false;
    bool derivatives_ = true;  // compute_state's equilibrium derivatives
    int iterations_ = 0;
    double tolerance_ = kTolerance;  // of the corrections
    bool with_traces_ = true;        // trace gases return when converged
    bool traces_pending_ = false;    // converging loosely before they first join
    bool retrying_ = false;          // the second set of starts (cold_solve)

    // Work space, sized once per mixture.
    std::vector<double> cp_, h_, s_, mu_;  // cp/R, h/RT, s/R (s0 for gases), mu/RT
    std::vector<double> evaluated_at_;     // T of each species' cp_, h_, s_ (NaN: none yet)
    std::vector<double> matrix_, rhs_, dln_;
    std::vector<int> columns_;     // active condensed in the matrix
    std::vector<double> pi_;       // element potentials of the last step
    std::vector<int> removed_;     // times each species was dropped
    std::vector<char> handed_;     // phases that handed their substance on
    std::vector<char> exchanged_;  // species an exchange took out (join_condensed)
    std::vector<char> split_out_;  // times converged splits left a phase below zero
    std::vector<int> left_above_;  // highest phases, each time one left above its data
    std::vector<char> joined_;     // condensed species that joined at zero in this round
    std::vector<int> live_;        // gases in the iteration, ascending
    std::vector<char> is_live_;
    // gibbs_estimate's tableau and the species of its columns.
    std::vector<double> lp_;
    std::vector<int> lp_columns_;

    MixtureState state_;
    // The last solution's (d ln n_j/d ln T)_p and (d ln n_j/d ln p)_T of
    // the gases in the iteration, and those of the variable n (set_predictor).
    bool predictor_ = false;
    bool have_slopes_ = false;
    std::vector<double> slope_t_, slope_p_;
    double slope_n_t_ = 0.0, slope_n_p_ = 0.0;
    std::vector<double> slope_pi_;  // of the potentials: by ln T, then by ln p
};
