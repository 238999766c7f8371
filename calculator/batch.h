// Grid mode: a whole table of operating points in one process.
//
//   cpropep --grid <ratios> <pressures> <area ratio> <fuel name> <fuel number> <oxidiser number>
//
// <ratios> is a blank-separated list of oxidiser masses in grams, each burnt
// with 10 g of fuel (so ten times the O/F ratio: " 10 15 20 ..."), and
// <pressures> a blank-separated list of chamber pressures in psi. Every
// point is solved frozen at the chamber composition, exactly as the deck
//   Propellant
//   +<oxidiser number> <ratio> g
//   +<fuel number> 10 g
//
//   FR
//   +chamber_pressure <pressure> psi
//   +supersonic_area_ratio <area ratio>
// would be, and printed as one line "Isp C* Cf exit-pressure" (s, m/s, -,
// atm) with the same text as that deck's report: ratio outer, pressure
// inner. The fuel name is used in messages only.
#pragma once

#include <string>
#include <vector>

#include "performance.h"
#include "propellants.h"

struct GridArgs {
    std::vector<double> oxidiser_grams;  // one per ratio, against 10 g of fuel
    std::vector<double> pressures_psi;
    double area_ratio = 0.0;
    std::string fuel_name;
    int fuel_number = 0;
    int oxidiser_number = 0;
};

// Reads the six grid arguments. On failure returns false with one line of
// error text.
bool parse_grid_args(const std::vector<std::string>& args, GridArgs& grid, std::string& error);

// The problem of one point: oxidiser first, then 10 g of fuel, frozen;
// each propellant as its components (propellant_components), exactly as
// the deck's reactants. A fuel that is the oxidiser itself (the same
// components passed twice) is one reactant of the summed mass, as in a deck
// that lists it twice.
Problem grid_problem(const std::vector<PropellantComponent>& oxidiser,
                     const std::vector<PropellantComponent>& fuel, double oxidiser_grams,
                     double pressure_psi, double area_ratio);

enum class GridStatus {
    ok,
    unknown_propellant,  // a propellant number is not in the table, or its
                         // row cannot be used with the data
    no_solution,         // a point has no solution
};

// Solves every point and appends its line to out (only when all points
// succeed). On failure sets one line of error text naming the first point
// that failed. The points are spread over up to `threads`
// threads (0: one per processor), at most 8, each with a small stack; when
// fewer threads can be started the others do their work. The output does
// not depend on the number. Throws std::bad_alloc when memory runs out.
GridStatus run_grid(const ThermoData& data, const PropellantTable& table, const GridArgs& grid,
                    unsigned threads, std::string& out, std::string& error);
