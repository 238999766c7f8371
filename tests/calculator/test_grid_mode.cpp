// Grid mode against the stand-in physics (fake_physics.cpp).
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deck.h"
#include "fake_physics.h"
#include "grid_mode.h"
#include "report.h"
#include "report_reader.h"
#include "thermo.h"

namespace {

// The arguments the table tool gives the grid script.
const char* const kRatios =
    " 10 15 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90 95 100 105 110 120 150 200 1000";
// Seventeen pressures in psi. With the 25 ratios above they make the 425 points that the grid
// tests count on, so a value added or removed here changes those counts too.
const char* const kPressures = " 30 50 75 100 125 150 175 200 250 300 350 400 450 500 600 700 800";

// Builds the table that most tests share: number 1 is the oxidiser and number 2 the fuel, the
// numbers tool_grid passes. The callback answers true to every string, so it cannot be the cause
// of a refused row.
PropellantTable two_propellants() {
    PropellantTable table;
    std::string error;
    // The result is checked with EXPECT, not ASSERT, because gtest's ASSERT macros return without
    // a value and so cannot stand in a function that returns one.
    const bool ok = parse_propellants(
        "number,name,formula,dhf_kj_mol,density\n"
        "1,NITROUS OXIDE,N 2 O 1,81.6,0.785\n"
        "2,HTPB,C 7.337 H 10.982 O 0.058,5.0208,0.93\n",
        "p.csv", [](const std::string&) { return true; }, table, error);
    EXPECT_TRUE(ok) << error;
    return table;
}

GridArgs tool_grid(const char* ratios = kRatios) {
    GridArgs grid;
    std::string error;
    EXPECT_TRUE(parse_grid_args({ratios, kPressures, "5.000000", "htpb", "2", "1"}, grid, error))
        << error;
    return grid;
}

// Splits at newlines and drops them. A newline at the very end adds no empty line, so the size of
// the result is the number of printed lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

TEST(GridArgs, ReadsTheToolsArguments) {
    const GridArgs grid = tool_grid();
    // The sizes are asserted before front(), back() and the index are used, since a short list
    // would make those reads undefined.
    ASSERT_EQ(grid.oxidiser_grams.size(), 25u);
    EXPECT_EQ(grid.oxidiser_grams.front(), 10.0);
    EXPECT_EQ(grid.oxidiser_grams.back(), 1000.0);
    ASSERT_EQ(grid.pressures_psi.size(), 17u);
    EXPECT_EQ(grid.pressures_psi[16], 800.0);
    EXPECT_EQ(grid.area_ratio, 5.0);
    EXPECT_EQ(grid.fuel_name, "htpb");
    EXPECT_EQ(grid.fuel_number, 2);
    EXPECT_EQ(grid.oxidiser_number, 1);
}

TEST(GridArgs, RejectsBadArguments) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each row spoils one thing in an otherwise good call, so the expected message can come from
    // that argument only. In a list the message quotes the bad item alone: " 10 x" is reported as
    // "x", not as the whole list.
    const Case cases[] = {
        {{" 10", " 30", "5", "htpb", "2"},
         "--grid takes 6 arguments (ratios, pressures, area ratio, fuel name, fuel number, "
         "oxidiser number), got 5"},
        {{" ", " 30", "5", "htpb", "2", "1"}, "the ratio list is empty"},
        {{" 10 x", " 30", "5", "htpb", "2", "1"},
         "bad value \"x\" in the ratio list (expected numbers above 0)"},
        {{" 10", " 30 0", "5", "htpb", "2", "1"},
         "bad value \"0\" in the pressure list (expected numbers above 0)"},
        {{" 10", " 30", "0.5", "htpb", "2", "1"},
         "bad area ratio \"0.5\" (expected a number of 1 or more)"},
        {{" 10", " 30", "5", "htpb", "two", "1"},
         "bad fuel number \"two\" (expected a whole number above 0)"},
        {{" 10", " 30", "5", "htpb", "2", "-1"},
         "bad oxidiser number \"-1\" (expected a whole number above 0)"},
    };
    for (const Case& c : cases) {
        // A new grid and error for each row, so a message left by the row before cannot pass for
        // this one's.
        GridArgs grid;
        std::string error;
        EXPECT_FALSE(parse_grid_args(c.args, grid, error));
        EXPECT_EQ(error, c.message);
    }
}

// The options come before the six arguments: the model and --all, in any
// order; the last model given counts.
TEST(GridArgs, ReadsTheOptionsBeforeTheSixArguments) {
    struct Case {
        std::vector<std::string> options;
        ExpansionMode mode;
        bool all;
    };
    // The fifth row shows that the last model wins: shifting, then frozen, gives frozen. In the
    // last row throat is no expansion mode of its own: the mode stays frozen and only the freeze
    // point moves.
    const Case cases[] = {
        {{}, ExpansionMode::frozen, false},
        {{"--model=frozen"}, ExpansionMode::frozen, false},
        {{"--model=shifting"}, ExpansionMode::shifting, false},
        {{"--all"}, ExpansionMode::frozen, true},
        {{"--all", "--model=shifting"}, ExpansionMode::shifting, true},
        {{"--model=shifting", "--model=frozen", "--all"}, ExpansionMode::frozen, true},
        {{"--model=throat"}, ExpansionMode::frozen, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        for (const char* a : {kRatios, kPressures, "5.000000", "htpb", "2", "1"})
            args.push_back(a);
        GridArgs grid;
        std::string error;
        ASSERT_TRUE(parse_grid_args(args, grid, error)) << error;
        EXPECT_EQ(grid.mode, c.mode);
        // The expected freeze point is worked out here rather than kept in the table: throat only
        // when "--model=throat" is the sole option. A new row that combines it with another option
        // needs this condition changed as well.
        EXPECT_EQ(grid.freeze, c.options.size() == 1 && c.options[0] == "--model=throat"
                                   ? FreezePoint::throat
                                   : FreezePoint::chamber);
        EXPECT_EQ(grid.all_values, c.all);
        EXPECT_EQ(grid.oxidiser_grams.size(), 25u);
        EXPECT_EQ(grid.oxidiser_number, 1);
    }
    // An empty model name is an unknown model, not the default, and "--al" is not taken as short
    // for "--all". In the last row the trailing option is counted with the arguments, hence 7.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } bad[] = {
        {{"--model=", " 10", " 30", "5", "htpb", "2", "1"},
         "unknown model \"\" (models: frozen, throat, shifting)"},
        {{"--al", " 10", " 30", "5", "htpb", "2", "1"},
         "unknown grid option \"--al\" (options: --model=<model>, --all)"},
        // An option after the arguments is no option.
        {{" 10", " 30", "5", "htpb", "2", "1", "--all"},
         "--grid takes 6 arguments (ratios, pressures, area ratio, fuel name, fuel number, "
         "oxidiser number), got 7"},
    };
    for (const auto& c : bad) {
        GridArgs grid;
        std::string error;
        EXPECT_FALSE(parse_grid_args(c.args, grid, error));
        EXPECT_EQ(error, c.message);
    }
}

// The report the calculator gives for the tool's deck of one point.
std::string point_report(const PropellantTable& table, int ratio, int psi) {
    // Takes one point down the deck's path: parse_deck, deck_problems, rocket_performance,
    // append_results. The fuel is fixed at 10 g, so the ratio is passed as grams of oxidiser: 25
    // means 25 g with 10 g, an O/F of 2.5.
    char deck[256];
    std::snprintf(deck, sizeof deck,
                  "Propellant\n+%d\t%d g\t#nitrous\n+%d\t10 g\t#%s\n\nFR\n"
                  "+chamber_pressure %d psi\n+supersonic_area_ratio %f\n\n",
                  1, ratio, 2, "htpb", psi, 5.0);
    Deck d;
    std::vector<Problem> problems;
    std::string error, report;
    EXPECT_TRUE(parse_deck(deck, "cpro.input", d, error)) << error;
    EXPECT_TRUE(deck_problems(d, "cpro.input", table, problems, error)) << error;
    Performance perf;
    // The EXPECTs above do not stop the function, so at(0) is what guards an empty list: it throws
    // instead of reading past the end. The plain index on the next line is reached only after it
    // has succeeded.
    EXPECT_TRUE(rocket_performance(ThermoData(), problems.at(0), perf, error)) << error;
    append_results(report, problems[0], perf);
    return report;
}

// Ties the two output forms together: the four numbers on each grid line must equal those read
// from the full report of the same point, with no tolerance.
TEST(Grid, EveryLineReadsLikeTheReportOfThatPointsDeck) {
    const PropellantTable table = two_propellants();
    const GridArgs grid = tool_grid();
    std::string out = "kept\n", error;
    ASSERT_EQ(run_grid(ThermoData(), table, grid, 4, out, error), GridStatus::ok) << error;
    const std::vector<std::string> lines = lines_of(out);
    // One kept line and 25 * 17 = 425 points. This is an ASSERT because the loops below index the
    // lines without a check of their own.
    ASSERT_EQ(lines.size(), 1u + 425u);
    EXPECT_EQ(lines[0], "kept");
    // The same values as kRatios and kPressures in the same order, as integers for the deck text.
    // The lists must change together, or lines are compared with the wrong points.
    const int ratios[] = {10, 15, 20, 25, 30, 35,  40,  45,  50,  55,  60,  65,  70,
                          75, 80, 85, 90, 95, 100, 105, 110, 120, 150, 200, 1000};
    const int pressures[] = {30,  50,  75,  100, 125, 150, 175, 200, 250,
                             300, 350, 400, 450, 500, 600, 700, 800};
    for (int i = 0; i < 25; ++i)
        for (int j = 0; j < 17; ++j) {
            const ToolReading r = read_like_the_tool(point_report(table, ratios[i], pressures[j]));
            double isp, cs, cf, ep;
            // The pressure runs fastest, and the 1 skips the kept line. For i = 2 and j = 3 the
            // index is 1 + 34 + 3 = 38: the line for 20 g at 100 psi.
            const std::string& line = lines[1 + static_cast<std::size_t>(i * 17 + j)];
            // Unless all four fields are read, some of these doubles stay unset, so the count is
            // asserted before they are compared.
            ASSERT_EQ(std::sscanf(line.c_str(), "%lf%lf%lf%lf", &isp, &cs, &cf, &ep), 4) << line;
            EXPECT_EQ(isp, r.isp) << line;
            EXPECT_EQ(cs, r.cs) << line;
            EXPECT_EQ(cf, r.cf) << line;
            EXPECT_EQ(ep, r.ep) << line;
        }
}

TEST(Grid, OutputDoesNotDependOnTheNumberOfThreads) {
    const PropellantTable table = two_propellants();
    const GridArgs grid = tool_grid();
    std::string one, error;
    ASSERT_EQ(run_grid(ThermoData(), table, grid, 1, one, error), GridStatus::ok);
    // 0 asks for the default count, 13 does not divide the 425 points evenly, and 40 is above the
    // cap of 16.
    for (unsigned threads : {0u, 2u, 13u, 16u, 40u}) {
        std::string many;
        ASSERT_EQ(run_grid(ThermoData(), table, grid, threads, many, error), GridStatus::ok);
        EXPECT_EQ(one, many) << threads;
    }
}

// The threads that solve a grid's points: a small grid on the caller's
// thread alone, whatever is asked (a thread's start costs about as much as
// a point); otherwise no more than asked, a thread per two dozen points,
// and 16 at most, or by default three quarters of the usable processors;
// and more than one when several are asked for a large grid. The output is
// the same whatever the count.
TEST(Grid, ThreadsThatSolveTheGrid) {
    const PropellantTable table = two_propellants();
    cpu_set_t usable;
    ASSERT_EQ(sched_getaffinity(0, sizeof usable, &usable), 0);
    // Counts the processors this thread may run on, not those of the machine, so the expected
    // default also holds where the process is confined to a few.
    const unsigned n = static_cast<unsigned>(CPU_COUNT(&usable));
    struct Case {
        std::size_t ratios, pressures;
        unsigned asked, most;
        bool several;
    };
    // The limits are upper bounds, with part shares rounded up: 200 points / 24 is 8.3, so 9. The
    // default is in whole numbers: 8 processors give 8 - 8 / 4 = 6, and 3 give 3. A false in the
    // last column means only that more than one thread is not demanded.
    const Case cases[] = {
        {1, 23, 8, 1, false},                          // 23 points
        {25, 17, 4, 4, n > 1},                         // the tool's grid
        {10, 20, 40, 9, false},                        // 200 points: 9 two dozens
        {25, 17, 40, 16, false},                       // the cap
        {100, 50, 0, std::min(16u, n - n / 4), false}  // by default
    };
    for (const Case& c : cases) {
        // Oxidiser masses from 20 g: none of the stand-in's failures.
        std::string ratios, pressures, error;
        for (std::size_t i = 0; i < c.ratios; ++i)
            ratios += " " + std::to_string(20 + i);
        for (std::size_t j = 0; j < c.pressures; ++j)
            pressures += " " + std::to_string(30 + 10 * j);
        GridArgs grid;
        ASSERT_TRUE(parse_grid_args({ratios, pressures, "5", "htpb", "2", "1"}, grid, error))
            << error;
        // The one-thread reference is solved before this case's counting call, so the counted run
        // has a finished output to be compared with.
        std::string one;
        ASSERT_EQ(run_grid(ThermoData(), table, grid, 1, one, error), GridStatus::ok) << error;

        fake_count_threads(std::chrono::microseconds(100));
        std::string out;
        const GridStatus status = run_grid(ThermoData(), table, grid, c.asked, out, error);
        // The ids are collected before the status is asserted, as a failed ASSERT leaves the test
        // at once.
        const std::set<std::thread::id> threads = fake_counted_threads();
        const std::string what = std::to_string(c.ratios * c.pressures) + " points, "
                                 + std::to_string(c.asked) + " threads asked";
        ASSERT_EQ(status, GridStatus::ok) << what << ": " << error;
        EXPECT_EQ(out, one) << what;
        EXPECT_LE(threads.size(), c.most) << what;
        // The caller must solve points itself and not merely wait for its workers. The set holds
        // an id at most once, so the count is 0 or 1.
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u) << what;
        if (c.several) {
            EXPECT_GT(threads.size(), 1u) << what;
        }
    }
}

// Grids of other propellants and ratios in turn on one thread (which
// keeps the problem of its last grid): each line is that of its own
// point's problem.
TEST(Grid, GridsInTurnEachSolveTheirOwnPoints) {
    PropellantTable table;
    std::string error;
    ASSERT_TRUE(parse_propellants(
        "number,name,formula,dhf_kj_mol,density\n"
        "1,NITROUS OXIDE,N 2 O 1,81.6,0.785\n"
        "2,HTPB,C 7.337 H 10.982 O 0.058,5.0208,0.93\n"
        "3,PARAFFIN WAX,C 32 H 66,-938.1,0.9\n",
        "p.csv", [](const std::string&) { return true; }, table, error))
        << error;
    struct Case {
        int fuel;
        const char* ratios;
    };
    // The first two grids differ in the fuel alone, so a problem kept from the grid before would
    // show up in the second. The later ones also change the number of ratios, to fewer and then to
    // more.
    const Case cases[] = {{2, " 10 20 30"}, {3, " 10 20 30"}, {2, " 15 25"}, {3, " 40 50 60 70"}};
    std::string previous;
    for (const Case& c : cases) {
        GridArgs grid;
        ASSERT_TRUE(parse_grid_args(
            {c.ratios, " 30 300 800", "5", "fuel", std::to_string(c.fuel), "1"}, grid, error))
            << error;
        std::string out;
        ASSERT_EQ(run_grid(ThermoData(), table, grid, 1, out, error), GridStatus::ok) << error;
        std::string expected;
        // A share of 1.0 makes each side a single propellant, as the grid's own arguments do.
        const std::vector<PropellantComponent> ox{{table.find(1), 1.0}};
        const std::vector<PropellantComponent> fuel{{table.find(c.fuel), 1.0}};
        // Oxidiser mass outside, pressure inside: the order in which run_grid writes its lines.
        // Each point gets a newly built problem, so nothing carries over in the expected text.
        for (const double grams : grid.oxidiser_grams)
            for (const double psi : grid.pressures_psi) {
                Performance perf;
                ASSERT_TRUE(rocket_performance(
                    ThermoData(), grid_problem(ox, fuel, grams, psi, 5.0), perf, error))
                    << error;
                append_grid_line(expected, perf);
            }
        EXPECT_EQ(out, expected) << c.fuel << c.ratios;
        // Without this, a calculation that ignored the fuel could still match the expected text,
        // which comes from the same physics.
        EXPECT_NE(out, previous) << c.fuel << c.ratios;
        previous = out;
    }
}

// Workers started beforehand give the same output; used up, or released
// unused (an early failure), they are joined and nothing waits for them.
TEST(Grid, WorkersStartedBeforehand) {
    const PropellantTable table = two_propellants();
    const ThermoData data;  // the data outlives the workers
    const GridArgs grid = tool_grid();
    std::string one, error;
    ASSERT_EQ(run_grid(data, table, grid, 1, one, error), GridStatus::ok);
    {
        GridWorkers workers(6);
        std::string out;
        ASSERT_EQ(run_grid(data, table, grid, workers, out, error), GridStatus::ok);
        EXPECT_EQ(out, one);
        out.clear();  // used up: the caller's thread does all
        ASSERT_EQ(run_grid(data, table, grid, workers, out, error), GridStatus::ok);
        EXPECT_EQ(out, one);
    }
    {
        GridWorkers workers(6);
        GridArgs bad = grid;
        // Number 9 is not in the table, so the run ends with unknown_propellant while the six
        // workers already exist. Leaving the block must still finish.
        bad.fuel_number = 9;
        std::string out;
        EXPECT_EQ(run_grid(data, table, bad, workers, out, error), GridStatus::unknown_propellant);
    }
    // No grid is run here: construction and destruction alone must come to an end, for no workers,
    // one and several.
    for (unsigned threads : {0u, 1u, 8u})
        GridWorkers unused(threads);
}

// A worker held up on a point (by the machine's other work, a wait in the
// kernel) does not hold up the grid: the others solve its point again, and
// the output is the same.
TEST(Grid, AHeldUpWorkerDoesNotHoldUpTheGrid) {
    const PropellantTable table = two_propellants();
    const ThermoData data;
    const GridArgs grid = tool_grid();
    std::string one, out, error;
    ASSERT_EQ(run_grid(data, table, grid, 1, one, error), GridStatus::ok);
    {
        GridWorkers workers(4);
        // The hold is requested before the run, so that one of the four workers is caught while
        // the grid is being solved.
        fake_hold_one_worker();
        const GridStatus status = run_grid(data, table, grid, workers, out, error);
        // The order matters. The hold is read while it can still be in force, then released before
        // the block ends, since the workers are joined there and a held one would never finish.
        const bool held = fake_holding();
        fake_release();  // the held worker goes on, and is joined with the others
        EXPECT_EQ(status, GridStatus::ok) << error;
        EXPECT_TRUE(held) << "the grid waited for the held worker";
    }
    // Compared after the block, when the workers have been joined, so a late write by the released
    // worker would be seen here.
    EXPECT_EQ(out, one);
}

// On fewer processors than threads (one, or two: the workers share the one
// the caller leaves them), the same output.
TEST(Grid, FewerProcessorsThanThreads) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    // The usable processors need not be numbered from 0 or without gaps, so the narrowed sets are
    // made from the numbers found in the saved mask.
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &saved))
            cpus.push_back(c);
    const PropellantTable table = two_propellants();
    const GridArgs grid = tool_grid();
    std::string one, error;
    ASSERT_EQ(run_grid(ThermoData(), table, grid, 1, one, error), GridStatus::ok);
    for (std::size_t n : {std::size_t{1}, std::size_t{2}}) {
        if (cpus.size() < n)
            continue;
        cpu_set_t few;
        CPU_ZERO(&few);
        for (std::size_t i = 0; i < n; ++i)
            CPU_SET(cpus[i], &few);
        // Process id 0 means the calling thread, and on Linux the threads it starts inherit its
        // mask, so run_grid's workers are confined with it.
        ASSERT_EQ(sched_setaffinity(0, sizeof few, &few), 0);
        std::string out;
        const GridStatus status = run_grid(ThermoData(), table, grid, 6, out, error);
        // Asked while the mask is still narrow, for the default count: 1 - 1 / 4 = 1 and 2 - 2 / 4
        // = 2 in whole numbers, so it equals n for both.
        const unsigned all = grid_threads(425, 0);
        // The full mask is put back before the results are checked, so a mismatch cannot leave the
        // tests that follow on one or two processors.
        ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
        EXPECT_EQ(status, GridStatus::ok) << n;
        EXPECT_EQ(out, one) << n;
        EXPECT_EQ(all, n) << "on one or two processors, a thread on each";
    }
}

// Nitrous oxide burnt with itself: one reactant of the summed mass, the
// problem a deck that lists it twice gives.
TEST(Grid, AFuelThatIsTheOxidiserIsOneReactant) {
    const PropellantTable table = two_propellants();
    const std::vector<PropellantComponent> n2o{{table.find(1), 1.0}};
    // 25 g as the oxidiser and the fixed 10 g as the fuel merge into one reactant of 35 g.
    const Problem p = grid_problem(n2o, n2o, 25.0, 300.0, 5.0);
    ASSERT_EQ(p.reactants.size(), 1u);
    EXPECT_EQ(p.reactants[0].mass_g, 35.0);

    Deck deck;
    std::string error;
    std::vector<Problem> problems;
    ASSERT_TRUE(
        parse_deck("Propellant\n+1\t25 g\t#nitrous\n+1\t10 g\t#nitrous\n\nFR\n"
                   "+chamber_pressure 300 psi\n+supersonic_area_ratio 5.000000\n\n",
                   "cpro.input", deck, error))
        << error;
    ASSERT_TRUE(deck_problems(deck, "cpro.input", table, problems, error)) << error;
    ASSERT_EQ(problems.size(), 1u);
    ASSERT_EQ(problems[0].reactants.size(), 1u);
    EXPECT_EQ(problems[0].reactants[0].mass_g, p.reactants[0].mass_g);
    EXPECT_EQ(problems[0].chamber_pressure_bar, p.chamber_pressure_bar);
}

// A worker that runs out of memory: the caller gets std::bad_alloc, in its
// own thread, for any number of threads.
TEST(Grid, OutOfMemoryInAWorkerReachesTheCaller) {
    const PropellantTable table = two_propellants();
    const GridArgs grid = tool_grid(" 10 17 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90 95 100");
    // With one thread the exception arises on the caller's own thread. With four it may arise in a
    // worker, where it would end the program if it were not caught and carried over.
    for (unsigned threads : {1u, 4u}) {
        std::string out, error;
        EXPECT_THROW(run_grid(ThermoData(), table, grid, threads, out, error), std::bad_alloc)
            << threads;
        // Points solved before the failure must leave no partial output behind.
        EXPECT_EQ(out, "");
    }
}

TEST(Grid, AFailedPointIsNamedAndNothingIsPrinted) {
    const PropellantTable table = two_propellants();
    // The failing mass stands twice, so 34 of the 68 points fail and the threads may meet them in
    // any order. The error must still name the first in grid order: 13 g at the lowest pressure,
    // 30 psi.
    const GridArgs grid = tool_grid(" 10 13 20 13");
    std::string out, error;
    EXPECT_EQ(run_grid(ThermoData(), table, grid, 3, out, error), GridStatus::no_solution);
    EXPECT_EQ(out, "");
    EXPECT_EQ(error,
              "no solution for 13 g of NITROUS OXIDE with 10 g of HTPB at 30 psi, area ratio 5: "
              "fake physics found no solution");
}

TEST(Grid, UnknownPropellantNumbers) {
    const PropellantTable table = two_propellants();
    GridArgs grid = tool_grid();
    std::string out, error;
    // The two numbers are spoilt one at a time, with the fuel put back before the oxidiser is
    // changed, so each message has one cause. The same error string serves both runs, so the
    // second message must replace the first.
    grid.fuel_number = 9;
    EXPECT_EQ(run_grid(ThermoData(), table, grid, 1, out, error), GridStatus::unknown_propellant);
    EXPECT_EQ(error, "propellant number 9 (the fuel \"htpb\") is not in propellants.csv");
    grid.fuel_number = 2;
    grid.oxidiser_number = 7;
    EXPECT_EQ(run_grid(ThermoData(), table, grid, 1, out, error), GridStatus::unknown_propellant);
    EXPECT_EQ(error, "propellant number 7 (the oxidiser) is not in propellants.csv");
    EXPECT_EQ(out, "");
}

TEST(Grid, UnknownPropellantInADeckNamesItsLine) {
    const PropellantTable table = two_propellants();
    Deck d;
    std::vector<Problem> problems;
    std::string error;
    // Parsing succeeds, because a propellant number is looked up only when deck_problems turns the
    // deck into problems. The deck must therefore remember its line numbers: "+5 10 g" is the
    // third line, which gives the "cpro.input:3" below.
    ASSERT_TRUE(
        parse_deck("Propellant\n+1 25 g\n+5 10 g\n\nEQ\n+chamber_pressure 1 bar\n"
                   "+supersonic_area_ratio 2\n",
                   "cpro.input", d, error));
    EXPECT_FALSE(deck_problems(d, "cpro.input", table, problems, error));
    EXPECT_EQ(error, "cpro.input:3: unknown propellant number 5 (not in propellants.csv)");
}

}  // namespace
