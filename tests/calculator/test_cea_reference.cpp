// Every grid point of every shipped fuel against NASA CEA's numbers
// (tests/calculator/data/cea_<fuel>.csv, made by
// calculator/tools/make_cea_reference.py): relative deviation at most 1e-4
// for Isp, C* and Cf and 5e-4 for the exit pressure, frozen at the chamber
// and in shifting equilibrium, area ratios 5 and 40.
//
// Where CEA's frozen expansion stops (it reaches the throat but not the
// exit: the flow falls more than 50 K below the temperature interval of the
// chamber's C(gr)), its C* is still checked, and our exit values are checked
// for soundness: frozen Isp below shifting Isp at the same point (frozen
// flow recovers no recombination energy) and smooth in chamber pressure
// like the points CEA does give.
//
// CEA_REFERENCE_DIR in the environment points the test at other files of
// the same form (the live comparison writes a fresh sample there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "performance.h"
#include "physics_fixtures.h"

namespace {

struct Row {
    int fuel;
    ExpansionMode mode;
    double eps, of, pc;
    bool has_cstar, has_exit;
    double isp, cstar, cf, pe;  // CEA's
};

std::vector<Row> read_rows(const std::string& path) {
    std::vector<Row> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.compare(0, 4, "fuel") == 0)
            continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ','))
            f.push_back(cell);
        f.resize(12);
        Row r;
        r.fuel = std::atoi(f[0].c_str());
        r.mode = f[1] == "frozen" ? ExpansionMode::frozen : ExpansionMode::shifting;
        r.eps = std::atof(f[2].c_str());
        r.of = std::atof(f[3].c_str());
        r.pc = std::atof(f[4].c_str());
        r.has_cstar = !f[6].empty();
        r.has_exit = !f[5].empty() && !f[8].empty();
        r.isp = std::atof(f[5].c_str());
        r.cstar = std::atof(f[6].c_str());
        r.cf = std::atof(f[7].c_str());
        r.pe = std::atof(f[8].c_str());
        rows.push_back(r);
    }
    return rows;
}

std::string reference_dir() {
    const char* env = std::getenv("CEA_REFERENCE_DIR");
    return env && *env ? env : CEA_REFERENCE_DIR;
}

using Key = std::tuple<int, int, double, double, double>;  // fuel, mode, eps, of, pc
Key key_of(int fuel, ExpansionMode m, double eps, double of, double pc) {
    return Key(fuel, m == ExpansionMode::frozen ? 0 : 1, eps, of, pc);
}

}  // namespace

// The fuels of the reference: the rows of the shipped list with a file of
// CEA's results (rows 2 to 8, the first fuels, at least).
std::vector<int> shipped_fuels() {
    std::vector<int> fuels;
    for (const physics_test::PropellantRow& r : physics_test::shipped_propellants())
        if (r.number != physics_test::kNitrous
            && std::ifstream(reference_dir() + "/cea_" + std::to_string(r.number) + ".csv"))
            fuels.push_back(r.number);
    return fuels;
}

TEST(CeaReferenceFiles, TheFirstFuelsHaveTheirs) {
    const std::vector<int> fuels = shipped_fuels();
    for (int n = 2; n <= 8; ++n)
        EXPECT_NE(std::find(fuels.begin(), fuels.end(), n), fuels.end()) << n;
}

// One test per fuel, so that they run side by side.
class CeaReference : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Fuels, CeaReference, ::testing::ValuesIn(shipped_fuels()));

TEST_P(CeaReference, EveryGridPointWithinTheLimits) {
    const ThermoData& d = physics_test::shipped_data();
    const bool committed = std::getenv("CEA_REFERENCE_DIR") == nullptr;
    const char* names[4] = {"Isp", "C*", "Cf", "exit pressure"};
    const double limits[4] = {1e-4, 1e-4, 1e-4, 5e-4};
    double worst[4] = {0, 0, 0, 0};
    std::string worst_at[4];
    std::map<Key, Performance> ours;
    std::vector<Row> no_exit;
    int compared = 0, failures = 0;
    std::ostringstream report;
    {
        const physics_test::PropellantRow& fuel = physics_test::propellant(GetParam());
        const std::string path = reference_dir() + "/cea_" + std::to_string(fuel.number) + ".csv";
        const std::vector<Row> rows = read_rows(path);
        ASSERT_FALSE(rows.empty()) << path;
        if (committed) {
            EXPECT_EQ(rows.size(), 1700u) << path;
        }
        for (const Row& r : rows) {
            const Problem p = physics_test::grid_problem(r.fuel, r.of, r.pc, r.eps, r.mode);
            Performance out;
            std::string error;
            std::ostringstream where;
            where << fuel.name << (r.mode == ExpansionMode::frozen ? " frozen" : " shifting")
                  << " eps " << r.eps << " O/F " << r.of << " " << r.pc << " psi";
            // Ours must solve every point, CEA's or not.
            if (!rocket_performance(d, p, out, error)) {
                ADD_FAILURE() << where.str() << ": " << error;
                continue;
            }
            ours[key_of(r.fuel, r.mode, r.eps, r.of, r.pc)] = out;
            const double mine[4] = {out.isp_s, out.cstar_m_s, out.cf,
                                    out.exit.pressure_bar / 1.01325};
            const double cea[4] = {r.isp, r.cstar, r.cf, r.pe};
            for (int k = 0; k < 4; ++k) {
                if (!(k == 1 ? r.has_cstar : r.has_exit))
                    continue;
                const double dev = std::fabs(mine[k] / cea[k] - 1.0);
                if (dev > worst[k]) {
                    worst[k] = dev;
                    worst_at[k] = where.str();
                }
                if (!(dev <= limits[k]) && ++failures <= 20)
                    report << "\n  " << where.str() << ": " << names[k] << " " << mine[k]
                           << " vs CEA " << cea[k] << " (" << dev << ")";
            }
            compared += r.has_exit;
            if (!r.has_exit)
                no_exit.push_back(r);
        }
    }
    EXPECT_EQ(failures, 0) << failures << " values beyond the limits:" << report.str();
    for (int k = 0; k < 4; ++k)
        std::cout << "worst " << names[k] << " deviation " << worst[k] << " at " << worst_at[k]
                  << "\n";
    std::cout << compared << " points compared, " << no_exit.size()
              << " without CEA exit values checked for soundness\n";

    // Soundness where CEA gives no exit values.
    const double pressures[] = {30,  50,  75,  100, 125, 150, 175, 200, 250,
                                300, 350, 400, 450, 500, 600, 700, 800};
    for (const Row& r : no_exit) {
        if (r.mode != ExpansionMode::frozen) {
            ADD_FAILURE() << "CEA's shifting equilibrium has a point without exit values";
            continue;
        }
        const auto frozen = ours.find(key_of(r.fuel, r.mode, r.eps, r.of, r.pc));
        const auto shifting = ours.find(key_of(r.fuel, ExpansionMode::shifting, r.eps, r.of, r.pc));
        if (frozen == ours.end())
            continue;
        const Performance& f = frozen->second;
        if (shifting != ours.end()) {
            EXPECT_LT(f.isp_s, shifting->second.isp_s) << r.fuel << " O/F " << r.of << " " << r.pc;
            EXPECT_GT(f.isp_s, 0.85 * shifting->second.isp_s) << r.fuel << " O/F " << r.of;
        }
        // Smooth in ln(pc): within 2e-3 of the line through its neighbours
        // (CEA's own frozen points meet 6e-4 on this grid).
        int k = 0;
        while (pressures[k] != r.pc)
            ++k;
        if (k == 0 || k == 16)
            continue;
        const auto lo = ours.find(key_of(r.fuel, r.mode, r.eps, r.of, pressures[k - 1]));
        const auto hi = ours.find(key_of(r.fuel, r.mode, r.eps, r.of, pressures[k + 1]));
        if (lo == ours.end() || hi == ours.end())
            continue;
        const double w =
            std::log(r.pc / pressures[k - 1]) / std::log(pressures[k + 1] / pressures[k - 1]);
        auto check = [&](double a, double b, double c, const char* what) {
            const double line = a + w * (c - a);
            EXPECT_NEAR(b, line, 2e-3 * std::fabs(b))
                << what << " of fuel " << r.fuel << " eps " << r.eps << " O/F " << r.of << " at "
                << r.pc << " psi";
        };
        check(lo->second.isp_s, f.isp_s, hi->second.isp_s, "Isp");
        check(lo->second.cf, f.cf, hi->second.cf, "Cf");
        check(lo->second.exit.pressure_bar / lo->second.chamber.pressure_bar,
              f.exit.pressure_bar / f.chamber.pressure_bar,
              hi->second.exit.pressure_bar / hi->second.chamber.pressure_bar, "pe/pc");
    }
}
