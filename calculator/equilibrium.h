// Chemical equilibrium of a reacting mixture by minimisation of its Gibbs
// energy: the Lagrange-multiplier Newton method on ln n_j (gases) and n_j
// (condensed species) with the element potentials, as in NASA's reference
// method (Gordon & McBride, NASA RP-1311, 1994).
//
// The mixture is described per kilogram: b0_i moles of element i per kg,
// n_j moles of product j per kg. Gases form an ideal mixture; condensed
// species are pure phases that carry no volume.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "products.h"
#include "thermo.h"

// Thermodynamic state of the whole mixture (per kilogram).
struct MixtureState {
    double t_k = 0.0;
    double p_bar = 0.0;
    double h = 0.0;            // enthalpy, J/kg
    double s = 0.0;            // entropy, J/(kg K)
    double cp = 0.0;           // J/(kg K): equilibrium or frozen, as solved;
                               // 0 where condensed phases pin T (unbounded there)
    double cp_frozen = 0.0;    // J/(kg K), composition held fixed
    double gas_moles = 0.0;    // moles of gas per kg (p = rho n R T)
    double total_moles = 0.0;  // moles of all products per kg
    double dlnv_dlnt = 1.0;    // (d ln V / d ln T)_p, 0 where phases pin T
    double dlnv_dlnp = -1.0;   // (d ln V / d ln p)_T
    double gamma_s = 0.0;      // (d ln p / d ln rho)_s
    double sound_speed = 0.0;  // m/s
    double density = 0.0;      // kg/m^3

    // g/mol of all products, condensed included.
    double molar_mass() const { return 1000.0 / total_moles; }
};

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
    int iterations() const { return iterations_; }       // of the last solve

  private:
    bool iterate(Fixed fixed, double value, std::string& error);
    bool cold_solve(Fixed fixed, double value, double target, std::string& error);
    void evaluate_species(double t, bool all_gases);
    void evaluate(std::size_t j, const TemperaturePowers& tp);
    // Drops the gases below the trace limit and brings back those above
    // the return limit; `joining` when the trace gases join a solution
    // found without them. True when some returned.
    bool update_trace_gases(bool joining);
    // ln x of every gas at the current potentials from its g0/RT alone.
    void screen_gases(const TemperaturePowers& tp, double ln_p, double* out) const;
    template <int kL>
    void screen_gases_for(const TemperaturePowers& tp, double ln_p, double* out) const;
    void place_charges(double ln_p);
    void drop_gas(std::size_t j);
    // The quick start's initial amounts, from the element amounts.
    void balanced_estimate();
    // The same from the gases of least Gibbs energy (see equilibrium.cpp);
    // false, with nothing changed, where it does not apply.
    bool gibbs_estimate();
    bool newton_step(Fixed fixed, double target, bool& converged);
    // The parts of a Newton step that go over the gases in the iteration,
    // each for the number of rows (see equilibrium.cpp).
    struct GasSums;
    void gas_sums(Fixed fixed, double ln_n, double ln_p, GasSums& out);
    template <int kL, bool kFreeT>
    void gas_sums_by(Fixed fixed, double ln_n, double ln_p, GasSums& out);
    template <int kL, bool kFreeT, bool kByS>
    void gas_sums_for(double ln_n, double ln_p, GasSums& out);
    template <bool kFreeT>
    void gas_sums_four(double ln_n, double ln_p, GasSums& out);
    void gas_corrections(const double* r, double dlnn, double dlnt, double ln_n, double& big,
                         double& lambda2, double& change);
    template <int kL>
    void gas_corrections_for(const double* r, double dlnn, double dlnt, double ln_n, double& big,
                             double& lambda2, double& change);
    bool condensed_valid(std::size_t c, double t) const;
    bool change_condensed_phases(Fixed fixed);
    int coexisting_phase() const;
    // True when a neighbouring phase of condensed species c is in the solution.
    bool other_phase_active(std::size_t c) const;
    // The condensed species whose test is lowest and below `below`, or -1.
    // Its test value goes to *test_out when given.
    // With `colder`, a substance's lowest phase counts below its data too.
    int add_condensed(const double* pi, double below, double* test_out = nullptr,
                      bool colder = false) const;
    void compute_state(bool equilibrium);
    struct StateSums;
    void state_sums(StateSums& out) const;
    template <int kL>
    void state_sums_for(StateSums& out) const;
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
    int swings_ = 0;          // swings of T in a row
    bool warm_ = false;
    bool derivatives_ = true;  // compute_state's equilibrium derivatives
    int iterations_ = 0;
    double tolerance_ = 1e-11;     // of the corrections, see kTolerance
    bool with_traces_ = true;      // trace gases return when converged
    bool traces_pending_ = false;  // converging loosely before they first join

    // Work space, sized once per mixture.
    std::vector<double> cp_, h_, s_, mu_;  // cp/R, h/RT, s/R (s0 for gases), mu/RT
    std::vector<double> evaluated_at_;     // T of each species' cp_, h_, s_ (NaN: none yet)
    std::vector<double> matrix_, rhs_, dln_;
    std::vector<int> columns_;  // active condensed in the matrix
    std::vector<double> pi_;    // element potentials of the last step
    std::vector<int> removed_;  // times each species was dropped
    std::vector<char> handed_;  // phases that handed their substance on
    std::vector<int> live_;     // gases in the iteration, ascending
    std::vector<char> is_live_;
    // gibbs_estimate's tableau and the species of its columns.
    std::vector<double> lp_;
    std::vector<int> lp_columns_;

    MixtureState state_;
};

// Solves the dense linear system m x = r of size n (row-major, overwritten)
// by Gaussian elimination with partial pivoting; the solution replaces r.
// False when the matrix is singular.
bool solve_linear(double* m, double* r, int n);

// A composition held fixed (frozen flow). Its cp/R, h/RT and s0/R are the
// mole-weighted sums of the species' polynomials, so within each range of
// temperature between the species' interval boundaries the mixture has
// polynomials of the same form: built once per chamber, they make each
// state one polynomial evaluation. The entropy adds the gases' mixing term
// -sum_j n_j ln(n_j/n) - n ln(p/1 bar). A range's sums are made when a
// state first falls into it: an expansion crosses only a few of them.
class FrozenMixture {
  public:
    void set(const Equilibrium& eq);
    MixtureState state(double t_k, double p_bar) const;
    // The same with ln(p_bar) given (a search at one pressure takes it once).
    MixtureState state(double t_k, double p_bar, double ln_p) const;
    // The entropy s and cp of that state alone (J/(kg K)), the same bits:
    // what a search for the temperature of an entropy needs at each step.
    void entropy_cp(double t_k, double ln_p, double& s, double& cp) const;

  private:
    const ThermoInterval& range(std::size_t r) const;

    std::vector<double> bounds_;  // upper bounds of the ranges
    // Summed coefficients, one per range, made on first use (a cache: the
    // mixture is read by one thread only).
    mutable std::vector<ThermoInterval> ranges_;
    mutable std::vector<char> made_;
    double gas_moles_ = 0.0, total_moles_ = 0.0;
    double mixing_ = 0.0;  // -sum_j n_j ln(n_j/n)
    // The species of nonzero moles (indices in the product set, which keeps
    // the species of its split phases) and their moles.
    std::shared_ptr<const ProductSet> products_;
    std::vector<std::pair<std::size_t, double>> present_;
};
