// Grid mode: a whole table of operating points in one process.
//
//   cpropep --grid [--model=<model>] [--all] <ratios> <pressures> <area ratio>
//                  <fuel name> <fuel number> <oxidiser number>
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
//
// Options, before the six arguments (so that a program that knows only the
// six takes an option for its ratio list and refuses it):
//   --model=frozen     frozen at the chamber composition (the default, "FR")
//   --model=shifting   shifting equilibrium ("EQ")
//   --model=throat     frozen at the throat: equilibrium up to it, frozen
//                      after it ("FR" with "+freeze_at throat")
//   --all              every result of the point, not only the four: the
//                      line holds kGridAllValues values (report.h,
//                      append_grid_all_line) with the text of the report's
//                      rows
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "performance.h"
#include "propellants.h"

struct GridArgs {
    ExpansionMode mode = ExpansionMode::frozen;
    FreezePoint freeze = FreezePoint::chamber;  // --model=throat: FreezePoint::throat
    bool all_values = false;                    // --all
    std::vector<double> oxidiser_grams;         // one per ratio, against 10 g of fuel
    std::vector<double> pressures_psi;
    double area_ratio = 0.0;
    std::string fuel_name;
    int fuel_number = 0;
    int oxidiser_number = 0;
};

// Reads the options and the six grid arguments. On failure returns false with one line of
// error text.
bool parse_grid_args(const std::vector<std::string>& args, GridArgs& grid, std::string& error);

// The problem of one point: oxidiser first, then 10 g of fuel, frozen
// (or shifting);
// each propellant as its components (propellant_components), exactly as
// the deck's reactants. A fuel that is the oxidiser itself (the same
// components passed twice) is one reactant of the summed mass, as in a deck
// that lists it twice.
// With all_values the frozen chamber's own gamma, Cp and sound speed are
// those of the report (Problem::frozen_chamber_values).
Problem grid_problem(const std::vector<PropellantComponent>& oxidiser,
                     const std::vector<PropellantComponent>& fuel, double oxidiser_grams,
                     double pressure_psi, double area_ratio,
                     ExpansionMode mode = ExpansionMode::frozen, bool all_values = false,
                     FreezePoint freeze = FreezePoint::chamber);

enum class GridStatus {
    ok,
    unknown_propellant,  // a propellant number is not in the table, or its
                         // row cannot be used with the data
    no_solution,         // a point has no solution
};

// The worker threads of a grid, started before the data is loaded so that
// their start-up overlaps the loading; they then wait for run_grid. One grid
// per set: run_grid hands them its points and returns once every point is
// solved, without waiting for a worker that is held up on a point the
// others have solved again, or that woke too late to take any (each ends by
// itself). Destroyed, the set releases its workers if unused and joins
// them. The data and the propellant table given to run_grid must outlive
// the set. Not copyable.
class GridWorkers {
  public:
    // Starts threads - 1 workers (the count is grid_threads'; 0 or 1: none):
    // the thread that calls run_grid is the last one. A worker that cannot
    // be started leaves its share to the others.
    explicit GridWorkers(unsigned threads);
    ~GridWorkers();
    GridWorkers(const GridWorkers&) = delete;
    GridWorkers& operator=(const GridWorkers&) = delete;

    struct Shared;  // grid_mode.cpp: the threads and what they wait for
    Shared& shared() { return *shared_; }

  private:
    Shared* shared_;
};

// The number of processors this process may run on, at least 1.
unsigned usable_processors();

// The number of threads for a grid of `points` points when `threads` are
// asked for (0: three quarters of the usable processors, at least one):
// no more than the points need
// (a thread per two dozen) and no more than a fixed cap (16).
unsigned grid_threads(std::size_t points, unsigned threads);

// Solves every point and appends its line to out (only when all points
// succeed). On failure sets one line of error text naming the first point
// that failed. The points are spread over up to `threads`
// threads (as grid_threads counts them), each with a small stack; when
// fewer threads can be started the others do their work. The output does
// not depend on the number. Throws std::bad_alloc when memory runs out.
GridStatus run_grid(const ThermoData& data, const PropellantTable& table, const GridArgs& grid,
                    unsigned threads, std::string& out, std::string& error);

// The same on workers started beforehand, which it uses up: when it
// returns or throws, what any of them still does with its points changes
// nothing (see GridWorkers).
GridStatus run_grid(const ThermoData& data, const PropellantTable& table, const GridArgs& grid,
                    GridWorkers& workers, std::string& out, std::string& error);
