// The calculator at the edges: decks it must refuse, and every shipped fuel
// at the corners of the tool's grid and beyond it. A run either gives sound
// values or refuses with one clear message and a non-zero exit status; it
// never hangs and never ends by a signal.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "robust_util.h"

namespace {

using pt_robust::read_file;
using pt_robust::run_result;
using pt_robust::temp_dir;
using pt_robust::write_file;

// Runs the calculator on a deck "cpro.input" in a fresh folder, as the tool
// does; at most 60 seconds (ended by SIGALRM after that).
run_result run_deck(const std::string& deck) {
    temp_dir dir;
    write_file(dir / "cpro.input", deck);
    return pt_robust::run_in(dir.path, CPROPEP_EXE, {"cpropep", "-f", "cpro.input"}, 60);
}

// A refusal: its own non-zero status, nothing on standard output and one
// line on standard error beginning with start.
::testing::AssertionResult refused(const run_result& r, const std::string& start) {
    if (r.signalled() || r.exited(0))
        return ::testing::AssertionFailure() << "ended by " << r.how() << ", stderr:\n" << r.err;
    if (!r.out.empty())
        return ::testing::AssertionFailure() << "wrote to standard output:\n" << r.out;
    if (r.err.compare(0, start.size(), start) != 0 || r.err.find('\n') != r.err.size() - 1
        || r.err.size() <= start.size() + 1)
        return ::testing::AssertionFailure() << "not one message beginning \"" << start << "\":\n"
                                             << r.err;
    return ::testing::AssertionSuccess();
}

std::string deck(const std::string& propellant, const std::string& problem) {
    return "Propellant\n" + propellant + "\nFR\n" + problem;
}
const std::string good_propellant = "+1 70 g\n+2 10 g\n";
const std::string good_problem = "+chamber_pressure 300 psi\n+supersonic_area_ratio 5\n";

TEST(CalculatorRefusals, BadDecks) {
    const std::string p300 = "+chamber_pressure 300 psi\n";
    const std::string r5 = "+supersonic_area_ratio 5\n";
    struct {
        const char* what;
        std::string deck;
        std::string start;  // the message's start: the deck and its line
    } cases[] = {
        {"unknown propellant number", deck("+1 70 g\n+99 10 g\n", good_problem), "cpro.input:3: "},
        {"mass of zero", deck("+1 70 g\n+2 0 g\n", good_problem), "cpro.input:3: "},
        {"negative mass", deck("+1 -70 g\n+2 10 g\n", good_problem), "cpro.input:2: "},
        {"mass of minus zero", deck("+1 70 g\n+2 -0 g\n", good_problem), "cpro.input:3: "},
        {"pressure of zero", deck(good_propellant, "+chamber_pressure 0 psi\n" + r5),
         "cpro.input:6: "},
        {"negative pressure", deck(good_propellant, "+chamber_pressure -2 MPa\n" + r5),
         "cpro.input:6: "},
        {"pressure beyond the range of a real once in bar",
         deck(good_propellant, "+chamber_pressure 1e308 MPa\n" + r5), "cpro.input:6: "},
        {"pressure that is zero once in bar",
         deck(good_propellant, "+chamber_pressure 4.9e-324 psi\n" + r5), "cpro.input:6: "},
        {"pressure that is no number", deck(good_propellant, "+chamber_pressure nan psi\n" + r5),
         "cpro.input:6: "},
        {"area ratio below 1", deck(good_propellant, p300 + "+supersonic_area_ratio 0.5\n"),
         "cpro.input:7: "},
        {"area ratio just below 1",
         deck(good_propellant, p300 + "+supersonic_area_ratio 0.9999999\n"), "cpro.input:7: "},
        {"area ratio of zero", deck(good_propellant, p300 + "+supersonic_area_ratio 0\n"),
         "cpro.input:7: "},
        {"area ratio beyond the range of a real",
         deck(good_propellant, p300 + "+supersonic_area_ratio 1e999\n"), "cpro.input:7: "},
        {"no Propellant section", "FR\n" + good_problem, "cpro.input:3: "},
        {"Propellant section without propellants", "Propellant\n\nFR\n" + good_problem,
         "cpro.input:1: "},
        {"no problem section", "Propellant\n" + good_propellant, "cpro.input:3: "},
        {"problem without its pressure", deck(good_propellant, r5), "cpro.input:5: "},
        {"problem without its area ratio", "Propellant\n" + good_propellant + "\nEQ\n" + p300,
         "cpro.input:5: "},
        {"empty deck", "", "cpro.input:1: "},
        {"binary garbage",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0\n\xff\xfe+\x01 g\n",
                     18),
         "cpro.input:1: "},
    };
    for (const auto& c : cases) {
        run_result r = run_deck(c.deck);
        EXPECT_TRUE(refused(r, c.start)) << c.what;
        // Bad input has its own status, apart from a problem without a solution.
        EXPECT_TRUE(r.exited(2)) << c.what << ": " << r.how();
    }
}

TEST(CalculatorRefusals, DeckThatCannotBeRead) {
    temp_dir dir;
    run_result missing = pt_robust::run_in(dir.path, CPROPEP_EXE, {"cpropep", "-f", "cpro.input"});
    EXPECT_TRUE(refused(missing, "cpropep: ")) << "no deck";
    mkdir((dir / "cpro.input").c_str(), 0755);
    run_result folder = pt_robust::run_in(dir.path, CPROPEP_EXE, {"cpropep", "-f", "cpro.input"});
    EXPECT_TRUE(refused(folder, "cpropep: ")) << "deck is a folder";
}

// ---------------------------------------------------------------------------
// The edge sweep.

// The numbers after a row's label, or none when one is not a finite number.
bool row_values(const std::string& line, size_t label_size, std::vector<double>* values) {
    std::istringstream in(line.substr(label_size));
    std::string word;
    values->clear();
    while (in >> word) {
        char* end;
        double v = strtod(word.c_str(), &end);
        if (*end != '\0' || !isfinite(v))
            return false;
        values->push_back(v);
    }
    return true;
}

// One problem's results, read from its part of the report.
struct station_rows {
    std::vector<double> pressure, temperature, molar_mass, velocity, isp, cstar, cf;
    bool fractions_ok = true;
};

// Splits a report into the results of each problem, in deck order.
bool read_report(const std::string& report, std::vector<station_rows>* problems, std::string* why) {
    std::istringstream in(report);
    std::string line;
    station_rows* cur = nullptr;
    bool in_fractions = false;
    struct {
        const char* label;
        std::vector<double> station_rows::*row;
    } rows[] = {{"Pressure (atm)", &station_rows::pressure},
                {"Temperature (K)", &station_rows::temperature},
                {"Molar mass (g/mol)", &station_rows::molar_mass},
                {"Velocity (m/s)", &station_rows::velocity},
                {"Isp/g (s)", &station_rows::isp},
                {"C* (m/s)", &station_rows::cstar},
                {"Cf", &station_rows::cf}};
    problems->clear();
    while (std::getline(in, line)) {
        if (line == "Frozen expansion at the chamber composition"
            || line == "Shifting-equilibrium expansion") {
            problems->emplace_back();
            cur = &problems->back();
            in_fractions = false;
            continue;
        }
        if (cur == nullptr)
            continue;
        if (line.compare(0, 14, "Mole fractions") == 0) {
            in_fractions = true;
            continue;
        }
        std::vector<double> v;
        if (in_fractions && line.compare(0, 2, "  ") == 0) {
            std::istringstream f(line);
            std::string species;
            f >> species;
            if (!row_values(line.substr(line.find(species) + species.size()), 0, &v)
                || v.size() != 3)
                cur->fractions_ok = false;
            for (double x : v)
                cur->fractions_ok = cur->fractions_ok && x >= 0 && x <= 1;
            continue;
        }
        for (const auto& r : rows) {
            const std::string label = r.label;
            if (line.compare(0, label.size(), label) == 0
                && (line.size() == label.size() || line[label.size()] == ' ')) {
                if (!row_values(line, label.size(), &(cur->*r.row))) {
                    *why = "not a finite number in: " + line;
                    return false;
                }
            }
        }
    }
    return true;
}

struct edge_problem {
    const char* mode;  // "FR" or "EQ"
    const char* psi;   // chamber pressure, psi, as the deck gives it
    const char* area_ratio;

    std::string section() const {
        return std::string(mode) + "\n+chamber_pressure " + psi + " psi\n+supersonic_area_ratio "
               + area_ratio + "\n";
    }
    std::string name() const {
        return std::string(mode) + " " + psi + " psi, area ratio " + area_ratio;
    }
};

// Sound values for one problem, or what is wrong with them.
std::string check_problem(const station_rows& s, const edge_problem& p) {
    std::ostringstream why;
    const double atm = atof(p.psi) * 0.06894757293168361 / 1.01325;
    const bool frozen = std::string(p.mode) == "FR";
    if (s.pressure.size() != 3 || s.temperature.size() != 3 || s.velocity.size() != 3
        || s.isp.size() != 2 || s.cstar.size() != 1 || s.cf.size() != 2 || s.molar_mass.size() != 3)
        return "rows missing or short";
    const double pc = s.pressure[0], pt = s.pressure[1], pe = s.pressure[2];
    if (fabs(pc - atm) > 1e-6 * atm)
        why << "chamber pressure " << pc << " atm, want " << atm << "; ";
    if (!(pe > 0 && pe <= pt * (1 + 1e-9) && pt < pc))
        why << "pressures not falling: " << pc << " " << pt << " " << pe << "; ";
    for (double t : s.temperature)
        if (!(t > 0))
            why << "temperature " << t << "; ";
    if (!(s.temperature[2] <= s.temperature[0]))
        why << "exit hotter than the chamber; ";
    if (!(s.velocity[1] > 0 && s.velocity[2] >= s.velocity[1] * (1 - 1e-9)))
        why << "velocities " << s.velocity[1] << " " << s.velocity[2] << "; ";
    if (!(s.isp[1] > 30 && s.isp[1] < 450))
        why << "Isp " << s.isp[1] << " s; ";
    if (!(s.cstar[0] > 500 && s.cstar[0] < 2500))
        why << "C* " << s.cstar[0] << " m/s; ";
    if (!(s.cf[1] > 0 && s.cf[1] < 2.6))
        why << "Cf " << s.cf[1] << "; ";
    if (frozen && (s.molar_mass[1] != s.molar_mass[0] || s.molar_mass[2] != s.molar_mass[0]))
        why << "frozen molar mass changes; ";
    if (!s.fractions_ok)
        why << "a mole fraction outside 0 to 1; ";
    return why.str();
}

// Every fuel of the shipped fuel table: its calculator number and name. The
// oxidisers (nitrous, and the rows for --oxidiser: lox, h2o2_90, n2o4) are
// left out.
std::vector<std::pair<int, std::string>> shipped_fuels() {
    std::istringstream in(read_file(FUEL_CSV));
    std::string line;
    std::vector<std::pair<int, std::string>> fuels;
    bool heading = true;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        if (heading) {
            heading = false;
            continue;
        }
        const std::string name = line.substr(0, line.find(','));
        bool oxidiser = false;
        for (const char* o : {"nitrous", "lox", "h2o2_90", "n2o4"})
            oxidiser = oxidiser || strcasecmp(name.c_str(), o) == 0;
        if (!oxidiser)
            fuels.emplace_back(atoi(line.substr(line.rfind(',') + 1).c_str()), name);
    }
    return fuels;
}

// ---------------------------------------------------------------------------
// What the calculator must refuse at the edges, and so what it must solve.
// A problem is named as the sweeps below name it: "<mixture>, <mode> <psi>
// psi, area ratio <ratio>". Each listed problem must end with exit status 3
// (no solution) and the one message "<deck>:<line>: no solution: <reason>";
// every other problem of the sweeps must be solved with sound values. A
// calculator that refuses everything fails here as surely as one that prints
// numbers for a state beyond its data.

const char kExitTooCold[] = "exit: the expansion cools below 10 K";

// Frozen expansions to area ratio 500 of the coolest, most fuel-rich
// chambers (O/F 0.5 and 1: 900 to 1,500 K) of the fuels without metal fall
// to 40-100 K, below the gases' data (200 K and up), where the gases are
// continued at constant cp: every one of them is solved, as is every point
// of shifting equilibrium, which recombines and condenses as it cools.
struct refusal_group {
    const char* problem;
    const char* of;
    std::vector<std::string> fuels;
    const char* reason;
};
const std::vector<refusal_group> edge_refusals = {};

// Far beyond the grid: a chamber at 1e-300 psi has so little pressure that
// its products are atoms, whose heat of formation takes up the enthalpy at
// 89 K, colder than the gases' data; at 1e300 psi the gas is almost all of a few species,
// water's liquid leaves above its data, and without it the equations of the
// few gases left with C(gr) are singular (no equilibrium); a frozen expansion to an area ratio of
// 1e300 cools below 10 K, and a shifting one reaches a pressure no
// equilibrium can be solved at. Everything else is solved: amounts of
// 1e-300 and 1e300 g, a frozen expansion to area ratio 1e6 (17 K).
const std::pair<const char*, const char*> far_refusals[] = {
    {"HTPB, O/F 7, FR 1e-300 psi, area ratio 5",
     "chamber: colder than the gases' data (200 K and up)"},
    {"HTPB, O/F 7, EQ 1e-300 psi, area ratio 5",
     "chamber: colder than the gases' data (200 K and up)"},
    {"HTPB, O/F 7, FR 1e300 psi, area ratio 5", "chamber: singular equilibrium equations"},
    {"HTPB, O/F 7, EQ 1e300 psi, area ratio 5", "chamber: singular equilibrium equations"},
    {"HTPB, O/F 7, FR 300 psi, area ratio 1e300", kExitTooCold},
    {"HTPB, O/F 7, EQ 300 psi, area ratio 1e300",
     "exit: invalid pressure or state for the equilibrium"},
};

// The reason each refused problem is refused for, by its name.
using refusal_map = std::map<std::string, std::string>;

refusal_map expected_edge_refusals() {
    refusal_map m;
    for (const refusal_group& g : edge_refusals)
        for (const std::string& fuel : g.fuels)
            m[fuel + ", O/F " + g.of + ", " + g.problem] = g.reason;
    return m;
}

refusal_map expected_far_refusals() {
    refusal_map m;
    for (const auto& r : far_refusals)
        m[r.first] = r.second;
    return m;
}

// A refusal for want of a solution: status 3, nothing on standard output,
// and exactly the one message for the problem whose section starts at line.
::testing::AssertionResult no_solution(const run_result& r, int line, const std::string& reason) {
    const std::string want = "cpro.input:" + std::to_string(line) + ": no solution: " + reason;
    if (!r.exited(3) || !r.out.empty() || r.err != want + "\n")
        return ::testing::AssertionFailure()
               << "want status 3 and \"" << want << "\", got " << r.how() << ", " << r.out.size()
               << " bytes on standard output, stderr:\n"
               << r.err;
    return ::testing::AssertionSuccess();
}

// Solves every problem for the mixture, all in one deck; each problem must
// be refused as expected says, by its name (where, then the problem's), or
// solved with sound values. The whole deck is refused for the first problem
// expected to be refused, at its section's line; then each problem is run
// alone as well. The names of the refused problems are added to seen.
void sweep(const std::string& mixture, const std::vector<edge_problem>& problems,
           const std::string& where, const refusal_map& expected, std::set<std::string>* seen) {
    // The deck's lines: "Propellant", the mixture's two, then each problem
    // after a blank line, three lines each.
    std::string text = "Propellant\n" + mixture;
    for (const edge_problem& p : problems)
        text += "\n" + p.section();
    const auto line_of = [](size_t k) { return static_cast<int>(5 + 4 * k); };
    const auto reason_of = [&](const edge_problem& p) -> const std::string* {
        const auto it = expected.find(where + ", " + p.name());
        return it == expected.end() ? nullptr : &it->second;
    };
    size_t first = problems.size();
    for (size_t k = 0; k < problems.size() && first == problems.size(); k++)
        if (reason_of(problems[k]) != nullptr)
            first = k;

    run_result all = run_deck(text);
    ASSERT_FALSE(all.signalled()) << where << ": " << all.how() << "\n" << all.err;
    std::vector<run_result> each;
    if (first == problems.size()) {
        ASSERT_TRUE(all.exited(0))
            << where << ": every problem must be solved, got " << all.how() << ":\n"
            << all.err;
        each.assign(1, all);
    } else {
        EXPECT_TRUE(no_solution(all, line_of(first), *reason_of(problems[first])))
            << where << ", the whole deck";
        for (const edge_problem& p : problems)
            each.push_back(run_deck("Propellant\n" + mixture + "\n" + p.section()));
    }
    const bool whole = each.size() == 1;
    for (size_t k = 0; k < each.size(); k++) {
        const run_result& r = each[k];
        const std::string at = where + (whole ? "" : ", " + problems[k].name());
        ASSERT_FALSE(r.signalled()) << at << ": " << r.how() << "\n" << r.err;
        if (!whole) {
            if (const std::string* reason = reason_of(problems[k])) {
                EXPECT_TRUE(no_solution(r, line_of(0), *reason)) << at;
                seen->insert(at);
                continue;
            }
            if (!r.exited(0)) {
                ADD_FAILURE() << at << ": must be solved, got " << r.how() << ":\n" << r.err;
                continue;
            }
        }
        EXPECT_EQ(r.err, "") << at;
        std::vector<station_rows> got;
        std::string why;
        ASSERT_TRUE(read_report(r.out, &got, &why)) << at << ": " << why;
        ASSERT_EQ(got.size(), whole ? problems.size() : 1u) << at;
        for (size_t i = 0; i < got.size(); i++) {
            const edge_problem& p = whole ? problems[i] : problems[k];
            EXPECT_EQ(check_problem(got[i], p), "") << where << ", " << p.name();
        }
    }
}

// Both modes of each problem.
std::vector<edge_problem> both_modes(const std::vector<edge_problem>& base) {
    std::vector<edge_problem> problems;
    for (const char* mode : {"FR", "EQ"})
        for (edge_problem p : base) {
            p.mode = mode;
            problems.push_back(p);
        }
    return problems;
}

// Every expected refusal was met by a sweep: a name in the list that no sweep
// makes is a mistake of the list.
void expect_all_met(const refusal_map& expected, const std::set<std::string>& seen) {
    for (const auto& e : expected)
        EXPECT_EQ(seen.count(e.first), 1u)
            << "no sweep made the problem expected refused: " << e.first;
}

TEST(CalculatorEdges, EveryShippedFuelAtTheEdges) {
    // The grid's corners and beyond: throat-sized and very large exits, the
    // lowest pressure with large exits (cold exits, condensed species).
    const std::vector<edge_problem> problems = both_modes({
        {"", "300", "1"},
        {"", "300", "1.0001"},
        {"", "300", "500"},
        {"", "30", "100"},
        {"", "30", "500"},
        {"", "800", "500"},
    });
    const char* const ratios[] = {"0.5", "1", "7", "100"};

    const auto fuels = shipped_fuels();
    ASSERT_GE(fuels.size(), 6u);
    const refusal_map expected = expected_edge_refusals();
    std::set<std::string> seen;
    for (const auto& fuel : fuels) {
        for (const char* of : ratios) {
            char mixture[128];
            snprintf(mixture, sizeof mixture, "+1 %g g\n+%d 10 g\n", atof(of) * 10, fuel.first);
            sweep(mixture, problems, fuel.second + ", O/F " + of, expected, &seen);
        }
    }
    expect_all_met(expected, seen);
}

TEST(CalculatorEdges, FarBeyondTheGrid) {
    // Absurd but valid decks: sound values or the expected refusal, quickly.
    const refusal_map expected = expected_far_refusals();
    std::set<std::string> seen;
    sweep("+1 70 g\n+2 10 g\n",
          both_modes({{"", "1e-300", "5"},
                      {"", "1e-6", "5"},
                      {"", "1e6", "5"},
                      {"", "1e300", "5"},
                      {"", "300", "1.0000000001"},
                      {"", "300", "1e6"},
                      {"", "300", "1e300"}}),
          "HTPB, O/F 7", expected, &seen);
    const std::vector<edge_problem> one = both_modes({{"", "300", "5"}});
    sweep("+1 1e-300 g\n+2 10 g\n", one, "HTPB with 1e-300 g of oxidiser", expected, &seen);
    sweep("+1 70 g\n+2 1e-300 g\n", one, "oxidiser with 1e-300 g of HTPB", expected, &seen);
    sweep("+1 1e300 g\n+2 1e300 g\n", one, "1e300 g of each", expected, &seen);
    expect_all_met(expected, seen);
}

// ---------------------------------------------------------------------------
// The tool with the real calculator at the smallest and largest area ratios.

// One binary64 of a table file.
double field(const std::string& table, size_t record, size_t k) {
    double v;
    memcpy(&v, table.data() + record * 56 + k * 8, 8);
    return v;
}

TEST(ToolEdges, EveryShippedFuelAtTheSmallestAndLargestAreaRatios) {
    const auto fuels = shipped_fuels();
    ASSERT_GE(fuels.size(), 6u);
    // The tool's grid starts at O/F 1 and 30 psi, its first point: a fuel
    // whose frozen expansion from there to a large area ratio were refused
    // above would have its table refused for that point; every table is
    // made, up to area ratio 1,000.
    const refusal_map expected = expected_edge_refusals();

    temp_dir dir;
    write_file(dir / "fuel.csv", read_file(FUEL_CSV));
    write_file(dir / "runcp", read_file(RUNCP_EXE), 0755);
    mkdir((dir / "cpropep").c_str(), 0755);
    ASSERT_EQ(symlink(CPROPEP_EXE, (dir / "cpropep/cpropep").c_str()), 0);
    const double ft_per_m = 3.2808398950131235;
    for (const auto& f : fuels) {
        const std::string& fuel = f.second;
        for (const char* nzr : {"1", "1.0001", "500", "1000"}) {
            const std::string at = fuel + " at area ratio " + nzr;
            const auto refusal =
                expected.find(fuel + ", O/F 1, FR 30 psi, area ratio " + std::string(nzr));
            unlink((dir / "t.tab").c_str());
            run_result r = pt_robust::run_in(dir.path, PERF_TABLE_EXE,
                                             {"perf_table", "t.tab", nzr, fuel}, 120);
            const std::string t = read_file(dir / "t.tab");
            if (refusal != expected.end()) {
                // The calculator's one line for that point, then the tool's,
                // status 1 and nothing written.
                EXPECT_TRUE(r.exited(1)) << at << ": " << r.how() << "\n" << r.err;
                const size_t nl = r.err.find('\n');
                const std::string point =
                    " at 30 psi, area ratio " + std::string(nzr) + ": " + refusal->second;
                const std::string head = "cpropep: no solution for 10 g of NITROUS OXIDE with ";
                const std::string tool = "perf_table: cannot parse return from: ";
                EXPECT_TRUE(r.err.compare(0, head.size(), head) == 0 && nl != std::string::npos
                            && nl > head.size() + point.size()
                            && r.err.compare(nl - point.size(), point.size(), point) == 0
                            && r.err.compare(nl + 1, tool.size(), tool) == 0
                            && r.err.find('\n', nl + 1) == r.err.size() - 1)
                    << at << ":\n"
                    << r.err;
                EXPECT_EQ(t, "") << at;
                continue;
            }
            ASSERT_TRUE(r.exited(0)) << at << ": " << r.how() << "\n" << r.err;
            EXPECT_EQ(r.err, "") << at;
            ASSERT_EQ(t.size(), 23800u) << at;
            int bad = 0;
            for (size_t i = 0; i < 425 && bad < 5; i++) {
                const double cp = field(t, i, 1), isp = field(t, i, 3),
                             cs = field(t, i, 4) / ft_per_m, cf = field(t, i, 5),
                             ep = field(t, i, 6);
                const double pc_atm = cp * 0.06894757293168361 / 1.01325;
                if (field(t, i, 2) != atof(nzr) || !(isp > 30 && isp < 450)
                    || !(cs > 500 && cs < 2500) || !(cf > 0 && cf < 2.6)
                    || !(ep > 0 && ep < pc_atm)) {
                    ADD_FAILURE() << at << ", O/F " << field(t, i, 0) << ", " << cp << " psi: Isp "
                                  << isp << ", C* " << cs << " m/s, Cf " << cf << ", exit " << ep
                                  << " atm";
                    bad++;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The grid mode in a limited address space (ulimit -v): a bounded number of
// threads with small stacks does the whole grid in little room; with less
// room than it needs at all it ends with its own message and status 4,
// never by a signal.

#if defined(__SANITIZE_ADDRESS__)
#define PT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PT_ASAN 1
#endif
#endif

TEST(CalculatorLimits, GridModeInALimitedAddressSpace) {
#ifdef PT_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit tried here";
#else
    const std::vector<std::string> argv = {
        "cpropep",
        "--grid",
        " 10 15 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90 95 100 105 110 120 150 200 1000",
        " 30 50 75 100 125 150 175 200 250 300 350 400 450 500 600 700 800",
        "5.000000",
        "htpb",
        "2",
        "1"};
    temp_dir dir;
    const run_result full = pt_robust::run_in(dir.path, CPROPEP_EXE, argv, 120);
    ASSERT_TRUE(full.exited(0)) << full.how() << ": " << full.err;
    for (long kib : {200000L, 100000L, 40000L}) {
        pt_test::run_options opt;
        opt.seconds = 120;
        opt.address_space = kib * 1024;
        const run_result r = pt_test::run_in(dir.path, CPROPEP_EXE, argv, opt);
        EXPECT_TRUE(r.exited(0)) << kib << " KiB: " << r.how() << ": " << r.err;
        EXPECT_TRUE(r.out == full.out) << kib << " KiB";
    }
    for (long kib : {10000L, 5000L}) {
        pt_test::run_options opt;
        opt.seconds = 120;
        opt.address_space = kib * 1024;
        const run_result r = pt_test::run_in(dir.path, CPROPEP_EXE, argv, opt);
        if (r.exited(0)) {
            EXPECT_TRUE(r.out == full.out) << kib << " KiB";
            continue;
        }
        EXPECT_TRUE(r.exited(4)) << kib << " KiB: " << r.how() << ": " << r.err;
        EXPECT_EQ(r.err, "cpropep: out of memory: free some memory or raise the process's limit\n");
        EXPECT_EQ(r.out, "");
    }
#endif
}

}  // namespace
