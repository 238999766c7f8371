// Isentropic expansion of the chamber's products through the nozzle, from
// an infinite-area chamber (the chamber is the stagnation state) to the
// sonic throat and on to the exit area ratio on the supersonic branch.
//
// Energy: u = sqrt(2 (h0 - h)) with h0 the chamber enthalpy.
// Mass flux per unit area: rho u; the area ratio of a station is
// A/At = (rho u)_throat / (rho u)_station.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "equilibrium.h"

// State of the flow at one station.
struct FlowStation {
    MixtureState mix;         // thermodynamic state
    double velocity = 0.0;    // m/s
    double mass_flux = 0.0;   // rho u, kg/(m^2 s)
    double area_ratio = 0.0;  // A/At
};

// Expansion at the chamber's entropy, either with the composition held at
// the chamber's (frozen) or in equilibrium at every station (shifting).
class Expansion {
  public:
    // chamber: the solved chamber equilibrium. The expansion keeps what it
    // needs of it: a copy of the solver for the shifting stations, the
    // summed polynomials of its composition for the frozen ones.
    void start(const Equilibrium& chamber, bool shifting);
    // A frozen expansion of the composition of `composition` along the
    // isentrope of entropy s0 (J/(kg K)) with stagnation enthalpy h0
    // (J/kg); (t_k, p_bar) is a state on that isentrope, where the searches
    // start (the stagnation state for throat()). For a flow frozen from
    // the throat on, and for a composition frozen at the injector face of
    // a finite-area combustor.
    void start_frozen(const Equilibrium& composition, double h0, double s0, double t_k,
                      double p_bar);
    // Another isentrope of the same flow, through the stagnation state
    // `stagnation` (its T, p, h, s and gamma): the composition of a frozen
    // flow stays, and a shifting flow's solver keeps its last solution as
    // the start of its next solve (the trials of a finite-area combustor,
    // each close to the one before).
    void start_again(const MixtureState& stagnation);
    // In shifting flow, the next solve starts from the solution of `eq`, an
    // equilibrium of the same products close to the next station (the same
    // station of the trial before, for a finite-area combustor).
    void start_from(const Equilibrium& eq) { shifting_ = eq; }

    // The state at pressure p_bar and the chamber's entropy.
    bool at_pressure(double p_bar, FlowStation& out, std::string& error);

    // The throat: the largest mass flux along the isentrope. Found as the
    // sonic point, velocity equal to the sound speed (frozen sound speed
    // when frozen, equilibrium sound speed when shifting), from the
    // ideal-gas estimate; in shifting flow whose condensed phases change on
    // the way there, or where the search closes on a jump of the sound
    // speed, the mass flux is searched along the isentrope for a larger
    // maximum at a kink (see nozzle.cpp).
    // ln_ratio_guess, when finite, is a first guess of ln(p_throat/p0) (a
    // solve close to one before, as a finite-area combustor's trials).
    bool throat(FlowStation& out, std::string& error,
                double ln_ratio_guess = std::numeric_limits<double>::quiet_NaN());

    // The supersonic station of area ratio eps (> 1) for a throat found by
    // throat(), from the ideal-gas estimate.
    bool exit(double eps, const FlowStation& throat_station, FlowStation& out, std::string& error);

    // After exit(), in shifting flow whose throat() did not search the mass
    // flux: whether a condensed phase of the throat is absent at the exit,
    // where the flux may rise again below the throat (see nozzle.cpp).
    bool throat_phase_left() const;
    // The largest mass flux from the throat down along the isentrope: where
    // one above the throat's is found, true, with `throat_station` and the
    // solver moved there (exit() is then to be solved again); otherwise
    // false, both as they were.
    bool largest_flux_below(FlowStation& throat_station);

    // The subsonic station of area ratio eps (> 1) for a throat found by
    // throat(): between the throat's pressure and the stagnation pressure.
    // ln_ratio_guess as for throat(), of ln(p/p0).
    bool subsonic(double eps, const FlowStation& throat_station, FlowStation& out,
                  std::string& error,
                  double ln_ratio_guess = std::numeric_limits<double>::quiet_NaN());
    double stagnation_pressure() const { return pc_; }  // bar

    int evaluations() const { return evaluations_; }
    double entropy() const { return s0_; }              // of the isentrope, J/(kg K)
    double stagnation_enthalpy() const { return h0_; }  // J/kg
    // The shifting solver, holding the last station's equilibrium.
    const Equilibrium& solver() const { return shifting_; }

  private:
    // The largest mass flux along the isentrope, for a shifting throat
    // that the sonic search may have put at a lower maximum than the
    // largest; `out` holds the sonic throat and stays (and the solver with
    // it) unless a larger one is found.
    // `above`: also between the throat and the chamber. True where a
    // larger one is found.
    bool largest_mass_flux(FlowStation& out, bool above = true);
    // The maximum of the mass flux between ln p = a and b (a < b) by
    // golden sections, its station into `at` (the solver holds its
    // solution); false where the flux jumps there.
    bool flux_maximum(double a, double b, FlowStation& at);

    Equilibrium shifting_;
    Equilibrium sonic_;                 // the sonic throat's solution, during largest_mass_flux
    Equilibrium largest_;               // the solution of the largest mass flux found there
    Equilibrium exit_;                  // the exit's solution, during largest_flux_below
    Equilibrium probe_start_;           // a converged station of the exit's search
    std::vector<char> chamber_phases_;  // condensed species present in the chamber (shifting)
    std::vector<std::size_t> throat_phases_;  // those at the throat, by index (shifting)
    bool flux_searched_ = false;              // throat() searched the mass flux
    FrozenMixture frozen_;
    bool is_shifting_ = false;
    double h0_ = 0.0, s0_ = 0.0, pc_ = 0.0, t_last_ = 0.0;
    double p_last_ = 0.0, gamma_last_ = 0.0;  // the pressure and exponent at t_last_
    double gamma0_ = 0.0;                     // the chamber's gamma_s, frozen or equilibrium
    int evaluations_ = 0;
};

// Temperature at which the frozen mixture has entropy s
// (J/(kg K)) at pressure p_bar, by Newton's method on ln T with
// (d s / d ln T)_p = cp. t_guess starts the search.
bool frozen_isentropic_temperature(const FrozenMixture& mixture, double s, double p_bar,
                                   double t_guess, double& t_k, std::string& error);
