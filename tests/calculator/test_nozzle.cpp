// The nozzle against the closed-form isentropic relations of an ideal gas
// of constant gamma, and the whole performance calculation's contract.
#include <gtest/gtest.h>

#include <cmath>

#include "nozzle.h"
#include "performance.h"
#include "physics_fixtures.h"
#include "thermo.h"

namespace {

constexpr double kT0 = 3000.0;  // chamber temperature, K
constexpr double kM = 20.0;     // g/mol
constexpr double kCpR = 3.5;    // cp/R: gamma = 1.4

// One gas "X" of constant cp: cp/R = 3.5, h/RT = 3.5, s/R = 3.5 ln T + 10.
ThermoData ideal_gas_data() {
    static const double atoms[] = {1.0};
    static const ThermoInterval c = [] {
        ThermoInterval i{};
        i.t_low = 10.0;
        i.t_high = 20000.0;
        i.a[2] = kCpR;
        i.b2 = 10.0;
        return i;
    }();
    ThermoData d;
    d.element_symbols = {"X"};
    d.atomic_weights = {kM};
    Species x;
    x.name = "X";
    x.condensed = false;
    x.molar_mass = kM;
    x.atoms = DataSpan<double>(atoms, 1);
    x.intervals = DataSpan<ThermoInterval>(&c, 1);
    d.species = {x};
    return d;
}

Problem ideal_gas_problem(double eps, ExpansionMode mode) {
    Problem p;
    // h = cp T: the heat of formation that makes the chamber kT0.
    p.reactants.push_back({"X", {{"X", 1.0}}, kCpR * kGasConstant * kT0 / 1000.0, 1.0});
    p.chamber_pressure_bar = 10.0;
    p.area_ratio = eps;
    p.mode = mode;
    return p;
}

// Supersonic Mach number of area ratio eps, by bisection.
double mach_of_area(double eps, double g) {
    double lo = 1.0, hi = 50.0;
    for (int k = 0; k < 200; ++k) {
        const double m = 0.5 * (lo + hi);
        const double a =
            std::pow((2.0 + (g - 1.0) * m * m) / (g + 1.0), (g + 1.0) / (2.0 * (g - 1.0))) / m;
        (a < eps ? lo : hi) = m;
    }
    return 0.5 * (lo + hi);
}

}  // namespace

TEST(Nozzle, IdealGasOfConstantGammaAsClosedForm) {
    const ThermoData d = ideal_gas_data();
    const double g = kCpR / (kCpR - 1.0);
    const double r = kGasConstant / (kM / 1000.0);  // J/(kg K)
    const double p0 = 10.0;
    const double t_star = kT0 * 2.0 / (g + 1.0);
    const double p_star = p0 * std::pow(2.0 / (g + 1.0), g / (g - 1.0));
    const double cstar =
        std::sqrt(r * kT0 / g) * std::pow((g + 1.0) / 2.0, (g + 1.0) / (2.0 * (g - 1.0)));
    for (ExpansionMode mode : {ExpansionMode::frozen, ExpansionMode::shifting}) {
        for (double eps : {1.0, 1.5, 5.0, 40.0, 400.0}) {
            Performance out;
            std::string error;
            ASSERT_TRUE(rocket_performance(d, ideal_gas_problem(eps, mode), out, error)) << error;
            const double m = eps > 1.0 ? mach_of_area(eps, g) : 1.0;
            const double t_e = kT0 / (1.0 + 0.5 * (g - 1.0) * m * m);
            const double p_e = p0 * std::pow(t_e / kT0, g / (g - 1.0));
            const double u_e = m * std::sqrt(g * r * t_e);
            const double tol = 1e-9;
            EXPECT_NEAR(out.chamber.temperature_k, kT0, tol * kT0);
            EXPECT_NEAR(out.throat.temperature_k, t_star, tol * t_star);
            EXPECT_NEAR(out.throat.pressure_bar, p_star, tol * p_star);
            EXPECT_NEAR(out.throat.velocity_m_s, out.throat.sound_speed_m_s, tol * 1000.0);
            EXPECT_NEAR(out.cstar_m_s, cstar, tol * cstar);
            EXPECT_NEAR(out.exit.pressure_bar, p_e, tol * p_e) << eps;
            EXPECT_NEAR(out.exit.temperature_k, t_e, tol * t_e) << eps;
            EXPECT_NEAR(out.isp_s, u_e / 9.80665, tol * u_e) << eps;
            EXPECT_NEAR(out.cf, u_e / cstar, tol) << eps;
            EXPECT_NEAR(out.exit.gamma_s, g, 1e-12);
            EXPECT_NEAR(out.chamber.molar_mass, kM, 1e-12);
            EXPECT_EQ(out.exit.area_ratio, eps);
            ASSERT_EQ(out.exit.composition.size(), 1u);
            EXPECT_EQ(out.exit.composition[0].name, "X");
        }
    }
}

TEST(Nozzle, FrozenTemperatureSolvesTheEntropy) {
    // The summed polynomials of a frozen mixture against the species sum,
    // across the intervals of C(gr) (600 and 2000 K) and the gases (1000 K),
    // and below the data: the gases' continuations from 200 K, C(gr)'s from
    // 150 K, the end of the 50 K below its data where it is a candidate.
    const ThermoData& d = physics_test::shipped_data();
    const Problem p = physics_test::grid_problem(2, 1.0, 300.0, 40.0, ExpansionMode::frozen);
    Equilibrium eq;
    std::string error;
    ASSERT_TRUE(eq.set_mixture(d, physics_test::element_moles(d, p), error));
    ASSERT_TRUE(eq.solve(Equilibrium::Fixed::hp, physics_test::enthalpy(d, p), 20.0, error));
    FrozenMixture frozen;
    frozen.set(eq);
    for (double t :
         {60.0, 149.0, 151.0, 199.0, 201.0, 300.0, 599.0, 601.0, 999.0, 1001.0, 1999.0, 2001.0}) {
        const MixtureState a = frozen.state(t, 3.0), b = eq.frozen_state(t, 3.0);
        EXPECT_NEAR(a.h, b.h, 1e-11 * std::fabs(b.h) + 1e-6) << t;
        EXPECT_NEAR(a.s, b.s, 1e-12 * b.s) << t;
        EXPECT_NEAR(a.cp, b.cp, 1e-12 * b.cp) << t;
        // The search's own evaluation: the same bits as the state's.
        double s = 0.0, cp = 0.0;
        frozen.entropy_cp(t, std::log(3.0), s, cp);
        EXPECT_EQ(s, a.s) << t;
        EXPECT_EQ(cp, a.cp) << t;
        double found = 0.0;
        ASSERT_TRUE(frozen_isentropic_temperature(frozen, b.s, 3.0, 1500.0, found, error));
        EXPECT_NEAR(found, t, 1e-9 * t);
    }
}

TEST(Performance, RefusesBadProblems) {
    const ThermoData& d = physics_test::shipped_data();
    const Problem good = physics_test::grid_problem(2, 7.0, 300.0, 5.0, ExpansionMode::frozen);
    struct Case {
        const char* what;
        Problem p;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"no reactants", good, "no reactants"});
    cases.back().p.reactants.clear();
    cases.push_back({"zero mass", good, "must be greater than zero"});
    cases.back().p.reactants[1].mass_g = 0.0;
    cases.push_back({"pressure", good, "chamber pressure"});
    cases.back().p.chamber_pressure_bar = 0.0;
    cases.push_back({"area ratio", good, "area ratio"});
    cases.back().p.area_ratio = 0.99;
    cases.push_back({"element", good, "unknown element AL"});
    cases.back().p.reactants[1].formula.push_back({"AL", 1.0});
    // Frozen flow expanded far enough to fall below 10 K: no numbers for
    // a state that cold (to area ratio 1e5 it reaches 41 K, solved below).
    cases.push_back({"too cold", good, "below 10 K"});
    cases.back().p.area_ratio = 1e7;
    for (const Case& c : cases) {
        Performance out;
        std::string error;
        EXPECT_FALSE(rocket_performance(d, c.p, out, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    std::string error;
    EXPECT_EQ(formula_molar_mass(d, {{"ZZ", 1.0}}, error), 0.0);
    EXPECT_NE(error.find("ZZ"), std::string::npos);
    EXPECT_NEAR(formula_molar_mass(d, {{"N", 2.0}, {"O", 1.0}}, error), 44.0128, 1e-12);
    // A count so large that the molar mass overflows would make the reactant
    // count as no moles at all: refused instead.
    error.clear();
    EXPECT_EQ(formula_molar_mass(d, {{"C", 1e308}, {"H", 1.0}}, error), 0.0);
    EXPECT_NE(error.find("out of range"), std::string::npos);
}

TEST(Performance, StationsAndCompositions) {
    const ThermoData& d = physics_test::shipped_data();
    Performance out;
    std::string error;
    ASSERT_TRUE(rocket_performance(
        d, physics_test::grid_problem(2, 1.0, 300.0, 5.0, ExpansionMode::shifting), out, error));
    EXPECT_EQ(out.chamber.area_ratio, 0.0);
    EXPECT_EQ(out.chamber.velocity_m_s, 0.0);
    EXPECT_EQ(out.throat.area_ratio, 1.0);
    EXPECT_GT(out.chamber.pressure_bar, out.throat.pressure_bar);
    EXPECT_GT(out.throat.pressure_bar, out.exit.pressure_bar);
    for (const Station* s : {&out.chamber, &out.throat, &out.exit}) {
        double sum = 0.0, last = 1.0;
        for (const SpeciesAmount& a : s->composition) {
            EXPECT_GE(a.mole_fraction, 5e-6);
            EXPECT_LE(a.mole_fraction, last);
            last = a.mole_fraction;
            sum += a.mole_fraction;
        }
        EXPECT_NEAR(sum, 1.0, 1e-3);
    }
    // CEA's shifting exit column holds 0.36980 C(gr), its chamber 0.33185.
    auto carbon = [](const Station& s) {
        for (const SpeciesAmount& a : s.composition)
            if (a.name == "C(gr)")
                return a.mole_fraction;
        return 0.0;
    };
    EXPECT_NEAR(carbon(out.chamber), 0.33185, 1e-5);
    EXPECT_NEAR(carbon(out.exit), 0.36980, 1e-5);
    EXPECT_NEAR(out.exit.temperature_k, 958.98286275, 0.05);
}

TEST(Performance, FarFromTheGridAsCEA) {
    // CEA's Isp and C* for HTPB with nitrous oxide outside the table's grid:
    // very fuel-rich (solid carbon), very low and very high pressure, a very
    // large area ratio.
    const ThermoData& d = physics_test::shipped_data();
    const struct {
        double of, psi, eps;
        ExpansionMode mode;
        double isp, cstar;
    } cases[] = {
        {0.3, 300, 5, ExpansionMode::frozen, 151.883807, 1002.16176},
        {0.3, 300, 5, ExpansionMode::shifting, 152.866627, 1008.75061},
        {0.5, 300, 40, ExpansionMode::shifting, 203.407173, 1074.43473},
        {7, 0.145, 5, ExpansionMode::frozen, 211.033138, 1394.71518},
        {7, 29000, 5, ExpansionMode::shifting, 251.481273, 1660.01445},
        {7, 300, 1000, ExpansionMode::frozen, 303.472212, 1558.42135},
        {1, 300, 1000, ExpansionMode::shifting, 259.698522, 1189.26445},
    };
    for (const auto& c : cases) {
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, physics_test::grid_problem(2, c.of, c.psi, c.eps, c.mode),
                                       out, error))
            << error;
        EXPECT_NEAR(out.isp_s, c.isp, 2e-5 * c.isp) << c.of << " " << c.psi << " " << c.eps;
        EXPECT_NEAR(out.cstar_m_s, c.cstar, 2e-5 * c.cstar) << c.of << " " << c.psi;
    }
}

TEST(Performance, FuelAloneAndExitNextToTheThroat) {
    // No oxidiser at all: the fuel decomposes, mostly into solid carbon and
    // hydrogen. An area ratio just above 1 lies between the throat and a
    // slightly larger one, in both modes.
    const ThermoData& d = physics_test::shipped_data();
    for (int fuel : {2, 4}) {
        Problem p = physics_test::grid_problem(fuel, 1.0, 300.0, 5.0, ExpansionMode::frozen);
        p.reactants.erase(p.reactants.begin());
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, out, error)) << fuel << ": " << error;
        EXPECT_EQ(out.chamber.composition[0].name, "C(gr)");
        EXPECT_LT(out.chamber.temperature_k, 1200.0);
        EXPECT_GT(out.isp_s, 50.0);
    }
    for (ExpansionMode mode : {ExpansionMode::frozen, ExpansionMode::shifting}) {
        double last = 0.0;
        for (double eps : {1.0, 1.0001, 1.01}) {
            Performance out;
            std::string error;
            ASSERT_TRUE(rocket_performance(d, physics_test::grid_problem(2, 7.0, 300.0, eps, mode),
                                           out, error))
                << error;
            EXPECT_GT(out.isp_s, last) << eps;
            last = out.isp_s;
        }
    }
}

TEST(Performance, IceInTheExitAsCEA) {
    // Methanol with nitrous oxide, O/F 50, 14.7 psi, shifting: the exit
    // cools to about 200 K, where ice forms and warms it by its heat of
    // freezing. NASA CEA's exit values; at area ratio 600 the ice is below
    // its data (200 K), which holds 50 K further down.
    const ThermoData& d = physics_test::shipped_data();
    Problem p;
    p.reactants.push_back({"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 81.6, 500.0});
    p.reactants.push_back({"METHANOL", {{"C", 1}, {"H", 4}, {"O", 1}}, -238.91, 10.0});
    p.chamber_pressure_bar = 14.7 * physics_test::kBarPerPsi;
    p.mode = ExpansionMode::shifting;
    const struct {
        double eps, isp, pe_atm, te;
    } cea[] = {
        {250, 219.0303645740062, 9.184711944403557e-05, 204.31658379980007},
        {300, 219.58362583766828, 7.502758960742278e-05, 201.84786840214542},
        {600, 221.60626485525032, 3.446913915318716e-05, 190.64771956068046},
    };
    for (const auto& c : cea) {
        p.area_ratio = c.eps;
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, out, error)) << error;
        EXPECT_NEAR(out.isp_s, c.isp, 5e-5 * c.isp) << c.eps;
        EXPECT_NEAR(out.exit.pressure_bar / 1.01325, c.pe_atm, 2e-4 * c.pe_atm) << c.eps;
        EXPECT_NEAR(out.exit.temperature_k, c.te, 1e-5 * c.te) << c.eps;
        double ice = 0.0;
        for (const SpeciesAmount& a : out.exit.composition)
            if (a.name == "H2O(cr)")
                ice = a.mole_fraction;
        EXPECT_GT(ice, 1e-3) << c.eps;
    }
}

TEST(Performance, CondensedPhasesAndIonsAsCEA) {
    // NASA CEA (rocketcea, full precision) where condensed phases hand over
    // or the solution is hard to reach: alumina solid and liquid sharing
    // the exit at 2,327 K; magnesia solid and liquid sharing the throat at
    // 3,100 K (where the equilibrium sound speed has T pinned); potassium
    // carbonate's melting point (1,173 K) in the exit, with ions; boron,
    // whose chamber (B(L) at 3,408 K) is not reached from the 3,000 K start,
    // and boron with HTPB;
    // aluminium in oxygen, ionised at 4,900 K.
    struct Case {
        const char* what;
        std::vector<std::string> elements;
        std::vector<Reactant> reactants;
        bool ions;
        double psi, eps;
        double isp, cstar, pe_atm, tc;
        double held_t;  // a station pinned at a transition temperature, or 0
    };
    const Reactant n2o{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 81.6, 0.0};
    const Reactant htpb{"HTPB", {{"C", 7.337}, {"H", 10.982}, {"O", 0.058}}, 5.0208, 0.0};
    auto with = [](Reactant r, double grams) {
        r.mass_g = grams;
        return r;
    };
    const std::vector<Case> cases = {
        {"N2O/Al O/F 6",
         {"N", "O", "AL"},
         {with(n2o, 600.0), {"ALUMINIUM", {{"AL", 1}}, 0.0, 100.0}},
         false,
         500,
         20,
         264.487510774252,
         1484.528787474201,
         0.21638343535582955,
         4019.494500870846,
         2327.0},
        {"N2O/HTPB+Mg O/F 3.5",
         {"C", "H", "O", "N", "MG"},
         {with(n2o, 350.0), with(htpb, 70.0), {"MAGNESIUM", {{"MG", 1}}, 0.0, 30.0}},
         false,
         1000,
         3,
         223.62919747696947,
         1616.3459221647424,
         4.557947552980556,
         3282.4575713076715,
         3100.0},
        {"KNO3/sucrose 65/35",
         {"C", "H", "O", "N", "K", "E"},
         {{"POTASSIUM NITRATE", {{"K", 1}, {"N", 1}, {"O", 3}}, -494.0, 65.0},
          {"SUCROSE", {{"C", 12}, {"H", 22}, {"O", 11}}, -2226.1, 35.0}},
         true,
         500,
         8,
         148.83202240421778,
         919.1482500015736,
         0.7275835608666315,
         1695.0073047200924,
         1173.0},
        {"N2O/B O/F 3",
         {"N", "O", "B"},
         {with(n2o, 300.0), {"BORON", {{"B", 1}}, 0.0, 100.0}},
         false,
         500,
         3,
         185.98646287049206,
         1361.330136707119,
         2.7093512820560175,
         3407.711164400623,
         0.0},
        // BN solid and liquid held at 3,240 K on the way, where no split
        // meets the energy while B(L) is present.
        {"N2O/B+HTPB O/F 3",
         {"C", "H", "O", "N", "B"},
         {with(n2o, 300.0), {"BORON", {{"B", 1}}, 0.0, 50.0}, with(htpb, 50.0)},
         false,
         400,
         3,
         211.8830669452008,
         1548.961259018513,
         1.9158338729738413,
         3077.6401243307123,
         0.0},
        // Water frozen out of a very lean exit: a gas-only expansion would
        // have gone on to 103 K, below the ice's data.
        {"LOX/RP-1 O/F 40",
         {"C", "H", "O"},
         {{"LIQUID OXYGEN", {{"O", 2}}, -12.979, 400.0},
          {"RP-1", {{"C", 1}, {"H", 1.95}}, -24.7177, 10.0}},
         false,
         100,
         100,
         133.17289815073022,
         737.3968695638537,
         0.003194666759577822,
         932.3501497246923,
         0.0},
        {"O2/Al O/F 0.89 ions",
         {"O", "AL", "E"},
         {{"OXYGEN", {{"O", 2}}, 0.0, 47.0899470899},
          {"ALUMINIUM", {{"AL", 1}}, 0.0, 52.9100529101}},
         true,
         500,
         8,
         201.63614097853764,
         1235.3419965509247,
         0.785031509629285,
         4926.012824822595,
         0.0},
    };
    for (const Case& c : cases) {
        const ThermoData& d = physics_test::shipped_data(c.elements);
        Problem p;
        p.reactants = c.reactants;
        p.chamber_pressure_bar = c.psi * physics_test::kBarPerPsi;
        p.area_ratio = c.eps;
        p.mode = ExpansionMode::shifting;
        p.ions = c.ions;
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, out, error)) << c.what << ": " << error;
        EXPECT_NEAR(out.isp_s, c.isp, 5e-5 * c.isp) << c.what;
        EXPECT_NEAR(out.cstar_m_s, c.cstar, 1e-5 * c.cstar) << c.what;
        EXPECT_NEAR(out.exit.pressure_bar / 1.01325, c.pe_atm, 2e-4 * c.pe_atm) << c.what;
        EXPECT_NEAR(out.chamber.temperature_k, c.tc, 1e-5 * c.tc) << c.what;
        if (c.held_t > 0.0) {
            EXPECT_TRUE(out.throat.temperature_k == c.held_t || out.exit.temperature_k == c.held_t)
                << c.what << ": throat " << out.throat.temperature_k << " K, exit "
                << out.exit.temperature_k << " K";
        }
    }
}

TEST(Performance, FrozenWithLiquidAluminaInTheChamber) {
    // N2O/aluminium, 500 psi, area ratio 20: the chamber holds liquid
    // Al2O3, and CEA's frozen expansion reaches the throat (its C* is
    // checked) but not the exit. The frozen exit keeps the liquid: Isp
    // smooth in O/F (within 1e-3 of the line through its neighbours 0.1
    // away) and in pressure, below shifting equilibrium's, rising with area
    // ratio.
    const ThermoData& d = physics_test::shipped_data({"N", "O", "AL"});
    auto problem = [](double of, double psi, double eps, ExpansionMode mode) {
        Problem p;
        p.reactants = {{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 81.6, 100.0 * of},
                       {"ALUMINIUM", {{"AL", 1}}, 0.0, 100.0}};
        p.chamber_pressure_bar = psi * physics_test::kBarPerPsi;
        p.area_ratio = eps;
        p.mode = mode;
        return p;
    };
    const struct {
        double of, cstar;
    } cea[] = {{1.5, 1359.6458045270122},
               {3, 1459.3924620950797},
               {6, 1460.33762915761},
               {12, 1368.5473129203197}};
    for (const auto& c : cea) {
        Performance out;
        std::string error;
        ASSERT_TRUE(
            rocket_performance(d, problem(c.of, 500, 20, ExpansionMode::frozen), out, error))
            << error;
        EXPECT_NEAR(out.cstar_m_s, c.cstar, 1e-5 * c.cstar) << c.of;
        bool liquid = false;
        for (const SpeciesAmount& a : out.exit.composition)
            liquid = liquid || a.name == "AL2O3(L)";
        EXPECT_TRUE(liquid) << c.of;
    }
    auto isp = [&](double of, double psi, double eps, ExpansionMode mode) {
        Performance out;
        std::string error;
        EXPECT_TRUE(rocket_performance(d, problem(of, psi, eps, mode), out, error)) << error;
        return out.isp_s;
    };
    for (double of = 2.0; of <= 8.0; of += 1.0) {
        const double here = isp(of, 500, 20, ExpansionMode::frozen);
        const double line = 0.5
                            * (isp(of - 0.1, 500, 20, ExpansionMode::frozen)
                               + isp(of + 0.1, 500, 20, ExpansionMode::frozen));
        EXPECT_NEAR(here, line, 1e-3 * here) << "O/F " << of;
        EXPECT_LT(here, isp(of, 500, 20, ExpansionMode::shifting)) << "O/F " << of;
        EXPECT_LT(isp(of, 500, 8, ExpansionMode::frozen), here) << "O/F " << of;
        // Pressures 250, 500, 1000 psi: equal steps of ln p.
        const double lo = isp(of, 250, 20, ExpansionMode::frozen);
        const double hi = isp(of, 1000, 20, ExpansionMode::frozen);
        EXPECT_NEAR(here, 0.5 * (lo + hi), 2e-3 * here) << "O/F " << of;
        EXPECT_LT(lo, hi) << "O/F " << of;
    }
}

TEST(Performance, FrozenExpansionFarBelowTheChamberPhases) {
    // PTFE with 70% magnesium at 30 psi: the chamber holds liquid Mg,
    // solid MgF2 and C(gr) at 1,458 K; frozen to area ratios 100 and 300 the
    // flow reaches 470 K and below, where the liquid's data are continued far
    // down and the summed polynomials round to about 1e-13 in s. (CEA has no
    // solution here.)
    const ThermoData& d = physics_test::shipped_data({"C", "F", "MG"});
    Problem p;
    p.reactants = {{"MAGNESIUM", {{"MG", 1}}, 0.0, 70.0},
                   {"PTFE", {{"C", 2}, {"F", 4}}, -820.5, 30.0}};
    p.chamber_pressure_bar = 30.0 * physics_test::kBarPerPsi;
    p.mode = ExpansionMode::frozen;
    double last = 0.0;
    for (double eps : {20.0, 100.0, 300.0}) {
        p.area_ratio = eps;
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, out, error)) << eps << ": " << error;
        EXPECT_GT(out.isp_s, last) << eps;
        EXPECT_LT(out.exit.temperature_k, out.throat.temperature_k) << eps;
        last = out.isp_s;
    }
}

TEST(Performance, ShiftingThroatNextToMagnesiumPhases) {
    // PTFE with 70% magnesium at 3000 psi, shifting: the chamber sits where
    // two phases of MgF2 meet (2,689 K), and the throat's equilibria pass
    // next to a jump of the sound speed, where a solve that stops short of
    // convergence leads the next ones astray. (CEA has no full solution
    // here.)
    const ThermoData& d = physics_test::shipped_data({"C", "F", "MG"});
    Problem p;
    p.reactants = {{"MAGNESIUM", {{"MG", 1}}, 0.0, 70.0},
                   {"PTFE", {{"C", 2}, {"F", 4}}, -820.5, 30.0}};
    p.chamber_pressure_bar = 3000.0 * physics_test::kBarPerPsi;
    p.mode = ExpansionMode::shifting;
    double last = 0.0;
    for (double eps : {1.2, 1.5, 100.0, 300.0}) {
        p.area_ratio = eps;
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, out, error)) << eps << ": " << error;
        EXPECT_GT(out.isp_s, last) << eps;
        EXPECT_LT(out.exit.temperature_k, out.chamber.temperature_k) << eps;
        last = out.isp_s;
    }
}

TEST(Performance, CondensedPhasesLeftOutOrOutsideTheirDataAsCEA) {
    // NASA CEA (rocketcea, full precision), shifting equilibrium, where the
    // condensed phases decide the solution: aluminium with ammonium nitrate
    // at 1 psi (Al2O3(a) with AlN(L) at 2,045 K, where a solve that lets a
    // new phase push the others out on its first step stalls on AlN(cr)
    // alone at 1,673 K); black powder, whose K2S(cr) data end at 1,221 K
    // and whose chamber at 1,682 K holds the liquid alone; silicon with
    // nitrous oxide, expanded to area ratio 1000 (Si2N2O(cr) in the exit)
    // and at 14.7 psi, and with water at 476.7 psi.
    struct Case {
        const char* what;
        std::vector<std::string> elements;
        std::vector<Reactant> reactants;
        double psi, eps;
        double isp, cstar, tc;
    };
    const Reactant n2o{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 81.6, 0.0};
    const Reactant silicon{"SILICON", {{"SI", 1}}, 0.0, 100.0};
    const Reactant kno3{"POTASSIUM NITRATE", {{"K", 1}, {"N", 1}, {"O", 3}}, -494.0, 0.0};
    const Reactant carbon{"CARBON", {{"C", 1}}, 0.0, 0.0};
    const Reactant sulfur{"SULFUR", {{"S", 1}}, 0.0, 0.0};
    auto with = [](Reactant r, double grams) {
        r.mass_g = grams;
        return r;
    };
    const std::vector<Case> cases = {
        {"AN/HTPB/Al 60/20/20",
         {"C", "H", "O", "N", "AL"},
         {{"AMMONIUM NITRATE", {{"N", 2}, {"H", 4}, {"O", 3}}, -365.6, 60.0},
          {"HTPB", {{"C", 7.337}, {"H", 10.982}, {"O", 0.058}}, 5.0208, 20.0},
          {"ALUMINIUM", {{"AL", 1}}, 0.0, 20.0}},
         1,
         40,
         271.083944,
         1444.294879,
         2045.4654806061944},
        {"KNO3/C/S 75/15/10",
         {"C", "O", "N", "K", "S"},
         {with(kno3, 75.0), with(carbon, 15.0), with(sulfur, 10.0)},
         14.7,
         40,
         149.1464174,
         778.0170576,
         1682.452552795859},
        {"KNO3/C/S 69/18/12",
         {"C", "O", "N", "K", "S"},
         {with(kno3, 69.0), with(carbon, 18.0), with(sulfur, 12.0)},
         1000,
         40,
         136.8710735,
         708.7000963,
         1349.1567122062552},
        {"N2O/Si 2:1",
         {"N", "O", "SI"},
         {with(n2o, 200.0), silicon},
         1000,
         1000,
         312.4367786,
         1419.236646,
         3685.548380437583},
        {"N2O/Si 1.578:1",
         {"N", "O", "SI"},
         {with(n2o, 157.8), silicon},
         14.7,
         40,
         230.9762144,
         1235.141342,
         2869.5575732793277},
        // Its exit at 1,640 K: Si2N2O(cr) joins SiO2 and Si3N4, of whose
        // atoms it is made (2 Si2N2O = SiO2 + Si3N4), and takes Si3N4's
        // place.
        {"N2O/Si/H2O 34.0/38.4/27.6",
         {"H", "N", "O", "SI"},
         {{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 70.985, 33.9819},
          with(silicon, 38.3706),
          {"WATER", {{"H", 2}, {"O", 1}}, -285.83, 27.6475}},
         476.6947,
         498.0679,
         293.5859404644857,
         1324.861787924014,
         2873.553079835356},
    };
    for (const Case& c : cases) {
        const ThermoData& d = physics_test::shipped_data(c.elements);
        Problem p;
        p.reactants = c.reactants;
        p.chamber_pressure_bar = c.psi * physics_test::kBarPerPsi;
        p.area_ratio = c.eps;
        p.mode = ExpansionMode::shifting;
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, out, error)) << c.what << ": " << error;
        EXPECT_NEAR(out.isp_s, c.isp, 5e-5 * c.isp) << c.what;
        EXPECT_NEAR(out.cstar_m_s, c.cstar, 1e-5 * c.cstar) << c.what;
        EXPECT_NEAR(out.chamber.temperature_k, c.tc, 1e-5 * c.tc) << c.what;
    }
}

TEST(Performance, ColdShiftingExitsHandOverToTheLowestPhase) {
    // Shifting exits solved from a throat hundreds of kelvin warmer, where
    // T ends below the data of every phase of a substance present, and
    // below the 50 K under them where its lowest phase is used on its
    // polynomials: that phase takes the substance over, on its data
    // continued at constant cp, from whichever phase it was in (liquid
    // LiCl, 883 K and up, to the solid; hematite from its record above the
    // Curie point, 960 K and up, to the one below; tetragonal ZrO2 to the
    // monoclinic phase; WCl6(II) to (I); beta- to alpha-quartz). Before,
    // each was refused (the phase the exit was solved from stayed in, on
    // its polynomials hundreds of kelvin below them) or, LiClO4 at area
    // ratio 510, had none: LiCl(cr)'s polynomials give cp < 0 below 133 K,
    // and s at the exit's pressure is least at 115 K, above the flow's.
    // NASA CEA (rocketcea, full precision) has the chlorine/tungsten exit
    // only: the others it gives no exit, or (air with silicon and PTFE)
    // one that has left the silicon of SiO2(a-qz), below 150 K, in SiF4
    // without the fluorine it takes (docs/cea_differences.md).
    struct Case {
        const char* what;
        std::vector<std::string> elements;
        std::vector<Reactant> reactants;
        double psi, eps;
        const char* exit_phase;
        double continued_below;  // K: the end of the phase's polynomials
        double isp, cstar;       // CEA's, or 0
    };
    const Reactant lithium_perchlorate{
        "LITHIUM PERCHLORATE", {{"LI", 1}, {"CL", 1}, {"O", 4}}, -380.7, 100.0};
    const std::vector<Case> cases = {
        {"LiClO4 at 2017 psi",
         {"CL", "LI", "O"},
         {lithium_perchlorate},
         2017.167,
         240.6255,
         "LiCL(cr)",
         150.0,
         0.0,
         0.0},
        {"LiClO4 at 1013 psi",
         {"CL", "LI", "O"},
         {lithium_perchlorate},
         1012.6656,
         509.5159,
         "LiCL(cr)",
         150.0,
         0.0,
         0.0},
        {"NH4NO3/Fe 90.6/9.4",
         {"H", "N", "O", "FE"},
         {{"AMMONIUM NITRATE (I)", {{"N", 2}, {"H", 4}, {"O", 3}}, -344.420956, 90.6291},
          {"IRON", {{"FE", 1}}, 0.0, 9.3709}},
         51.2958,
         351.3139,
         "Fe2O3(cr)",
         248.15,
         0.0,
         0.0},
        {"N2O/Zr 97.4/2.6",
         {"N", "O", "ZR"},
         {{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 68.216, 97.4453},
          {"ZIRCONIUM", {{"ZR", 1}}, 0.0, 2.5547}},
         7.0266,
         911.7528,
         "ZrO2(III)",
         150.0,
         0.0,
         0.0},
        {"Cl2/W 87.8/12.2",
         {"CL", "W"},
         {{"LIQUID CHLORINE", {{"CL", 2}}, -22.55, 87.8328},
          {"TUNGSTEN", {{"W", 1}}, 0.0, 12.1672}},
         35.0723,
         12.4781,
         "WCL6(I)",
         248.15,
         55.07771607890113,
         326.28123949610824},
        {"air/Si/PTFE 94.0/2.2/3.8",
         {"C", "N", "O", "AR", "F", "SI"},
         {{"AIR",
           {{"N", 1.5617}, {"O", 0.41959}, {"AR", 0.00937}, {"C", 0.00032}},
           -0.12553,
           93.9722},
          {"SILICON", {{"SI", 1}}, 0.0, 2.243},
          {"PTFE", {{"C", 2}, {"F", 4}}, -820.0, 3.7848}},
         1.4131,
         659.3692,
         "SiO2(a-qz)",
         150.0,
         0.0,
         0.0},
    };
    for (const Case& c : cases) {
        const ThermoData& d = physics_test::shipped_data(c.elements);
        Problem p;
        p.reactants = c.reactants;
        p.chamber_pressure_bar = c.psi * physics_test::kBarPerPsi;
        p.area_ratio = c.eps;
        p.mode = ExpansionMode::shifting;
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, out, error)) << c.what << ": " << error;
        // What the result checks ask of an equilibrium station.
        const EquilibriumEvidence& e = out.exit.evidence;
        EXPECT_EQ(e.phase_excess_k, 0.0) << c.what << ": " << e.phase_species;
        EXPECT_LE(e.residual, 1e-6) << c.what << ": " << e.residual_species;
        EXPECT_GE(e.condensed_test, -1e-5) << c.what << ": " << e.condensed_species;
        bool held = false;
        for (const SpeciesAmount& a : out.exit.composition)
            held = held || (a.name == c.exit_phase && a.mole_fraction > 0.0);
        EXPECT_TRUE(held) << c.what;
        EXPECT_LT(out.exit.temperature_k, c.continued_below) << c.what;
        if (c.isp > 0.0) {
            EXPECT_NEAR(out.isp_s, c.isp, 5e-5 * c.isp) << c.what;
            EXPECT_NEAR(out.cstar_m_s, c.cstar, 1e-5 * c.cstar) << c.what;
        }
    }
}

TEST(Performance, ElementsHeldByCondensedPhasesAndPhasesThatOverlapAsCEA) {
    // Shifting equilibrium against NASA CEA (rocketcea, at the exit's
    // pressure ratio) where the Newton system loses a row or a direction:
    // nitric acid with lithium, whose exit is held where LiNO3(cr) (data to
    // 526 K) and LiNO3(L) (from 525 K) meet; nitrous oxide, hydrogen and
    // magnesium, whose Mg(OH)2(cr) joins beside MgO(cr) at a cold exit and
    // whose first step would empty the MgO; IRFNA, calcium, hydrogen and
    // sorbitol with ions, and nitrous oxide, boron, nitrogen and JP-5, whose
    // exits were lost the same way. With no isp given, CEA's exit is not
    // the equilibrium, and ours holds the phase named there: ammonium
    // perchlorate with hydrogen expanded below 298 K, where NH4CL(II) takes
    // the N and Cl (their gases below 1e-16: only pi_N + pi_Cl is fixed;
    // CEA leaves the solid out below its data, and at 299 K puts all the
    // chlorine in it), and nitrous oxide with lithium, whose exit at 534 K
    // holds LiNO3(L) (CEA's own equilibrium at that T and p has our
    // composition and entropy; its exit at 243 K has none).
    struct Case {
        const char* what;
        std::vector<std::string> elements;
        std::vector<Reactant> reactants;
        double psi, eps;
        bool ions;
        double isp, cstar, tc;
        const char* exit_phase;
    };
    const Reactant lithium{"LITHIUM", {{"LI", 1}}, 0.0, 0.0};
    const Reactant hydrogen{"HYDROGEN GAS", {{"H", 2}}, 0.0, 0.0};
    auto with = [](Reactant r, double grams) {
        r.mass_g = grams;
        return r;
    };
    const std::vector<Case> cases = {
        {"HNO3/Li 97.16/2.84",
         {"H", "LI", "N", "O"},
         {{"NITRIC ACID", {{"H", 1}, {"N", 1}, {"O", 3}}, -173.013, 97.1622},
          with(lithium, 2.8378)},
         2617.8074,
         25.3235,
         false,
         133.05044,
         735.21214,
         921.17931,
         "LiNO3(cr)"},
        {"N2O/H2/Mg 55.08/26.76/18.16",
         {"H", "MG", "N", "O"},
         {{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 69.22, 55.0805},
          with(hydrogen, 26.7575),
          {"MAGNESIUM", {{"MG", 1}}, 0.0, 18.1619}},
         1.5143,
         945.5156,
         false,
         400.45829,
         2114.5114,
         1647.4754,
         "Mg(OH)2(cr)"},
        {"IRFNA/Ca/LH2/sorbitol ions",
         {"C", "CA", "F", "H", "N", "O", "E"},
         {{"IRFNA", {{"H", 1.57}, {"N", 1.63}, {"O", 4.7}, {"F", 0.02}}, -270.496, 23.8636},
          {"CALCIUM", {{"CA", 1}}, 0.0, 35.4627},
          {"LIQUID HYDROGEN", {{"H", 2}}, -9.012, 26.3725},
          {"SORBITOL", {{"C", 6}, {"H", 14}, {"O", 6}}, -1353.7, 14.3012}},
         277.1918,
         18.1559,
         true,
         310.46252,
         1822.3882,
         1236.7016,
         nullptr},
        {"N2O/B/LN2/JP-5",
         {"B", "C", "H", "N", "O"},
         {{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 66.399, 33.8143},
          {"BORON", {{"B", 1}}, 0.0, 8.5908},
          {"LIQUID NITROGEN", {{"N", 2}}, -12.107, 21.0348},
          {"JP-5", {{"C", 1}, {"H", 1.92}}, -22.183, 36.5601}},
         1595.091,
         115.3275,
         false,
         242.73363,
         1190.6934,
         1669.2551,
         nullptr},
        {"AP/H2 48.66/51.34",
         {"CL", "H", "N", "O"},
         {{"AMMONIUM PERCHLORATE", {{"N", 1}, {"H", 4}, {"CL", 1}, {"O", 4}}, -253.927835, 48.6585},
          with(hydrogen, 51.3415)},
         32.6808,
         25.7568,
         false,
         0.0,
         1859.2974,
         721.77105,
         "NH4CL(II)"},
        {"N2O/Li 98.39/1.61",
         {"LI", "N", "O"},
         {{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 68.216, 98.3906}, with(lithium, 1.6094)},
         1631.042,
         250.6699,
         false,
         0.0,
         1142.267,
         2056.3991,
         "LiNO3(L)"},
    };
    for (const Case& c : cases) {
        const ThermoData& d = physics_test::shipped_data(c.elements);
        Problem p;
        p.reactants = c.reactants;
        p.chamber_pressure_bar = c.psi * physics_test::kBarPerPsi;
        p.area_ratio = c.eps;
        p.mode = ExpansionMode::shifting;
        p.ions = c.ions;
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, out, error)) << c.what << ": " << error;
        if (c.isp > 0.0) {
            EXPECT_NEAR(out.isp_s, c.isp, 5e-5 * c.isp) << c.what;
        }
        EXPECT_NEAR(out.cstar_m_s, c.cstar, 1e-5 * c.cstar) << c.what;
        EXPECT_NEAR(out.chamber.temperature_k, c.tc, 1e-5 * c.tc) << c.what;
        if (c.exit_phase) {
            bool held = false;
            for (const SpeciesAmount& a : out.exit.composition)
                held = held || (a.name == c.exit_phase && a.mole_fraction > 0.0);
            EXPECT_TRUE(held) << c.what << ": no " << c.exit_phase << " in the exit";
        }
    }
}

TEST(Performance, IonsOfOneSignLeaveTheDerivativesOfANeutralGas) {
    // Lithium perchlorate alone burns to O2 and LiCl(cr) at 545 K, whose
    // composition cannot shift: LiCl's gases are below 1e-12 of the moles
    // and fix only pi_Li + pi_Cl. With ions Li+ stays a trace beside them
    // without a counter-charge; the shifting expansion must give the frozen
    // one's figures (CEA has no result here, with ions or without). Before,
    // Li+ alone made the system of the derivatives regular by rounding:
    // the first throat's gamma was not a number (refused), the others'
    // throats were off their sonic point (Mach 1.0000001).
    struct Case {
        double psi, eps;
    };
    const std::vector<Case> cases = {{5.0844, 269.7267}, {45.6921, 645.5396}, {3.7477, 32.4196}};
    const ThermoData& d = physics_test::shipped_data({"CL", "LI", "O", "E"});
    for (const Case& c : cases) {
        Problem p;
        p.reactants = {{"LITHIUM PERCHLORATE", {{"LI", 1}, {"CL", 1}, {"O", 4}}, -380.7, 100.0}};
        p.chamber_pressure_bar = c.psi * physics_test::kBarPerPsi;
        p.area_ratio = c.eps;
        p.mode = ExpansionMode::frozen;
        Performance frozen, shifting;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, frozen, error)) << c.psi << ": " << error;
        p.mode = ExpansionMode::shifting;
        p.ions = true;
        ASSERT_TRUE(rocket_performance(d, p, shifting, error)) << c.psi << ": " << error;
        EXPECT_NEAR(shifting.isp_s, frozen.isp_s, 1e-8 * frozen.isp_s) << c.psi;
        EXPECT_NEAR(shifting.cstar_m_s, frozen.cstar_m_s, 1e-8 * frozen.cstar_m_s) << c.psi;
        EXPECT_NEAR(shifting.throat.velocity_m_s, shifting.throat.sound_speed_m_s,
                    1e-8 * shifting.throat.sound_speed_m_s)
            << c.psi;
    }
}

TEST(Performance, CondensedPhasesThatSettleWhereOthersLeaveAsCEA) {
    // NASA CEA (rocketcea, full precision, at our exit's pressure ratio),
    // shifting equilibrium, where the condensed phases settled only after
    // others left: chlorine, silicon, heptane and nitromethane (its chamber
    // SiC(b) with SiO2(L) at 2,512 K, once Si2N2O(cr), which takes T above
    // its data's 2,500 K, has left twice), titanium with aluminium (Al(L),
    // AlN(L), C(gr) and TiC(cr) beside Al4C3(cr) above its data), N2O4 with
    // silicon (Si(L) and SiO2(L) at 2,925 K), and iron whose exit holds
    // Fe(a), Fe0.947O(cr) and Fe3O4(cr) together at 878.02 K, where their
    // reaction (Fe0.947O of the atoms of the other two) ties T; and lithium
    // perchlorate, titanium and heptane, whose throat (TiO(L), TiC(cr) and
    // Ti2O3(I') at 2,097 K) is reached only where TiO(L)'s join leaves
    // TiC(cr) and a split of Ti2O3 below zero and the deepest goes alone.
    struct Case {
        const char* what;
        std::vector<std::string> elements;
        std::vector<Reactant> reactants;
        bool ions;
        double psi, eps;
        double isp, cstar, tc;
    };
    const Reactant silicon{"SILICON", {{"SI", 1}}, 0.0, 0.0};
    auto with = [](Reactant r, double grams) {
        r.mass_g = grams;
        return r;
    };
    const std::vector<Case> cases = {
        {"Cl2/Si/C7H16/CH3NO2 9.2/29.0/7.8/53.9 ions",
         {"C", "CL", "H", "N", "O", "SI", "E"},
         {{"LIQUID CHLORINE", {{"CL", 2}}, -22.55, 9.2349},
          with(silicon, 29.0412),
          {"N-HEPTANE", {{"C", 7}, {"H", 16}}, -224.35, 7.8235},
          {"NITROMETHANE", {{"C", 1}, {"H", 3}, {"N", 1}, {"O", 2}}, -113.1, 53.9004}},
         true,
         3500.3244,
         20.0405,
         249.015301086,
         1244.59476608,
         2512.45773843},
        {"AN/Ti/Al/C2H2 28.7/11.1/42.6/17.6 ions",
         {"AL", "C", "H", "N", "O", "TI", "E"},
         {{"AMMONIUM NITRATE (II)", {{"N", 2}, {"H", 4}, {"O", 3}}, -355.083125, 28.7113},
          {"TITANIUM", {{"TI", 1}}, 0.0, 11.0684},
          {"ALUMINIUM", {{"AL", 1}}, 0.0, 42.6032},
          {"LIQUID ACETYLENE", {{"C", 2}, {"H", 2}}, 207.599, 17.6172}},
         true,
         106.8738,
         298.3082,
         264.083390311,
         1183.69336455,
         2533.66580868},
        {"N2O4/Si 44.7/55.3",
         {"N", "O", "SI"},
         {{"N2O4", {{"N", 2}, {"O", 4}}, -17.549, 44.6737}, with(silicon, 55.3263)},
         false,
         1569.8296,
         2.485,
         151.548976097,
         1161.20029547,
         2925.44588577},
        {"AN/Fe/C5H12 65.9/17.2/16.8",
         {"C", "FE", "H", "N", "O"},
         {{"AMMONIUM NITRATE (L)", {{"N", 2}, {"H", 4}, {"O", 3}}, -331.438828, 65.9486},
          {"IRON", {{"FE", 1}}, 0.0, 17.2159},
          {"N-PENTANE", {{"C", 5}, {"H", 12}}, -173.49, 16.8355}},
         false,
         19.1895,
         1.4338,
         114.39871378,
         1046.59986302,
         1116.98996584},
        {"LiClO4/Ti/C7H16 54.6/23.1/22.3 ions",
         {"C", "CL", "H", "LI", "O", "TI", "E"},
         {{"LITHIUM PERCHLORATE", {{"LI", 1}, {"CL", 1}, {"O", 4}}, -380.7, 54.5602},
          {"TITANIUM", {{"TI", 1}}, 0.0, 23.1273},
          {"N-HEPTANE", {{"C", 7}, {"H", 16}}, -224.35, 22.3126}},
         true,
         12.1229,
         10.6355,
         215.96947132,
         1331.7924557,
         2134.461315},
    };
    for (const Case& c : cases) {
        const ThermoData& d = physics_test::shipped_data(c.elements);
        Problem p;
        p.reactants = c.reactants;
        p.chamber_pressure_bar = c.psi * physics_test::kBarPerPsi;
        p.area_ratio = c.eps;
        p.mode = ExpansionMode::shifting;
        p.ions = c.ions;
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, out, error)) << c.what << ": " << error;
        EXPECT_NEAR(out.isp_s, c.isp, 5e-5 * c.isp) << c.what;
        EXPECT_NEAR(out.cstar_m_s, c.cstar, 1e-5 * c.cstar) << c.what;
        EXPECT_NEAR(out.chamber.temperature_k, c.tc, 1e-5 * c.tc) << c.what;
    }
}

TEST(Performance, ColdStationsWhereTheGasesThatMatterReturnLateAsCEA) {
    // NASA CEA (rocketcea, full precision, at our exit's pressure ratio),
    // shifting equilibrium, stations far colder than the starts, whose
    // rounds converge first without the gases or phases that matter there:
    // NF3 with a little methane (chamber 761.34 K, NF3, F2, HF, N2 and CF4,
    // the two fluorides left out at 3,000 K), ClO3F with water (487.18 K,
    // H2O(L); HF's polymers return far above the whole gas at 67 K), and
    // lithium perchlorate with a little isooctane (its exit at 280.71 K).
    struct Case {
        const char* what;
        std::vector<std::string> elements;
        std::vector<Reactant> reactants;
        double psi, eps;
        double isp, cstar, tc;
    };
    const std::vector<Case> cases = {
        {"NF3/CH4 98.5/1.5",
         {"C", "F", "H", "N"},
         {{"LIQUID NITROGEN TRIFLUORIDE", {{"N", 1}, {"F", 3}}, -150.387, 98.5343},
          {"LIQUID METHANE", {{"C", 1}, {"H", 4}}, -89.233, 1.4657}},
         0.8127,
         736.9189,
         138.24751878,
         603.85012153,
         761.33725743},
        {"ClO3F/H2O 55.0/45.0",
         {"CL", "F", "H", "O"},
         {{"PERCHLORYL FLUORIDE (G)", {{"CL", 1}, {"O", 3}, {"F", 1}}, -23.8, 54.9928},
          {"WATER", {{"H", 2}, {"O", 1}}, -285.83, 45.0072}},
         1286.7842,
         603.1668,
         106.12196345,
         469.83200041,
         487.17742598},
        {"LiClO4/C8H18 98.5/1.5",
         {"C", "CL", "H", "LI", "O"},
         {{"LITHIUM PERCHLORATE", {{"LI", 1}, {"CL", 1}, {"O", 4}}, -380.7, 98.5101},
          {"ISOOCTANE", {{"C", 8}, {"H", 18}}, -259.16, 1.4899}},
         1.9228,
         994.5617,
         139.52986742,
         610.28084049,
         931.35204626},
    };
    for (const Case& c : cases) {
        const ThermoData& d = physics_test::shipped_data(c.elements);
        Problem p;
        p.reactants = c.reactants;
        p.chamber_pressure_bar = c.psi * physics_test::kBarPerPsi;
        p.area_ratio = c.eps;
        p.mode = ExpansionMode::shifting;
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, out, error)) << c.what << ": " << error;
        EXPECT_NEAR(out.isp_s, c.isp, 5e-5 * c.isp) << c.what;
        EXPECT_NEAR(out.cstar_m_s, c.cstar, 1e-5 * c.cstar) << c.what;
        EXPECT_NEAR(out.chamber.temperature_k, c.tc, 1e-5 * c.tc) << c.what;
    }
}

TEST(Performance, TwoCondensedPhasesOfTwoElementsBesideLittleGasAsCEA) {
    // Lithium with chlorine, 2,424 psi: Li(L) and LiCL(L) beside a gas of
    // about 1 % tie T to p (NASA CEA's chamber: 2,817.99 K, Li(L) 0.732,
    // LiCL(L) 0.256). The steps in ln n overshoot that tie, the steps
    // against a swinging T shrink, and the round closed in at a few
    // thousandths of a step each. CEA at our exit's pressure ratio; its C*
    // is of a throat that is not the largest mass flux (at our throat's
    // pressure ratio its own area ratio is 0.685 against its throat).
    const ThermoData& d = physics_test::shipped_data({"CL", "LI"});
    Problem p;
    p.reactants = {{"CHLORINE", {{"CL", 2}}, 0.0, 57.1578}, {"LITHIUM", {{"LI", 1}}, 0.0, 42.8422}};
    p.chamber_pressure_bar = 2423.9878 * physics_test::kBarPerPsi;
    p.area_ratio = 62.3234;
    p.mode = ExpansionMode::shifting;
    Performance out;
    std::string error;
    ASSERT_TRUE(rocket_performance(d, p, out, error)) << error;
    EXPECT_NEAR(out.chamber.temperature_k, 2817.9850499, 1e-5 * 2817.9850499);
    EXPECT_NEAR(out.isp_s, 146.04273478, 5e-5 * 146.04273478);
}

TEST(Performance, ThroatWhereBoronItsCarbideAndCarbonTieT) {
    // Oxygen difluoride, boron, benzene and ethane, 498.9 psi, shifting:
    // along the isentrope B(L) and C(gr) meet B4C(L), and the three tie T at
    // 3,028.14 K while the energy sets their shares (each pair alone leaves
    // the third lowering G). The mass flux is largest where the tie begins,
    // at p0/p 1.5595 (CEA's own states there: rho u 2,284.6 against 2,254.4
    // kg/(s m^2) at its throat, p0/p 1.746, Mach 0.977): C* 1.3% below
    // CEA's 1,526.05 m/s. The chamber and the Isp at our exit's pressure
    // ratio are CEA's.
    const ThermoData& d = physics_test::shipped_data({"B", "C", "F", "H", "O"});
    Problem p;
    p.reactants = {{"LIQUID OXYGEN DIFLUORIDE", {{"F", 2}, {"O", 1}}, 6.672, 51.0312},
                   {"BORON", {{"B", 1}}, 0.0, 22.4777},
                   {"BENZENE", {{"C", 6}, {"H", 6}}, 49.08, 23.1329},
                   {"LIQUID ETHANE", {{"C", 2}, {"H", 6}}, -103.819, 3.3582}};
    p.chamber_pressure_bar = 498.9407 * physics_test::kBarPerPsi;
    p.area_ratio = 8.2818;
    p.mode = ExpansionMode::shifting;
    Performance out;
    std::string error;
    ASSERT_TRUE(rocket_performance(d, p, out, error)) << error;
    EXPECT_NEAR(out.chamber.temperature_k, 3140.33803911, 1e-5 * 3140.33803911);
    EXPECT_NEAR(out.isp_s, 246.253196689, 5e-5 * 246.253196689);
    EXPECT_NEAR(out.throat.temperature_k, 3028.139628, 1e-6);
    EXPECT_NEAR(out.chamber.pressure_bar / out.throat.pressure_bar, 1.5595, 1e-3);
    EXPECT_NEAR(out.cstar_m_s, 1506.462649, 1e-5 * 1506.462649);
}

TEST(Performance, NoEquilibriumWhereASubstanceTakesTAboveItsData) {
    // A substance whose highest phase lowers the Gibbs energy at the T of
    // the solution without it, and takes T above its data with it: within
    // the data there is no equilibrium, said as such (not a cycle of
    // rounds). NASA CEA gives these chambers with the phase extrapolated:
    // Si2N2O(cr) at 2,520.49 K, H2O(L) at 643.14 K.
    struct Case {
        const char* what;
        std::vector<std::string> elements;
        std::vector<Reactant> reactants;
        double psi;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"N2O/Si/Jet-A 47.5/41.4/11.1",
         {"C", "H", "N", "O", "SI"},
         {{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 69.22, 47.4969},
          {"SILICON", {{"SI", 1}}, 0.0, 41.3733},
          {"JET-A (G)", {{"C", 12}, {"H", 23}}, -249.657, 11.1298}},
         478.1997,
         "chamber: no equilibrium within the data: with Si2N2O(cr), T goes above its data's 2500 "
         "K"},
        {"O3/H2O 50.9/49.1",
         {"H", "O"},
         {{"LIQUID OZONE", {{"O", 3}}, 122.527, 50.9089},
          {"WATER", {{"H", 2}, {"O", 1}}, -285.83, 49.0911}},
         4488.0716,
         "chamber: no equilibrium within the data: with H2O(L), T goes above its data's 600 K"},
        // CEA: Al4C3(cr) at 2,503.20 K, WC(cr) at 2,508.79 K. Without them
        // each solution lies below their data's end, where they lower G.
        {"H2O2/Al/PMMA 11.7/56.7/31.6",
         {"AL", "C", "H", "O"},
         {{"HYDROGEN PEROXIDE", {{"H", 2}, {"O", 2}}, -187.78, 11.7464},
          {"ALUMINIUM", {{"AL", 1}}, 0.0, 56.6725},
          {"PMMA", {{"C", 5}, {"H", 8}, {"O", 2}}, -430.5, 31.5811}},
         514.2066,
         "chamber: no equilibrium within the data: with AL4C3(cr), T goes above its data's 2500 "
         "K"},
        {"AN/W/C2N2 23.2/22.1/54.7",
         {"C", "H", "N", "O", "W"},
         {{"AMMONIUM NITRATE (L)", {{"N", 2}, {"H", 4}, {"O", 3}}, -331.438828, 23.2292},
          {"TUNGSTEN", {{"W", 1}}, 0.0, 22.0865},
          {"LIQUID CYANOGEN", {{"C", 2}, {"N", 2}}, 283.209, 54.6843}},
         2.5518,
         "chamber: no equilibrium within the data: with WC(cr), T goes above its data's 2500 K"},
    };
    for (const Case& c : cases) {
        const ThermoData& d = physics_test::shipped_data(c.elements);
        Problem p;
        p.reactants = c.reactants;
        p.chamber_pressure_bar = c.psi * physics_test::kBarPerPsi;
        p.area_ratio = 2.0;
        p.mode = ExpansionMode::shifting;
        Performance out;
        std::string error;
        EXPECT_FALSE(rocket_performance(d, p, out, error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
    }
}

TEST(Performance, EquilibriumWithinTheDataWhereAPhaseWentAboveItsDataOnTheWay) {
    // On the way to these equilibria a substance's highest phase takes T
    // above its data (Li3N(cr) beyond 1,300 K, Si2N2O(cr) beyond 2,500 K),
    // and another species lowers G there: it joins, and the solution comes
    // back within the data (or the phase leaves at last). LiNO3(cr)'s data
    // end at 526 K, LiNO3(L)'s start at 525 K: the phases hand over within
    // the overlap. Before, each ended "no equilibrium within the data".
    // NASA CEA (rocketcea, full precision) at the same pressure ratios
    // gives the same states; with N2O/Li 98.4/1.6 its exit (289 K, no
    // condensed species) is not the equilibrium at its s and p (its own
    // fixed-T,p equilibrium at ours holds LiNO3(L) and has our s and
    // less h), and only its chamber and throat are compared.
    struct Case {
        const char* what;
        std::vector<std::string> elements;
        std::vector<Reactant> reactants;
        double psi, eps;
        bool ions;
        const char* phase;  // a condensed species of the result
        double isp, cstar;  // CEA's (isp 0: its exit is not the equilibrium)
    };
    const std::vector<Case> cases = {
        {"N2O/Li/CH4 47.4/31.5/21.2",
         {"C", "H", "LI", "N", "O"},
         {{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 70.985, 47.3899},
          {"LITHIUM", {{"LI", 1}}, 0.0, 31.45},
          {"LIQUID METHANE", {{"C", 1}, {"H", 4}}, -89.233, 21.1601}},
         15.0956,
         72.9607,
         false,
         "Li(L)",
         253.3140902887254,
         1271.6398763271818},
        {"NH4NO3/Si/MMH 33.1/45.6/21.3",
         {"C", "H", "N", "O", "SI"},
         {{"AMMONIUM NITRATE", {{"N", 2}, {"H", 4}, {"O", 3}}, -365.6, 33.086},
          {"SILICON", {{"SI", 1}}, 0.0, 45.6147},
          {"MMH", {{"C", 1}, {"H", 6}, {"N", 2}}, 54.2, 21.2993}},
         483.2594,
         80.6055,
         false,
         "Si2N2O(cr)",
         272.4340406414369,
         1326.5856586504954},
        {"N2O/Li 98.4/1.6",
         {"LI", "N", "O"},
         {{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 68.216, 98.3906},
          {"LITHIUM", {{"LI", 1}}, 0.0, 1.6094}},
         1631.042,
         250.6699,
         false,
         "LiNO3(L)",
         0.0,
         1142.2670030710053},
        {"N2O/Li 97.0/3.0 ions",
         {"LI", "N", "O", "E"},
         {{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 68.216, 96.9843},
          {"LITHIUM", {{"LI", 1}}, 0.0, 3.0157}},
         2243.8053,
         608.7941,
         true,
         "LiNO3(L)",
         243.04190381852578,
         1213.5671260466393},
    };
    for (const Case& c : cases) {
        const ThermoData& d = physics_test::shipped_data(c.elements);
        Problem p;
        p.reactants = c.reactants;
        p.chamber_pressure_bar = c.psi * physics_test::kBarPerPsi;
        p.area_ratio = c.eps;
        p.mode = ExpansionMode::shifting;
        p.ions = c.ions;
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, out, error)) << c.what << ": " << error;
        bool held = false;
        for (const Station* s : {&out.chamber, &out.throat, &out.exit}) {
            // What the result checks ask of an equilibrium station.
            const EquilibriumEvidence& e = s->evidence;
            EXPECT_EQ(e.phase_excess_k, 0.0) << c.what << ": " << e.phase_species;
            EXPECT_GE(e.condensed_test, -1e-5) << c.what << ": " << e.condensed_species;
            for (const SpeciesAmount& a : s->composition)
                held = held || (a.name == c.phase && a.mole_fraction > 0.0);
        }
        EXPECT_TRUE(held) << c.what;
        if (c.isp > 0.0) {
            EXPECT_NEAR(out.isp_s, c.isp, 5e-5 * c.isp) << c.what;
        }
        EXPECT_NEAR(out.cstar_m_s, c.cstar, 1e-5 * c.cstar) << c.what;
    }
}

TEST(Performance, TitaniumWithOxygenWhereTheMetalAndItsOxideTieTToP) {
    // Titanium with oxygen gas at 1,000 psi, shifting, O/F 0.19 to 0.3:
    // in the chamber Ti(L) and TiO(L) beside their gas tie T to p
    // (5,104.379 K at every O/F up to 0.27), on the way there Ti3O5(L) and
    // Ti4O7(L) join Ti(L) and TiO(L), whose atoms they are made of. NASA
    // CEA has no result below O/F 0.5 (there ours agrees: Tc 5,464.063 K,
    // C* 1,014.07 m/s). The chamber held, then rising; C* rising all along.
    const ThermoData& d = physics_test::shipped_data({"O", "TI"});
    double last_cstar = 0.0;
    for (double of : {0.19, 0.2, 0.25, 0.27, 0.28, 0.3, 0.5}) {
        Problem p;
        p.reactants = {{"TITANIUM", {{"TI", 1}}, 0.0, 1.0}, {"OXYGEN", {{"O", 2}}, 0.0, of}};
        p.chamber_pressure_bar = 1000.0 * physics_test::kBarPerPsi;
        p.area_ratio = 10.0;
        p.mode = ExpansionMode::shifting;
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, out, error)) << of << ": " << error;
        if (of <= 0.27)
            EXPECT_NEAR(out.chamber.temperature_k, 5104.378656, 1e-5) << of;
        else
            EXPECT_GT(out.chamber.temperature_k, 5104.38) << of;
        EXPECT_GT(out.cstar_m_s, last_cstar) << of;
        last_cstar = out.cstar_m_s;
    }
    EXPECT_NEAR(last_cstar, 1014.07, 1e-5 * 1014.07);
}

TEST(Performance, ThroatWherePotassiumSulfideMelts) {
    // Black powder 60/24/16 at 3,000 psi, shifting: the throat holds K2S
    // where its solid and liquid meet (1,221 K), at a converged split that
    // leaves the solid a share of about 4e-10 below zero. NASA CEA gives
    // Tc 1,271.0871 K and Isp 125.24427 s; its throat misses the largest
    // mass flux (C* 642.7807 m/s, throat Mach number not given), so ours
    // is at most that.
    const ThermoData& d = physics_test::shipped_data({"C", "O", "N", "K", "S"});
    Problem p;
    p.reactants = {{"POTASSIUM NITRATE", {{"K", 1}, {"N", 1}, {"O", 3}}, -494.0, 60.0},
                   {"CARBON", {{"C", 1}}, 0.0, 24.0},
                   {"SULFUR", {{"S", 1}}, 0.0, 16.0}};
    p.chamber_pressure_bar = 3000.0 * physics_test::kBarPerPsi;
    p.area_ratio = 40.0;
    p.mode = ExpansionMode::shifting;
    Performance out;
    std::string error;
    ASSERT_TRUE(rocket_performance(d, p, out, error)) << error;
    EXPECT_NEAR(out.chamber.temperature_k, 1271.0871062343508, 1e-5 * 1271.0);
    EXPECT_NEAR(out.isp_s, 125.2442736, 5e-5 * 125.2);
    EXPECT_LE(out.cstar_m_s, 642.7806813);
    EXPECT_EQ(out.throat.temperature_k, 1221.0);
}

TEST(Performance, ThroatWhereCondensedPhasesTieTemperatureToPressure) {
    // Where the condensed phases leave T a function of p alone, the system
    // of the equilibrium at fixed T and p is singular (or nearly, as
    // rounding has it), and the equilibrium exponent must come from the
    // isentrope itself. Checked against the isentrope: gamma_s = d ln p /
    // d ln rho by central differences, the mass flux largest at the throat,
    // and C* continuous in the masses.
    //  - LOX/Be O/F 0.5377, 1,000 psi: Be(L) boiling beside BeO(L), 98% of
    //    the mass condensed (gamma_s 0.23 in the chamber);
    //  - nitrous oxide (liquid at 25 C) and silicon, 4.5419 psi, ions:
    //    Si(L) and Si2N2O(cr), whose N:O is the oxidiser's, so the gas
    //    holds as many N2 as SiO.
    struct Case {
        const char* what;
        std::vector<std::string> elements;
        std::vector<Reactant> reactants;
        double psi;
        bool ions;
    };
    const std::vector<Case> cases = {
        {"LOX/Be",
         {"O", "BE"},
         {{"LIQUID OXYGEN", {{"O", 2}}, -12.979, 0.5377}, {"BERYLLIUM", {{"BE", 1}}, 0.0, 1.0}},
         1000.0,
         false},
        {"N2O/Si ions",
         {"N", "O", "SI", "E"},
         {{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 70.985, 34.345},
          {"SILICON", {{"SI", 1}}, 0.0, 65.655}},
         4.5419,
         true},
    };
    for (const Case& c : cases) {
        const ThermoData& d = physics_test::shipped_data(c.elements);
        Problem p;
        p.reactants = c.reactants;
        p.chamber_pressure_bar = c.psi * physics_test::kBarPerPsi;
        p.area_ratio = 10.0;
        p.mode = ExpansionMode::shifting;
        p.ions = c.ions;
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, out, error)) << c.what << ": " << error;
        for (double f : {1.0 - 1e-9, 1.0 + 1e-9}) {
            Problem q = p;
            q.reactants[0].mass_g *= f;
            Performance moved;
            ASSERT_TRUE(rocket_performance(d, q, moved, error)) << c.what << ": " << error;
            EXPECT_NEAR(moved.cstar_m_s, out.cstar_m_s, 1e-8 * out.cstar_m_s) << c.what;
            EXPECT_NEAR(moved.isp_s, out.isp_s, 1e-8 * out.isp_s) << c.what;
        }
        Equilibrium eq;
        ASSERT_TRUE(eq.set_mixture(d, physics_test::element_moles(d, p), error, c.ions));
        ASSERT_TRUE(eq.solve(Equilibrium::Fixed::hp, physics_test::enthalpy(d, p),
                             p.chamber_pressure_bar, error))
            << c.what << ": " << error;
        Expansion x;
        x.start(eq, true);
        const double ln_pt = std::log(out.throat.pressure_bar);
        FlowStation at;
        for (double k : {-1e-2, -1e-3, 1e-3, 1e-2}) {
            ASSERT_TRUE(x.at_pressure(std::exp(ln_pt + k), at, error)) << c.what << ": " << error;
            EXPECT_LT(at.mass_flux, p.chamber_pressure_bar * 1e5 / out.cstar_m_s) << c.what << k;
        }
        for (double ln_p : {std::log(p.chamber_pressure_bar) - 0.05, ln_pt, ln_pt - 0.1}) {
            const double h = 1e-4;
            FlowStation lo, mid, hi;
            ASSERT_TRUE(x.at_pressure(std::exp(ln_p - h), lo, error)) << error;
            ASSERT_TRUE(x.at_pressure(std::exp(ln_p + h), hi, error)) << error;
            ASSERT_TRUE(x.at_pressure(std::exp(ln_p), mid, error)) << error;
            const double gamma = 2.0 * h / (std::log(hi.mix.density) - std::log(lo.mix.density));
            EXPECT_NEAR(mid.mix.gamma_s, gamma, 1e-5 * gamma) << c.what << " at " << ln_p;
        }
    }
}

TEST(Performance, ThroatAtTheLargestMassFlux) {
    // The throat is the largest mass flux rho u along the isentrope: no
    // pressure between the chamber's and well below the throat's gives a
    // larger one, and C* = pc / (rho u) moves with a 1e-9 change of a mass
    // by no more than its own share of it. C* from an independent
    // golden-section search on the isentrope's samples.
    //  - beryllium with oxygen gas, 5,000 psi, O/F 0.8 and 1.0: Be(L) and
    //    BeO(L) tie T to p from the chamber to past the throat; the
    //    exponent from the isentrope makes the sonic point the maximum.
    //    NASA CEA's C* (1,016.87 and 1,259.19 m/s) is a throat whose mass
    //    flux is 8.6% and 1.0% below its own stations' at higher pressures;
    //  - LOX/Be O/F 0.5377, 1,000 psi: the same with 98% of the mass liquid;
    //  - ammonium perchlorate and aluminium, 0.9266 psi: Al2O3 freezes on
    //    the way to the sonic point, and the largest flux is where the
    //    liquid starts to freeze (held at 2,327 K), 1.1e-3 above the sonic
    //    point's, where CEA has its throat;
    //  - potassium nitrate, lithium and diborane, 2,631 psi: Li2O(cr)
    //    joins and LiBO2(L) leaves on the way; the flux has its largest
    //    value where Li2O(cr) joins, 15% above the sonic point beyond;
    //  - nitrous oxide and pentaborane, 21.28 psi; hydrogen peroxide,
    //    silicon, pentaborane and cyanogen, 4.362 psi; nitrous oxide and
    //    iron, 263.7 psi: the chamber's phases are the sonic point's, and
    //    B(L) (beside BN(cr)), Si(L) and Fe0.947O(L) leave below it, where
    //    the flux rises again to a maximum 1.2e-3, 7.9e-4 and 2.1e-4 above
    //    the sonic point's, CEA's throat.
    struct Case {
        const char* what;
        std::vector<std::string> elements;
        std::vector<Reactant> reactants;
        double psi;
        double cstar;  // m/s
    };
    const std::vector<Case> cases = {
        {"Be/O2 O/F 0.8",
         {"O", "BE"},
         {{"BERYLLIUM", {{"BE", 1}}, 0.0, 1.0}, {"OXYGEN", {{"O", 2}}, 0.0, 0.8}},
         5000.0,
         936.5777674803},
        {"Be/O2 O/F 1.0",
         {"O", "BE"},
         {{"BERYLLIUM", {{"BE", 1}}, 0.0, 1.0}, {"OXYGEN", {{"O", 2}}, 0.0, 1.0}},
         5000.0,
         1246.422926232},
        {"LOX/Be",
         {"O", "BE"},
         {{"LIQUID OXYGEN", {{"O", 2}}, -12.979, 0.5377}, {"BERYLLIUM", {{"BE", 1}}, 0.0, 1.0}},
         1000.0,
         566.0766380664},
        {"AP/Al",
         {"AL", "CL", "H", "N", "O"},
         {{"AMMONIUM PERCHLORATE (II)",
           {{"N", 1}, {"H", 4}, {"CL", 1}, {"O", 4}},
           -253.927835,
           92.7897},
          {"ALUMINIUM", {{"AL", 1}}, 0.0, 7.2103}},
         0.9266,
         1308.854494},
        {"KNO3/Li/B2H6",
         {"B", "H", "K", "LI", "N", "O"},
         {{"POTASSIUM NITRATE", {{"K", 1}, {"N", 1}, {"O", 3}}, -494.0, 32.3703},
          {"LITHIUM", {{"LI", 1}}, 0.0, 22.0069},
          {"DIBORANE (L)", {{"B", 2}, {"H", 6}}, 16.445, 45.6228}},
         2631.0895,
         1243.256971},
        {"N2O/B5H9",
         {"B", "H", "N", "O"},
         {{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 66.399, 38.1778},
          {"PENTABORANE (L)", {{"B", 5}, {"H", 9}}, 42.84, 61.8222}},
         21.2758,
         1618.287667},
        {"H2O2/Si/B5H9/C2N2",
         {"B", "C", "H", "N", "O", "SI"},
         {{"HYDROGEN PEROXIDE", {{"H", 2}, {"O", 2}}, -187.78, 30.517},
          {"SILICON", {{"SI", 1}}, 0.0, 39.0535},
          {"PENTABORANE (L)", {{"B", 5}, {"H", 9}}, 42.84, 6.9799},
          {"LIQUID CYANOGEN", {{"C", 2}, {"N", 2}}, 283.209, 23.4495}},
         4.3624,
         1251.650779},
        {"N2O/Fe",
         {"FE", "N", "O"},
         {{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 68.216, 69.1747},
          {"IRON", {{"FE", 1}}, 0.0, 30.8253}},
         263.7086,
         1094.785309},
    };
    for (const Case& c : cases) {
        const ThermoData& d = physics_test::shipped_data(c.elements);
        Problem p;
        p.reactants = c.reactants;
        p.chamber_pressure_bar = c.psi * physics_test::kBarPerPsi;
        p.area_ratio = 10.0;
        p.mode = ExpansionMode::shifting;
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, out, error)) << c.what << ": " << error;
        EXPECT_NEAR(out.cstar_m_s, c.cstar, 1e-8 * c.cstar) << c.what;
        for (std::size_t r = 0; r < p.reactants.size(); ++r) {
            Problem q = p;
            q.reactants[r].mass_g *= 1.0 + 1e-9;
            Performance moved;
            ASSERT_TRUE(rocket_performance(d, q, moved, error)) << c.what << ": " << error;
            EXPECT_NEAR(moved.cstar_m_s, out.cstar_m_s, 1e-8 * out.cstar_m_s) << c.what << r;
            EXPECT_NEAR(moved.isp_s, out.isp_s, 1e-8 * out.isp_s) << c.what << r;
        }
        Equilibrium eq;
        ASSERT_TRUE(eq.set_mixture(d, physics_test::element_moles(d, p), error));
        ASSERT_TRUE(eq.solve(Equilibrium::Fixed::hp, physics_test::enthalpy(d, p),
                             p.chamber_pressure_bar, error))
            << c.what << ": " << error;
        Expansion x;
        x.start(eq, true);
        const double flux = p.chamber_pressure_bar * 1e5 / out.cstar_m_s;
        const double ln_pc = std::log(p.chamber_pressure_bar);
        const double ln_pt = std::log(out.throat.pressure_bar);
        FlowStation at;
        for (double ln_p = ln_pc - 0.005; ln_p > ln_pt - 0.3; ln_p -= 0.005) {
            ASSERT_TRUE(x.at_pressure(std::exp(ln_p), at, error)) << c.what << ": " << error;
            EXPECT_LE(at.mass_flux, flux * (1.0 + 1e-10)) << c.what << " at " << ln_p - ln_pc;
        }
        for (double k : {-1e-3, -1e-5, 1e-5, 1e-3}) {
            ASSERT_TRUE(x.at_pressure(std::exp(ln_pt + k), at, error)) << c.what << ": " << error;
            EXPECT_LT(at.mass_flux, flux) << c.what << " at " << k;
        }
    }
}

TEST(Performance, ThroatSolvedWhereAPhaseFreezesOrJoinsAtTheSonicJump) {
    // Shifting throats that close on a jump of the equilibrium sound speed,
    // and C* continuous under a 1e-9 change of each mass:
    //  - air, iron, nitromethane and heptane, 169.9 psi: the sonic search
    //    closes where Fe0.947O(L) starts to freeze (1,652 K, beside Fe(c),
    //    whose own hand-over at 1,665 K the cycle passes); there the split
    //    of the oxide converges with the solid at -1.6e-8 of the liquid,
    //    and the liquid alone lands 1.35e-9 below its data: the two met
    //    again until the rounds ran out. NASA CEA's station at this
    //    throat's pressure ratio has a larger flux than its own throat
    //    and this C* (1,105.3578 m/s) to 1e-7;
    //  - oxygen difluoride, titanium, methanol and acetonitrile, 35.2
    //    psi: a trace of TiC(cr) joins at the throat and lowers the sound
    //    speed by 2%; the secant steps from the bracket's end without it
    //    moved it by little each, and the search ran out of steps. CEA's
    //    station here gives this C* (1,553.1678 m/s);
    //  - nitrous oxide and tungsten, 1,998.6 psi: the split of W(cr) and
    //    W(L) at 3,680 K, as the first (no solution under a 1e-9 change of
    //    the first mass).
    struct Case {
        const char* what;
        std::vector<std::string> elements;
        std::vector<Reactant> reactants;
        double psi;
        double cstar;  // m/s
    };
    const std::vector<Case> cases = {
        {"air/Fe/CH3NO2/C7H16",
         {"AR", "C", "FE", "H", "N", "O"},
         {{"AIR",
           {{"N", 1.5617}, {"O", 0.41959}, {"AR", 0.00937}, {"C", 0.00032}},
           -0.12553,
           64.6827},
          {"IRON", {{"FE", 1}}, 0.0, 15.8683},
          {"NITROMETHANE", {{"C", 1}, {"H", 3}, {"N", 1}, {"O", 2}}, -113.1, 12.4914},
          {"N-HEPTANE", {{"C", 7}, {"H", 16}}, -224.35, 6.9575}},
         169.8716,
         1105.357744},
        {"OF2/Ti/CH3OH/CH3CN",
         {"C", "F", "H", "N", "O", "TI"},
         {{"LIQUID OXYGEN DIFLUORIDE", {{"F", 2}, {"O", 1}}, 6.672, 33.9512},
          {"TITANIUM", {{"TI", 1}}, 0.0, 17.6684},
          {"METHANOL", {{"C", 1}, {"H", 4}, {"O", 1}}, -238.91, 44.541},
          {"ACETONITRILE", {{"C", 2}, {"H", 3}, {"N", 1}}, 31.38, 3.8395}},
         35.1969,
         1553.1678},
        {"N2O/W",
         {"N", "O", "W"},
         {{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 71.720, 28.2112},
          {"TUNGSTEN", {{"W", 1}}, 0.0, 71.7888}},
         1998.6297,
         754.2877085},
    };
    for (const Case& c : cases) {
        const ThermoData& d = physics_test::shipped_data(c.elements);
        Problem p;
        p.reactants = c.reactants;
        p.chamber_pressure_bar = c.psi * physics_test::kBarPerPsi;
        p.area_ratio = 10.0;
        p.mode = ExpansionMode::shifting;
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, out, error)) << c.what << ": " << error;
        EXPECT_NEAR(out.cstar_m_s, c.cstar, 1e-9 * c.cstar) << c.what;
        for (std::size_t r = 0; r < p.reactants.size(); ++r) {
            Problem q = p;
            q.reactants[r].mass_g *= 1.0 + 1e-9;
            Performance moved;
            ASSERT_TRUE(rocket_performance(d, q, moved, error)) << c.what << r << ": " << error;
            EXPECT_NEAR(moved.cstar_m_s, out.cstar_m_s, 1e-8 * out.cstar_m_s) << c.what << r;
        }
    }
}

TEST(Performance, ExitWhereIceJoinsBeyondProbesWhoseGasCoolsPastItsData) {
    // Ammonium nitrate with liquid nitrogen, shifting: water freezes on
    // the way to the exit. The area ratio's first probes lie at pressure
    // ratios (1e4 and more) where the gas alone cools below its data
    // before H2O(cr) can join, and their solves fail; the search closes
    // back towards the stations that converge and finds the exit with the
    // ice. NASA CEA at these area ratios: Isp 118.05959 and 135.82543 s,
    // Cf 1.9729121 and 2.0443614, C* 586.83257 and 651.54451 m/s, exit
    // 203.739 and 240.675 K.
    struct Case {
        double an_g, n2_g, psi, eps;
        double isp, cf, cstar, t_exit;
    };
    const std::vector<Case> cases = {
        {34.3212, 65.6788, 2.124, 276.8371, 118.0595913, 1.972912119, 586.8325712, 203.7389919},
        {41.1091, 58.8909, 689.073, 523.6968, 135.8254324, 2.04436144, 651.5445118, 240.6747484},
    };
    const ThermoData& d = physics_test::shipped_data({"H", "N", "O"});
    for (const Case& c : cases) {
        Problem p;
        p.reactants = {
            {"AMMONIUM NITRATE (III)", {{"N", 2}, {"H", 4}, {"O", 3}}, -362.886537, c.an_g},
            {"LIQUID NITROGEN", {{"N", 2}}, -12.107, c.n2_g}};
        p.chamber_pressure_bar = c.psi * physics_test::kBarPerPsi;
        p.area_ratio = c.eps;
        p.mode = ExpansionMode::shifting;
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, out, error)) << c.psi << ": " << error;
        EXPECT_NEAR(out.isp_s, c.isp, 1e-8 * c.isp) << c.psi;
        EXPECT_NEAR(out.cf, c.cf, 1e-8 * c.cf) << c.psi;
        EXPECT_NEAR(out.cstar_m_s, c.cstar, 1e-8 * c.cstar) << c.psi;
        EXPECT_NEAR(out.exit.temperature_k, c.t_exit, 1e-8 * c.t_exit) << c.psi;
        EXPECT_EQ(out.exit.area_ratio, c.eps);
    }
}

TEST(Performance, ExitBelowAProbeThatFailedFromTheThroat) {
    // Nitrous oxide, liquid hydrogen and magnesium at 1.2172 psi, shifting:
    // the area ratio's first probe fails from the throat's start, yet from
    // the stations converged on the way the same pressure solves, its area
    // ratio short of 4.3899. The exit lies below it, at 161.2 K with
    // Mg(OH)2(cr). NASA CEA there: C* 1553.3431 m/s, chamber 400.30806 K;
    // Isp 229.36175 s, whose gases and Mg(OH)2(cr) extrapolate below their
    // data of 200 K (at pressure ratio 15.7, 208.9 K, the two agree to
    // 4.4e-10).
    const ThermoData& d = physics_test::shipped_data({"H", "MG", "N", "O"});
    Problem p;
    p.reactants = {{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 69.220, 28.9407},
                   {"LIQUID HYDROGEN", {{"H", 2}}, -9.012, 62.731},
                   {"MAGNESIUM", {{"MG", 1}}, 0.0, 8.3283}};
    p.chamber_pressure_bar = 1.2172 * physics_test::kBarPerPsi;
    p.area_ratio = 4.3899;
    p.mode = ExpansionMode::shifting;
    Performance out;
    std::string error;
    ASSERT_TRUE(rocket_performance(d, p, out, error)) << error;
    EXPECT_NEAR(out.cstar_m_s, 1553.3431, 1e-5 * 1553.3431);
    EXPECT_NEAR(out.isp_s, 229.3805565, 1e-8 * 229.3805565);
    EXPECT_NEAR(out.cf, 1.44813776, 1e-8 * 1.44813776);
    EXPECT_NEAR(out.exit.temperature_k, 161.1864685, 1e-8 * 161.1864685);
    EXPECT_NEAR(out.exit.area_ratio, 4.3899, 1e-9 * 4.3899);
}

TEST(Performance, FrozenExpansionBelowTheGasData) {
    // Nitrous oxide and ethanol, O/F 1, 300 psi, frozen: the exit crosses
    // the gases' lowest data temperature, 200 K, near area ratio 46, and
    // goes on at constant cp below it (to about 50 K at area ratio 1,000
    // from 30 psi). Isp against ln(area ratio) has no kink there: cp runs
    // on continuously, so the second differences run on smoothly.
    const ThermoData& d = physics_test::shipped_data();
    std::vector<double> isp, t;
    const double step = std::log(1.01);
    for (int k = 0; k <= 20; ++k) {
        const double eps = 40.0 * std::exp(k * step);
        const Problem p = physics_test::grid_problem(7, 1.0, 300.0, eps, ExpansionMode::frozen);
        Performance out;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, p, out, error)) << eps << ": " << error;
        isp.push_back(out.isp_s);
        t.push_back(out.exit.temperature_k);
    }
    EXPECT_GT(t.front(), 200.0);
    EXPECT_LT(t.back(), 200.0);
    std::vector<double> second;
    for (std::size_t k = 1; k + 1 < isp.size(); ++k)
        second.push_back((isp[k + 1] - 2.0 * isp[k] + isp[k - 1]) / (step * step));
    for (std::size_t k = 1; k < second.size(); ++k)
        EXPECT_NEAR(second[k], second[k - 1], 0.02 * std::fabs(second[k - 1])) << k;
    // Far below the data, solved: 30 psi, area ratio 1,000.
    const Problem far = physics_test::grid_problem(7, 1.0, 30.0, 1000.0, ExpansionMode::frozen);
    Performance out;
    std::string error;
    ASSERT_TRUE(rocket_performance(d, far, out, error)) << error;
    EXPECT_LT(out.exit.temperature_k, 60.0);
    EXPECT_GT(out.isp_s, isp.back());
}
