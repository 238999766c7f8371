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
//               ("N 2 O 1", "C 7.337 H 10.982 O 0.058"), each element once;
//               a symbol may be written in any case ("AL 1", "Al 1",
//               "al 1") and is kept in the data's upper-case spelling ("AL")
//   dhf_kj_mol  the enthalpy of the reactant as fed, kJ per mole of the
//               formula, on the scale of the elements in their reference
//               states at 298.15 K: the heat of formation at 298.15 K for a
//               reactant fed at 298.15 K, otherwise its enthalpy at its feed
//               temperature (liquid oxygen at its boiling point, nitrous
//               oxide as a saturated liquid at its tank temperature)
//   density     g/cm^3, above 0
//
// A blend is a row whose formula is the word "blend" followed by pairs of a
// row number and that row's percentage of the blend's mass:
//   312,PARAFFIN WAX 80% + ALUMINIUM 20%,blend 3 80% 10 20%,,1.038
// The percentages are above 0, at most 100 and add up to 100; each row once.
// The rows named may come anywhere in the list and may be blends
// themselves, but a blend may not contain itself, directly or through
// others. A blend's dhf_kj_mol is left empty: its enthalpy is that of its
// components. Its density is stated like any other row's. A deck and the
// grid mode name a blend by its number; both resolve it into its component
// reactants (propellant_components). The report prints it as one
// composition line under its own number and name, so the table tool
// announces the blend's name as the fuel.
//
// An element symbol is checked against the data when its row is used, not
// when the list is read: a list may hold rows for elements that the data in
// use lacks.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "performance.h"

// One row named by a blend, with its percentage of the blend's mass.
struct BlendPart {
    int number;
    double percent;
};

struct PropellantInfo {
    int number;
    std::string name;
    std::vector<ElementCount> formula;  // empty for a blend
    std::string formula_text;           // the formula with single blanks: "N 2 O 1",
                                        // "blend 3 80% 30 20%"
    double dhf_kj_mol;                  // 0 for a blend
    double density_g_cm3;
    int line;                      // line in the file, for messages
    std::vector<BlendPart> blend;  // the parts of a blend, else empty
    // Why the row cannot be used with the data ("unknown element ..."), or
    // empty when it can.
    std::string unusable;

    bool is_blend() const { return !blend.empty(); }
};

struct PropellantTable {
    std::vector<PropellantInfo> rows;  // file order
    std::string file_name;             // as given to parse_propellants

    // The row with this number, or null.
    const PropellantInfo* find(int number) const;

    // Number -> position in rows, filled by parse_propellants with rows.
    std::unordered_map<int, std::size_t> index;

    // Whether the rows were read through the list's index alone.
    bool from_index = false;
};

// The reactant of a mixture: this propellant, mass_g grams of it. The
// propellant is not a blend.
Reactant make_reactant(const PropellantInfo& propellant, double mass_g);

// One row that is not a blend and its share of a propellant's mass.
struct PropellantComponent {
    const PropellantInfo* row;
    double fraction;  // > 0; the shares of one propellant add up to 1
};

// The components of a propellant: the row itself (share 1), or for a blend
// the rows it is made of, blends within it resolved in turn, each row once
// (a row met by several paths gets the sum of its shares), in the order of
// first appearance reading the blends depth first. Fails with
// "<file>:<line>: <why>" when a row it uses cannot be used with the data.
bool propellant_components(const PropellantTable& table, const PropellantInfo& propellant,
                           std::vector<PropellantComponent>& out, std::string& error);

// Appends the reactants of mass_g grams of a propellant made of these
// components: one per component, of mass_g times its share.
void add_reactants(const std::vector<PropellantComponent>& components, double mass_g,
                   std::vector<Reactant>& reactants);

// Tells whether the thermodynamic data knows an element symbol (given in
// upper case).
using ElementCheck = std::function<bool(const std::string& symbol)>;

// Parses the text of a propellant list. On failure returns false with one
// line of error text, "<file_name>:<line>: <what is wrong>". A row with an
// element that known_element does not know is kept, marked unusable.
bool parse_propellants(std::string_view text, const std::string& file_name,
                       const ElementCheck& known_element, PropellantTable& table,
                       std::string& error);

// The same, but the table keeps only the rows with the wanted numbers and
// the rows their blends name, in turn (a number the list lacks is left
// out). Every row is still read and checked: a list is refused, with the
// same text, exactly when the call above refuses it. Only the rows kept
// are asked of known_element.
bool parse_propellants(std::string_view text, const std::string& file_name,
                       const ElementCheck& known_element, const std::vector<int>& wanted,
                       PropellantTable& table, std::string& error);

// The same, given the bytes of the list's index ("propellants.idx", written
// by make_propellant_index). When they are the index of this very text,
// only the rows kept are read, each by the same row reader, with the same
// line: the list was read and checked whole when its index was made. When
// they are not (empty, or the index of another text: an edited list, an
// index changed or cut short), the whole list is read and checked as above.
// Either way the table and the error text are those of the call above.
bool parse_propellants(std::string_view text, const std::string& file_name,
                       const ElementCheck& known_element, const std::vector<int>& wanted,
                       std::string_view index, PropellantTable& table, std::string& error);

// Reads and checks a whole list as parse_propellants does (element symbols
// aside, which are checked only where a row is used) and, when it is good,
// makes its index: the digest of the text's bytes, and where each row's
// line starts and which line it is, by number. Fails with
// parse_propellants's error text.
bool make_propellant_index(std::string_view text, const std::string& file_name, std::string& index,
                           std::string& error);
