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
//   +chamber_pressure <value> <unit>    value > 0; unit psi, atm, bar or MPa
//   +supersonic_area_ratio <value>      exit area over throat area, >= 1
//   +ions                               optional: ionised species and the
//                                       electron join the products, with
//                                       the charge balance (as NASA CEA's
//                                       "ions"); without it, no ions
//
// A deck holds one "Propellant" section and one or more problem sections
// ("FR" or "EQ"), in any order; every problem section needs both of its
// items, each once, and may hold +ions once. The problems are solved in deck order, each for the
// same mixture.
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
    ExpansionMode mode;
    double chamber_pressure_bar;  // > 0
    double area_ratio;            // >= 1
    bool ions;                    // +ions given
    int line;                     // line of the section name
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

// Converts a pressure in one of the deck's units ("psi", "atm", "bar",
// "MPa") to bar. Returns false for any other unit.
bool pressure_to_bar(double value, std::string_view unit, double& bar);
