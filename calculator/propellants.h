// The propellant list, "propellants.csv": the reactants a deck can name by
// number.
//
// Comma-separated rows; "#" starts a comment that runs to the end of the
// line; blank lines are skipped; blanks around a field are ignored. The
// first row is the heading "number,name,formula,dhf_kj_mol,density"; every
// later row is one propellant:
//   number      a whole number above 0, each number once
//   name        upper case as the report prints it, at most 48 characters,
//               no two blanks in a row, no tab
//   formula     element symbols each followed by a blank and its count
//               ("N 2 O 1", "C 7.337 H 10.982 O 0.058"), each element once
//   dhf_kj_mol  heat of formation at 298.15 K, kJ per mole of the formula
//   density     g/cm^3, above 0
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "performance.h"

struct PropellantInfo {
    int number;
    std::string name;
    std::vector<ElementCount> formula;
    std::string formula_text;  // the formula with single blanks: "N 2 O 1"
    double dhf_kj_mol;
    double density_g_cm3;
    int line;                  // line in the file, for messages
};

struct PropellantTable {
    std::vector<PropellantInfo> rows;  // file order

    // The row with this number, or null.
    const PropellantInfo* find(int number) const;
};

// The reactant of a mixture: this propellant, mass_g grams of it.
Reactant make_reactant(const PropellantInfo& propellant, double mass_g);

// Tells whether the thermodynamic data knows an element symbol.
using ElementCheck = std::function<bool(const std::string& symbol)>;

// Parses the text of a propellant list. On failure returns false with one
// line of error text, "<file_name>:<line>: <what is wrong>".
bool parse_propellants(const std::string& text, const std::string& file_name,
                       const ElementCheck& known_element,
                       PropellantTable& table, std::string& error);
