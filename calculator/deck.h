// The calculator's input deck.
//
// A deck is a sequence of sections separated by blank lines. A section
// starts with a line holding only its name; its items follow, one per line,
// each beginning with "+". A "#" starts a comment that runs to the end of
// the line. Blanks and tabs separate the words of a line.
//
//   Propellant                      the mixture, once per deck
//   +<number> <mass> g              propellant number from propellants.csv,
//                                   mass in grams (> 0); a number listed
//                                   again adds its mass to the first line's
//
//   FR                              frozen expansion at the chamber composition
//   EQ                              shifting-equilibrium expansion
//   +chamber_pressure <value> <unit>    value > 0; unit psi (or psia), atm,
//                                       bar or MPa; with a finite-area
//                                       combustor the injector's pressure
//   +supersonic_area_ratio <value>      a station of that area ratio
//                                       (A/At >= 1) beyond the throat
//   +pressure_ratio <value>             a station at the pressure p with
//                                       p_chamber/p = value (> 1); its area
//                                       ratio is a result
//   +subsonic_area_ratio <value>        a station of that area ratio (> 1)
//                                       ahead of the throat
//   +contraction_ratio <value>          optional: a finite-area combustor
//                                       of that area over the throat's (> 1)
//   +mass_flux <value>                  optional, instead: a finite-area
//                                       combustor of that mass flow per unit
//                                       of its area, kg/(s m^2) (> 0)
//   +freeze_at throat                   optional, FR only: equilibrium up to
//                                       the throat, frozen after it
//                                       ("+freeze_at chamber": the default)
//   +transport                          optional: transport properties at
//                                       every station
//   +ions                               optional: ionised species and the
//                                       electron join the products, with
//                                       the charge balance (as NASA CEA's
//                                       "ions"); without it, no ions
//
// A deck holds one "Propellant" section and one or more problem sections
// ("FR" or "EQ"), in any order; every problem section needs
// +chamber_pressure once and at least one station (supersonic area ratio,
// pressure ratio or subsonic area ratio; each of these as often as wanted),
// and may hold each optional item once. The problems are solved in deck
// order, each for the same mixture.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "numbers.h"
#include "performance.h"
#include "propellants.h"

struct DeckPropellant {
    int number;     // propellant number, > 0
    double mass_g;  // > 0
    int line;       // deck line, for messages
};

struct DeckProblem {
    ExpansionMode mode = ExpansionMode::frozen;
    double chamber_pressure_bar = 0.0;           // > 0
    double area_ratio = 0.0;                     // the last supersonic area ratio, >= 1 (0: none)
    bool ions = false;                           // +ions given
    int line = 0;                                // line of the section name
    std::vector<double> supersonic_area_ratios;  // deck order
    std::vector<double> pressure_ratios;
    std::vector<double> subsonic_area_ratios;
    double contraction_ratio = 0.0;  // 0: none given
    double mass_flux = 0.0;          // kg/(s m^2); 0: none given
    FreezePoint freeze = FreezePoint::chamber;
    bool transport = false;
};

struct Deck {
    std::vector<DeckPropellant> propellants;  // deck order
    std::vector<DeckProblem> problems;        // deck order
};

// Parses the text of a deck. On failure returns false with one line of
// error text, "<file_name>:<line>: <what is wrong>".
bool parse_deck(const std::string& text, const std::string& file_name, Deck& deck,
                std::string& error);

// The problems of a parsed deck, in deck order, each with the deck's
// reactants in deck order (a blend resolved into its components, see
// propellant_components). Fails with "<file_name>:<line>: ..." when a
// propellant number is not in the table or its row cannot be used with the
// data ("cpro.input:3: propellants.csv:40: unknown element ...").
bool deck_problems(const Deck& deck, const std::string& file_name, const PropellantTable& table,
                   std::vector<Problem>& problems, std::string& error);

// Converts a pressure in one of the deck's units ("psi" or "psia", "atm",
// "bar", "MPa") to bar. Returns false for any other unit.
bool pressure_to_bar(double value, std::string_view unit, double& bar);
