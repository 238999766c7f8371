// The checks every result passes before it is printed. A result that fails
// one is refused: deck mode and grid mode then print nothing on standard
// output and report the check that failed, as for a problem without a
// solution (exit status 3).
//
// Each check holds for any sound result of this calculator's physics:
//  - every number of the result is finite;
//  - at every station whose composition is an equilibrium (the chamber;
//    every station of a shifting expansion), that composition is one
//    (EquilibriumEvidence, performance.h): every species present meets the
//    element potentials, no condensed species absent from it and no gas
//    left out would lower the Gibbs energy, and every condensed species
//    present lies inside its data's temperature interval (the lowest phase
//    of a substance may lie below it; two phases meet at the temperature
//    of their transition);
//  - through the nozzle the pressure falls, the temperature does not rise,
//    the entropy stays the chamber's and the flow speeds up, with a frozen
//    flow's throat sonic (a shifting flow's may lie where a condensed phase
//    makes the sound speed jump);
//  - the isentropic exponent is above 1 in a frozen flow and in a flow of
//    gas alone, and positive with condensed phases in equilibrium (where
//    their evaporation may take it below 1); cp is positive, and 0 only
//    where condensed phases in equilibrium hold T;
//  - of a frozen and a shifting problem of the same mixture, pressure and
//    area ratio, the frozen Isp is not above the shifting one where the
//    frozen exit pressure is no lower than the shifting one (at equal
//    entropy and pressure the equilibrium has the least enthalpy).
#pragma once

#include <string>

#include "performance.h"

// True when the result passes every check of one problem; otherwise false
// with one line of error text naming the station and the check
// ("throat: the temperature rises ...").
bool check_result(const Problem& problem, const Performance& result, std::string& error);

// Whether two problems differ only in their expansion (frozen, shifting).
bool same_but_expansion(const Problem& a, const Problem& b);

// The frozen against the shifting result of the same problem (see
// same_but_expansion): false with one line of error text when the frozen
// flow, leaving at a pressure no lower than the shifting one, is faster.
bool check_frozen_against_shifting(const Problem& problem, const Performance& frozen,
                                   const Performance& shifting, std::string& error);
