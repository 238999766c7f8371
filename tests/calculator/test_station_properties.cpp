// The station properties the report prints beyond the tool's four results
// (density, enthalpy, entropy, cp, gamma, sound speed, Mach number, vacuum
// Isp, condensed mass fraction), through the path the program takes (a cold
// start per problem).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "performance.h"
#include "physics_fixtures.h"

namespace {

Performance solve(int fuel, double of, double pc_psi, double eps, ExpansionMode mode) {
    Performance out;
    std::string error;
    EXPECT_TRUE(rocket_performance(physics_test::shipped_data(),
                                   physics_test::grid_problem(fuel, of, pc_psi, eps, mode), out,
                                   error))
        << error;
    return out;
}

struct CeaStations {
    ExpansionMode mode;
    // chamber, throat, exit
    double density[3], enthalpy[3], entropy[3], cp[3], gamma[3], sound[3], mach[3];
    double vacuum_isp[2];  // throat, exit, s
};

// NASA CEA (rocketcea, full precision from its output arrays) for nitrous
// oxide with HTPB, O/F 7, 300 psi, area ratio 5: frozen at the chamber
// (nfz=1; CEA's chamber column holds the frozen gamma, cp and sound speed)
// and shifting. kg/m^3, kJ/kg, kJ/(kg K), m/s.
const CeaStations kCea[] = {
    {ExpansionMode::frozen,
     {1.96527475, 1.22644796, 0.114758524},
     {1628.52384, 1042.95079, -1046.75721},
     {9.99010219, 9.99010219, 9.99010219},
     {1.57391846, 1.55924182, 1.44928406},
     {1.24964815, 1.25259156, 1.27706553},
     {1146.83874, 1082.19394, 800.090312},
     {0.0, 1.00000102, 2.89108388},
     {198.452896, 257.971001}},
    {ExpansionMode::shifting,
     {1.96527475, 1.21345846, 0.107293811},
     {1628.52384, 1066.73182, -1245.7952},
     {9.99010219, 9.99010219, 9.99010219},
     {4.28709472, 4.08340096, 1.6817095},
     {1.1481048, 1.1458439, 1.22423269},
     {1099.25702, 1059.99291, 892.79411},
     {0.0, 0.999999593, 2.68553717},
     {202.420709, 272.181198}},
};

double near(double ours, double cea) {
    return cea == 0.0 ? std::fabs(ours) : std::fabs(ours / cea - 1.0);
}

}  // namespace

TEST(StationProperties, MatchNasaCea) {
    for (const CeaStations& c : kCea) {
        const Performance p = solve(2, 7.0, 300.0, 5.0, c.mode);
        const Station* st[3] = {&p.chamber, &p.throat, &p.exit};
        const char* mode = c.mode == ExpansionMode::frozen ? "frozen" : "shifting";
        for (int k = 0; k < 3; ++k) {
            const Station& s = *st[k];
            SCOPED_TRACE(std::string(mode) + " station " + std::to_string(k));
            EXPECT_LT(near(s.density_kg_m3, c.density[k]), 2e-5) << s.density_kg_m3;
            EXPECT_LT(near(s.enthalpy_j_kg / 1000, c.enthalpy[k]), 2e-5) << s.enthalpy_j_kg;
            EXPECT_LT(near(s.entropy_j_kg_k / 1000, c.entropy[k]), 2e-6) << s.entropy_j_kg_k;
            EXPECT_LT(near(s.cp_j_kg_k / 1000, c.cp[k]), 2e-5) << s.cp_j_kg_k;
            EXPECT_LT(near(s.gamma_s, c.gamma[k]), 2e-5) << s.gamma_s;
            EXPECT_LT(near(s.sound_speed_m_s, c.sound[k]), 2e-5) << s.sound_speed_m_s;
            EXPECT_LT(near(s.velocity_m_s / s.sound_speed_m_s, c.mach[k]), 2e-5);
            EXPECT_EQ(s.condensed_mass_fraction, 0.0);
        }
        EXPECT_LT(near(p.vacuum_isp_s, c.vacuum_isp[1]), 2e-5) << mode << " " << p.vacuum_isp_s;
    }
}

// Mass fraction of the condensed products, from the mole fractions: solid
// carbon in the chamber at O/F 1 (frozen: carried unchanged to the exit),
// and solid carbon formed in a shifting expansion.
TEST(StationProperties, CondensedMassFractionFollowsTheComposition) {
    auto mass_fraction = [](const Station& s, const std::string& name, double molar_mass) {
        for (const SpeciesAmount& a : s.composition)
            if (a.name == name)
                return a.mole_fraction * molar_mass / s.molar_mass;
        return 0.0;
    };
    const double carbon = 12.0107;
    const Performance frozen = solve(2, 1.0, 300.0, 5.0, ExpansionMode::frozen);
    const double c = mass_fraction(frozen.chamber, "C(gr)", carbon);
    EXPECT_GT(c, 0.05);
    EXPECT_NEAR(frozen.chamber.condensed_mass_fraction, c, 1e-9);
    EXPECT_EQ(frozen.throat.condensed_mass_fraction, frozen.chamber.condensed_mass_fraction);
    EXPECT_EQ(frozen.exit.condensed_mass_fraction, frozen.chamber.condensed_mass_fraction);

    const Performance shifting = solve(2, 1.0, 300.0, 5.0, ExpansionMode::shifting);
    EXPECT_NEAR(shifting.exit.condensed_mass_fraction,
                mass_fraction(shifting.exit, "C(gr)", carbon), 1e-9);

    // Solid carbon that forms in the nozzle only.
    const Performance late = solve(7, 3.0, 100.0, 300.0, ExpansionMode::shifting);
    const double soot = mass_fraction(late.exit, "C(gr)", carbon);
    EXPECT_GT(soot, 0.01);
    EXPECT_NEAR(late.exit.condensed_mass_fraction, soot, 1e-9);
    EXPECT_EQ(late.chamber.condensed_mass_fraction, 0.0);
    EXPECT_EQ(late.throat.condensed_mass_fraction, 0.0);
}

namespace {

void expect_same_bits(const Station& a, const Station& b) {
    EXPECT_EQ(a.pressure_bar, b.pressure_bar);
    EXPECT_EQ(a.temperature_k, b.temperature_k);
    EXPECT_EQ(a.molar_mass, b.molar_mass);
    EXPECT_EQ(a.gamma_s, b.gamma_s);
    EXPECT_EQ(a.sound_speed_m_s, b.sound_speed_m_s);
    EXPECT_EQ(a.velocity_m_s, b.velocity_m_s);
    EXPECT_EQ(a.density_kg_m3, b.density_kg_m3);
    EXPECT_EQ(a.enthalpy_j_kg, b.enthalpy_j_kg);
    EXPECT_EQ(a.entropy_j_kg_k, b.entropy_j_kg_k);
    EXPECT_EQ(a.cp_j_kg_k, b.cp_j_kg_k);
    EXPECT_EQ(a.condensed_mass_fraction, b.condensed_mass_fraction);
}

}  // namespace

// A product set built for one point serves every point of the same
// propellants, bit for bit (grid mode builds it once); one built for other
// elements is not used. Leaving out the compositions changes no number.
TEST(StationProperties, SharedProductSetGivesTheSameResults) {
    const ThermoData& data = physics_test::shipped_data();
    std::string error;
    const auto shared = problem_products(
        data, physics_test::grid_problem(2, 4.0, 300.0, 5.0, ExpansionMode::frozen), error);
    ASSERT_TRUE(shared) << error;
    // Nitrous oxide alone holds no carbon: its set does not fit HTPB.
    const auto other = problem_products(
        data,
        physics_test::grid_problem(physics_test::kNitrous, 4.0, 300.0, 5.0, ExpansionMode::frozen),
        error);
    ASSERT_TRUE(other) << error;
    for (const ExpansionMode mode : {ExpansionMode::frozen, ExpansionMode::shifting}) {
        for (const double of : {1.0, 2.5, 7.0, 100.0}) {
            for (const double pc : {30.0, 800.0}) {
                const Problem p = physics_test::grid_problem(2, of, pc, 40.0, mode);
                Performance alone, with_shared, with_other;
                ASSERT_TRUE(rocket_performance(data, p, alone, error)) << error;
                ASSERT_TRUE(rocket_performance(data, p, shared, with_shared, error)) << error;
                ASSERT_TRUE(rocket_performance(data, p, other, with_other, error)) << error;
                // Without the compositions (grid mode): the same numbers.
                Problem bare = p;
                bare.compositions = false;
                Performance without;
                ASSERT_TRUE(rocket_performance(data, bare, shared, without, error)) << error;
                EXPECT_TRUE(without.chamber.composition.empty());
                EXPECT_TRUE(without.throat.composition.empty());
                EXPECT_TRUE(without.exit.composition.empty());
                EXPECT_EQ(alone.isp_s, without.isp_s);
                EXPECT_EQ(alone.cstar_m_s, without.cstar_m_s);
                EXPECT_EQ(alone.cf, without.cf);
                expect_same_bits(alone.chamber, without.chamber);
                expect_same_bits(alone.throat, without.throat);
                expect_same_bits(alone.exit, without.exit);
                for (const Performance* q : {&with_shared, &with_other}) {
                    EXPECT_EQ(alone.isp_s, q->isp_s);
                    EXPECT_EQ(alone.vacuum_isp_s, q->vacuum_isp_s);
                    EXPECT_EQ(alone.cstar_m_s, q->cstar_m_s);
                    EXPECT_EQ(alone.cf, q->cf);
                    expect_same_bits(alone.chamber, q->chamber);
                    expect_same_bits(alone.throat, q->throat);
                    expect_same_bits(alone.exit, q->exit);
                    ASSERT_EQ(alone.chamber.composition.size(), q->chamber.composition.size());
                    for (std::size_t k = 0; k < alone.chamber.composition.size(); ++k) {
                        EXPECT_EQ(alone.chamber.composition[k].name,
                                  q->chamber.composition[k].name);
                        EXPECT_EQ(alone.chamber.composition[k].mole_fraction,
                                  q->chamber.composition[k].mole_fraction);
                    }
                }
            }
        }
    }
}

namespace {

void expect_same_results(const Performance& a, const Performance& b, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(a.isp_s, b.isp_s);
    EXPECT_EQ(a.vacuum_isp_s, b.vacuum_isp_s);
    EXPECT_EQ(a.cstar_m_s, b.cstar_m_s);
    EXPECT_EQ(a.cf, b.cf);
    expect_same_bits(a.chamber, b.chamber);
    expect_same_bits(a.throat, b.throat);
    expect_same_bits(a.exit, b.exit);
    ASSERT_EQ(a.exit.composition.size(), b.exit.composition.size());
    for (std::size_t k = 0; k < a.exit.composition.size(); ++k) {
        EXPECT_EQ(a.exit.composition[k].name, b.exit.composition[k].name);
        EXPECT_EQ(a.exit.composition[k].mole_fraction, b.exit.composition[k].mole_fraction);
    }
}

}  // namespace

// A thread keeps its solver's storage from one problem to the next (the
// calls with a shared product set, or none): every result is still that of
// a solve on its own, whatever came before it (other elements and species,
// the other kind of expansion, a grid's problem, a failure).
TEST(StationProperties, AResultDoesNotDependOnTheProblemsBefore) {
    const ThermoData& chon = physics_test::shipped_data();
    const ThermoData& alox = physics_test::shipped_data({"N", "O", "AL"});
    Problem aluminium;
    aluminium.reactants = {{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 81.6, 300.0},
                           {"ALUMINIUM", {{"AL", 1}}, 0.0, 100.0}};
    aluminium.chamber_pressure_bar = 500 * physics_test::kBarPerPsi;
    aluminium.area_ratio = 20.0;
    aluminium.mode = ExpansionMode::frozen;
    Problem aluminium_shifting = aluminium;
    aluminium_shifting.mode = ExpansionMode::shifting;
    const ThermoData& alox_ions = physics_test::shipped_data({"N", "O", "AL", "E"});
    Problem aluminium_ions = aluminium_shifting;
    aluminium_ions.ions = true;
    const ThermoData& chon_ions = physics_test::shipped_data({"C", "H", "O", "N", "E"});
    Problem htpb_ions = physics_test::grid_problem(2, 7.0, 800.0, 40.0, ExpansionMode::frozen);
    htpb_ions.ions = true;
    Problem grid_point = physics_test::grid_problem(2, 7.0, 300.0, 5.0, ExpansionMode::frozen);
    grid_point.compositions = false;
    grid_point.frozen_chamber_values = false;
    Problem no_exit = physics_test::grid_problem(2, 7.0, 300.0, 1e12, ExpansionMode::frozen);
    struct Case {
        const char* what;
        const ThermoData* data;
        Problem problem;
    };
    const Case cases[] = {
        {"HTPB frozen, soot", &chon,
         physics_test::grid_problem(2, 1.0, 300.0, 40.0, ExpansionMode::frozen)},
        {"HTPB shifting", &chon,
         physics_test::grid_problem(2, 7.0, 800.0, 40.0, ExpansionMode::shifting)},
        {"ethanol frozen", &chon,
         physics_test::grid_problem(7, 4.0, 30.0, 5.0, ExpansionMode::frozen)},
        {"aluminium frozen", &alox, aluminium},
        {"aluminium shifting", &alox, aluminium_shifting},
        {"aluminium shifting, ions", &alox_ions, aluminium_ions},
        {"HTPB frozen, ions", &chon_ions, htpb_ions},
        {"grid point", &chon, grid_point},
        {"no exit", &chon, no_exit},
    };
    constexpr std::size_t n = sizeof cases / sizeof cases[0];
    // Each solved first on its own: in storage of its own, and by a thread
    // of its own.
    Performance alone[n];
    bool solved[n];
    std::string errors[n];
    for (std::size_t i = 0; i < n; ++i) {
        solved[i] = rocket_performance(*cases[i].data, cases[i].problem, alone[i], errors[i]);
        Performance fresh;
        std::string error;
        bool ok = false;
        std::thread([&] {
            ok = rocket_performance(*cases[i].data, cases[i].problem, nullptr, fresh, error);
        }).join();
        ASSERT_EQ(ok, solved[i]) << cases[i].what;
        EXPECT_EQ(error, errors[i]) << cases[i].what;
        if (ok)
            expect_same_results(alone[i], fresh, cases[i].what);
    }
    for (std::size_t i = 0; i + 1 < n; ++i)
        EXPECT_TRUE(solved[i]) << cases[i].what << ": " << errors[i];
    EXPECT_FALSE(solved[n - 1]) << "an exit that cannot be reached";
    // Then all by one thread, forwards and backwards.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i)
        order.push_back(i);
    for (std::size_t i = n; i-- > 0;)
        order.push_back(i);
    for (const std::size_t i : order) {
        Performance again;
        std::string error;
        ASSERT_EQ(rocket_performance(*cases[i].data, cases[i].problem, nullptr, again, error),
                  solved[i])
            << cases[i].what;
        EXPECT_EQ(error, errors[i]) << cases[i].what;
        if (solved[i])
            expect_same_results(alone[i], again, cases[i].what);
    }
}

// A frozen chamber's own gamma, sound speed and cp from the solver's sums
// (a grid point asks for no more) are those of the direct sum to within
// rounding; nothing else changes.
TEST(StationProperties, FrozenChamberValuesFromTheSolversSums) {
    const ThermoData& d = physics_test::shipped_data();
    for (const double of : {1.0, 4.0, 7.0, 20.0}) {
        const Problem full = physics_test::grid_problem(2, of, 300.0, 40.0, ExpansionMode::frozen);
        Problem quick = full;
        quick.frozen_chamber_values = false;
        Performance a, b;
        std::string error;
        ASSERT_TRUE(rocket_performance(d, full, a, error)) << error;
        ASSERT_TRUE(rocket_performance(d, quick, b, error)) << error;
        EXPECT_EQ(a.isp_s, b.isp_s) << of;
        EXPECT_EQ(a.cstar_m_s, b.cstar_m_s) << of;
        EXPECT_EQ(a.cf, b.cf) << of;
        expect_same_bits(a.throat, b.throat);
        expect_same_bits(a.exit, b.exit);
        EXPECT_EQ(a.chamber.temperature_k, b.chamber.temperature_k) << of;
        EXPECT_EQ(a.chamber.enthalpy_j_kg, b.chamber.enthalpy_j_kg) << of;
        EXPECT_EQ(a.chamber.entropy_j_kg_k, b.chamber.entropy_j_kg_k) << of;
        EXPECT_EQ(a.chamber.density_kg_m3, b.chamber.density_kg_m3) << of;
        EXPECT_NEAR(a.chamber.gamma_s, b.chamber.gamma_s, 1e-12 * a.chamber.gamma_s) << of;
        EXPECT_NEAR(a.chamber.sound_speed_m_s, b.chamber.sound_speed_m_s,
                    1e-12 * a.chamber.sound_speed_m_s)
            << of;
        EXPECT_NEAR(a.chamber.cp_j_kg_k, b.chamber.cp_j_kg_k, 1e-12 * a.chamber.cp_j_kg_k) << of;
    }
}
