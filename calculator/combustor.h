// A finite-area combustor: a duct of constant area Ac in which the
// propellants burn between the injector face and the combustor end, ahead
// of the nozzle's convergent part (the model of NASA RP-1311, Part I).
//
// At the injector face the products are at rest: the equilibrium at the
// injector pressure p_inj and the reactants' enthalpy h0. Between the face
// and the combustor end the flow gains speed at constant area, so the
// momentum balance of the duct holds:
//   p_inj = p_end + (rho u^2)_end,
// and the energy balance h_end + u_end^2/2 = h0. From the combustor end on
// the flow is isentropic. That isentrope is the one of an infinite-area
// chamber of stagnation enthalpy h0 at a lower pressure p_inf, whose
// entropy is the combustor end's; the nozzle's stations are those of that
// chamber, and the combustor end is its subsonic station of area ratio
// Ac/At (or, for a given mass flow per unit of combustor area G, where
// (rho u)_end = G, so that Ac/At = (rho u)_throat / G).
//
// p_inf is the root of the momentum balance: for a trial p_inf the
// chamber, the throat and the combustor end give p_end + (rho u^2)_end,
// which must equal p_inj. That sum grows in proportion to p_inf nearly
// exactly, so the search on ln p_inf (a first step of that proportion,
// secant steps after it) converges in a few trials.
#pragma once

#include <string>

#include "equilibrium.h"
#include "nozzle.h"

struct CombustorSolution {
    double stagnation_pressure_bar = 0.0;  // p_inf
    double contraction_ratio = 0.0;        // Ac/At (an output for a given mass flux)
    FlowStation throat, end;
};

// Solves the combustor for the injector's equilibrium `injector` (solved at
// p_inj and h0). shifting: the flow in equilibrium at every station (the
// stagnation state an equilibrium of `stagnation`, which is solved in
// place); otherwise the injector's composition held fixed throughout (the
// stagnation state that composition at the injector's temperature, as its
// enthalpy depends on temperature alone, and at p_inf). Exactly one of
// contraction_ratio (> 1) and mass_flux (kg/(s m^2), > 0) is given, the
// other 0. On return `expansion` holds the isentrope of the solution, and
// in shifting flow throat_eq and end_eq the equilibria of the throat and the
// combustor end. Returns false with an error text when there is no
// solution (a mass flux above the throat's choking one).
bool solve_combustor(const Equilibrium& injector, bool shifting, double contraction_ratio,
                     double mass_flux, Equilibrium& stagnation, Expansion& expansion,
                     Equilibrium& throat_eq, Equilibrium& end_eq, CombustorSolution& out,
                     std::string& error);
