// The calculator's report on standard output.
//
// The report is read by programs as well as people, so its lines follow
// fixed rules:
//  - one line "Propellant composition", then at once a heading line whose
//    second column is headed "Name", then one line per reactant in deck
//    order: its number at the start of the line, two or more blanks, the
//    name, two or more blanks, moles, grams and formula;
//  - for every problem, a block of results in chamber, throat and exit
//    columns, the exit value last on its line (a problem of more stations
//    has a column for each, the last station's value last: see
//    station_report.h); the lines beginning
//    "Pressure" (atm), "C*" (m/s) and "Cf", and the line holding "Isp/g"
//    (seconds), are the only lines that begin with those words or hold
//    "Isp/g"; species lines are indented, so a species name never starts a
//    line; a deck of several problems gives one block each, in deck order,
//    so a reader that keeps the last line of each kind gets the last
//    problem's results;
//  - every value is printed by format_value and no line ends in a blank.
//
// A results block: its heading ("Frozen expansion at the chamber
// composition" or "Shifting-equilibrium expansion"), a line saying which
// gamma, Cp and sound speed it prints (frozen ones at every station, the
// chamber's too, in a frozen block; equilibrium ones in a shifting block),
// the column heading, then rows of pressure, temperature, density,
// enthalpy, entropy, molar mass, Cp, gamma, sound speed, Mach number,
// velocity, condensed mass fraction, area ratio, Isp/g, vacuum Isp, C* and
// Cf, and the mole fractions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "perf_table/units.h"
#include "performance.h"

constexpr double kStandardGravity = PT_G0;  // m/s^2

// Text of one reported value: "%.10g". The grid output uses the same text.
std::string format_value(double value);
// The same text written into out, which has room for kValueTextRoom bytes
// (the text takes at most 17: "-1.234567891e-308"); returns its length.
constexpr std::size_t kValueTextRoom = 24;
std::size_t write_value(char* out, double value);

double bar_to_atm(double bar);

struct CompositionLine {
    int number;
    std::string name;
    double moles;
    double grams;
    std::string formula_text;
};

// Appends the "Propellant composition" block.
void append_composition(std::string& out, const std::vector<CompositionLine>& lines);

// Appends the results of one problem.
void append_results(std::string& out, const Problem& problem, const Performance& perf);

// Appends one grid point: Isp (s), C* (m/s), Cf and exit pressure (atm),
// separated by one blank, ending the line.
void append_grid_line(std::string& out, const Performance& perf);

// Appends one grid point with every result (grid mode's --all), each the
// text of the report's row for it, separated by one blank, ending the line:
// Isp (s), C* (m/s), Cf, exit pressure (atm); temperature (K), molar mass
// (g/mol), Cp (kJ/(kg K)), gamma, sound speed (m/s) and condensed mass
// fraction, each at chamber, throat and exit; the exit's Mach number and
// vacuum Isp (s): kGridAllValues values.
constexpr std::size_t kGridAllValues = 24;
void append_grid_all_line(std::string& out, const Performance& perf);
