// The rocket problems beyond one exit of an infinite-area chamber: the
// balances each station must meet on its own (the accuracy against NASA
// CEA is the committed reference's test, cpropep_cea_rocket), the stations
// of one flow found again by another kind of station, the finite-area
// combustor's limits, freezing at the throat, and the transport properties
// of a pure gas against its data.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "performance.h"
#include "physics_fixtures.h"
#include "transport.h"

namespace {

using physics_test::grid_problem;
using physics_test::shipped_data;

constexpr int kHtpb = 2;

Performance solve(const Problem& p) {
    Performance out;
    std::string error;
    EXPECT_TRUE(rocket_performance(shipped_data(), p, out, error)) << error;
    return out;
}

std::string failure(const Problem& p) {
    Performance out;
    std::string error;
    EXPECT_FALSE(rocket_performance(shipped_data(), p, out, error));
    return error;
}

double rel(double a, double b) { return std::fabs(a / b - 1.0); }

struct Case {
    const char* name;
    double of, pc_psi;
    ExpansionMode mode;
};

const Case kCases[] = {
    {"lean frozen", 7.0, 300.0, ExpansionMode::frozen},
    {"lean shifting", 7.0, 300.0, ExpansionMode::shifting},
    {"rich shifting (solid carbon)", 1.5, 100.0, ExpansionMode::shifting},
    {"stoichiometric shifting, high pressure", 4.0, 1000.0, ExpansionMode::shifting},
};

class Stations : public ::testing::TestWithParam<Case> {
  protected:
    Problem base() const {
        return grid_problem(kHtpb, GetParam().of, GetParam().pc_psi, 10.0, GetParam().mode);
    }
};

INSTANTIATE_TEST_SUITE_P(Mixtures, Stations, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// A problem given its stations as lists solves the same flow as the
// problem of one area ratio.
TEST_P(Stations, ListsOfOneStationAreTheProblemOfOneExit) {
    Problem one = base();
    Problem listed = base();
    listed.supersonic_area_ratios = {10.0};
    const Performance a = solve(one), b = solve(listed);
    ASSERT_EQ(b.stations.size(), 3u);
    EXPECT_EQ(b.kinds[0], StationKind::chamber);
    EXPECT_EQ(b.kinds[1], StationKind::throat);
    EXPECT_EQ(b.kinds[2], StationKind::supersonic);
    EXPECT_LE(rel(b.isp_s, a.isp_s), 1e-12);
    EXPECT_LE(rel(b.cstar_m_s, a.cstar_m_s), 1e-12);
    EXPECT_LE(rel(b.cf, a.cf), 1e-12);
    EXPECT_LE(rel(b.vacuum_isp_s, a.vacuum_isp_s), 1e-12);
    EXPECT_LE(rel(b.exit.pressure_bar, a.exit.pressure_bar), 1e-12);
    EXPECT_LE(rel(b.throat.temperature_k, a.throat.temperature_k), 1e-12);
    EXPECT_EQ(b.chamber.gamma_s, a.chamber.gamma_s);  // the frozen chamber's own, when frozen
}

// A station at the pressure ratio of an area-ratio station is that station:
// supersonic beyond the throat, subsonic ahead of it.
TEST_P(Stations, PressureRatioStationsFindTheAreaRatioStationsAgain) {
    Problem p = base();
    p.subsonic_area_ratios = {2.0};
    p.supersonic_area_ratios = {4.0, 25.0};
    const Performance a = solve(p);
    ASSERT_EQ(a.stations.size(), 5u);
    const double pc = a.chamber.pressure_bar;
    Problem q = base();
    q.pressure_ratios = {pc / a.stations[2].pressure_bar, pc / a.stations[3].pressure_bar,
                         pc / a.stations[4].pressure_bar};
    const Performance b = solve(q);
    ASSERT_EQ(b.stations.size(), 5u);  // the lists replace the area ratio of one
    for (int k = 0; k < 3; ++k) {
        const Station& s = a.stations[static_cast<std::size_t>(k + 2)];
        const Station& t = b.stations[static_cast<std::size_t>(k + 2)];
        EXPECT_EQ(b.kinds[static_cast<std::size_t>(k + 2)], StationKind::pressure_ratio);
        EXPECT_LE(rel(t.area_ratio, s.area_ratio), 1e-9) << k;
        EXPECT_LE(rel(t.velocity_m_s, s.velocity_m_s), 1e-9) << k;
        EXPECT_LE(rel(t.temperature_k, s.temperature_k), 1e-9) << k;
    }
    // The subsonic station: below the sound speed, above the throat's pressure.
    EXPECT_LT(a.stations[2].velocity_m_s, a.stations[2].sound_speed_m_s);
    EXPECT_GT(a.stations[2].pressure_bar, a.throat.pressure_bar);
}

// The finite-area combustor's balances: the momentum of the duct between
// injector face and combustor end, the enthalpy, the mass flux of the
// contraction ratio; the throat's isentrope has the stagnation pressure of
// its C*.
TEST_P(Stations, FiniteAreaCombustorMeetsItsBalances) {
    for (const double cr : {1.5, 3.0}) {
        Problem p = base();
        p.contraction_ratio = cr;
        const Performance a = solve(p);
        ASSERT_EQ(a.stations.size(), 4u);
        EXPECT_EQ(a.kinds[0], StationKind::injector);
        EXPECT_EQ(a.kinds[1], StationKind::combustor_end);
        const Station& inj = a.stations[0];
        const Station& end = a.stations[1];
        const double momentum =
            end.pressure_bar * 1e5 + end.density_kg_m3 * end.velocity_m_s * end.velocity_m_s;
        EXPECT_LE(rel(momentum, inj.pressure_bar * 1e5), 2e-7) << cr;
        EXPECT_LE(std::fabs(end.enthalpy_j_kg + 0.5 * end.velocity_m_s * end.velocity_m_s
                            - inj.enthalpy_j_kg),
                  1e-6 * std::fabs(inj.enthalpy_j_kg) + 1e-3)
            << cr;
        const double g_throat = a.throat.density_kg_m3 * a.throat.velocity_m_s;
        const double g_end = end.density_kg_m3 * end.velocity_m_s;
        EXPECT_LE(rel(g_throat / g_end, cr), 1e-9) << cr;
        EXPECT_EQ(end.area_ratio, cr);
        EXPECT_LE(rel(a.cstar_m_s, a.stagnation_pressure_bar * 1e5 / g_throat), 1e-12);
        EXPECT_GT(inj.pressure_bar, a.stagnation_pressure_bar);
        EXPECT_GT(a.stagnation_pressure_bar, end.pressure_bar);
        EXPECT_GT(end.pressure_bar, a.throat.pressure_bar);
        EXPECT_GT(a.throat.pressure_bar, a.exit.pressure_bar);
    }
}

// The combustor of a given mass flux is that of the contraction ratio it
// makes.
TEST_P(Stations, MassFluxGivesItsContractionRatio) {
    Problem p = base();
    p.contraction_ratio = 2.5;
    const Performance a = solve(p);
    const Station& end = a.stations[1];
    Problem q = base();
    q.mass_flux = end.density_kg_m3 * end.velocity_m_s;
    const Performance b = solve(q);
    EXPECT_LE(rel(b.stations[1].area_ratio, 2.5), 1e-6);
    EXPECT_LE(rel(b.isp_s, a.isp_s), 1e-7);
    EXPECT_LE(rel(b.stations[1].pressure_bar, end.pressure_bar), 1e-7);
}

// A large combustor is nearly the infinite-area chamber.
TEST_P(Stations, LargeCombustorApproachesTheInfiniteArea) {
    Problem p = base();
    p.contraction_ratio = 1000.0;
    const Performance a = solve(p), b = solve(base());
    EXPECT_LE(rel(a.cstar_m_s, b.cstar_m_s), 1e-6);
    EXPECT_LE(rel(a.isp_s, b.isp_s), 1e-6);
    EXPECT_LE(rel(a.stagnation_pressure_bar, a.chamber.pressure_bar), 1e-5);
}

TEST(FrozenAtTheInjector, IspIsTheInfiniteChambersAndThePressuresFall) {
    // A composition held fixed has an enthalpy of T alone, so its expansion
    // to an area ratio does not depend on the stagnation pressure: the Isp
    // is that of the infinite-area chamber, the pressures lower by the loss
    // of stagnation pressure.
    for (const double cr : {1.5, 2.0, 5.0}) {
        Problem p = grid_problem(kHtpb, 7.0, 300.0, 10.0, ExpansionMode::frozen);
        const Performance infinite = solve(p);
        p.contraction_ratio = cr;
        const Performance a = solve(p);
        EXPECT_LE(a.isp_s, infinite.isp_s * (1.0 + 1e-9)) << cr;
        EXPECT_GE(a.isp_s, infinite.isp_s * (1.0 - 1e-6)) << cr;
        EXPECT_LT(a.exit.pressure_bar, infinite.exit.pressure_bar) << cr;
        EXPECT_EQ(a.stations[1].molar_mass, a.stations[0].molar_mass) << cr;
        EXPECT_GT(a.stations[1].pressure_bar, a.throat.pressure_bar) << cr;
    }
}

TEST(FrozenAtTheThroat, ThroatIsShiftingAndIspLiesBetween) {
    for (const double of : {3.0, 7.0}) {
        Problem fr = grid_problem(kHtpb, of, 300.0, 20.0, ExpansionMode::frozen);
        Problem eq = fr;
        eq.mode = ExpansionMode::shifting;
        Problem ft = fr;
        ft.freeze = FreezePoint::throat;
        const Performance f = solve(fr), e = solve(eq), t = solve(ft);
        EXPECT_LE(rel(t.throat.pressure_bar, e.throat.pressure_bar), 1e-12) << of;
        EXPECT_LE(rel(t.cstar_m_s, e.cstar_m_s), 1e-12) << of;
        EXPECT_GT(t.isp_s, f.isp_s) << of;
        EXPECT_LT(t.isp_s, e.isp_s) << of;
        EXPECT_EQ(t.exit.molar_mass, t.throat.molar_mass) << of;  // frozen after the throat
    }
}

struct Refusal {
    const char* name;
    void (*set)(Problem&);
    const char* message;  // part of the error
};

const Refusal kRefusals[] = {
    {"subsonic station beyond the combustor",
     [](Problem& p) {
         p.contraction_ratio = 2.0;
         p.subsonic_area_ratios = {2.5};
         p.supersonic_area_ratios = {5.0};
     },
     "subsonic area ratio 2.5 is not below the contraction ratio 2"},
    {"pressure ratio ahead of the combustor end",
     [](Problem& p) {
         p.contraction_ratio = 1.2;
         p.pressure_ratios = {1.05};
     },
     "pressure ratio 1.05 is not above the combustor end's"},
    {"a choking mass flux", [](Problem& p) { p.mass_flux = 1e6; },
     "the mass flux is above the throat's"},
    {"contraction ratio and mass flux",
     [](Problem& p) {
         p.contraction_ratio = 2.0;
         p.mass_flux = 100.0;
     },
     "a contraction ratio and a mass flux together"},
    {"contraction ratio of 1", [](Problem& p) { p.contraction_ratio = 1.0; },
     "contraction ratio must be above 1"},
    {"pressure ratio of 1", [](Problem& p) { p.pressure_ratios = {1.0}; },
     "pressure ratio must be above 1"},
    {"transport without data", [](Problem& p) { p.transport = true; }, "no transport data"},
};

TEST(StationRefusals, EachWithItsMessage) {
    for (const Refusal& r : kRefusals) {
        Problem p = grid_problem(kHtpb, 7.0, 300.0, 10.0, ExpansionMode::shifting);
        r.set(p);
        const std::string error = failure(p);
        EXPECT_NE(error.find(r.message), std::string::npos) << r.name << ": " << error;
    }
}

// Argon alone: the mixture rules give the pure gas's data back, cp 5/2 R,
// no reactions.
TEST(Transport, PureArgonIsItsData) {
    TransportData data;
    std::string error;
    ASSERT_TRUE(load_transport_data(physics_test::data_dir() + "/trans.dat", data, error)) << error;
    EXPECT_EQ(data.records.size(), 108u);
    const TransportData::Record* ar = data.species("Ar");
    ASSERT_NE(ar, nullptr);
    ASSERT_NE(data.pair("O2", "N2"), nullptr);
    EXPECT_EQ(data.pair("O2", "N2"), data.pair("N2", "O2"));
    EXPECT_EQ(data.pair("Ar", "Ar"), nullptr);

    const ThermoData& argon = shipped_data({"AR"});
    Problem p;
    // Enough enthalpy for a chamber near 3,000 K: h = 5/2 R (T - 298.15).
    p.reactants.push_back({"ARGON", {{"AR", 1.0}}, 2.5 * kGasConstant * 2700.0 / 1000.0, 1.0});
    p.chamber_pressure_bar = 20.0;
    p.area_ratio = 10.0;
    p.mode = ExpansionMode::shifting;
    p.transport = true;
    p.transport_data = &data;
    Performance out;
    ASSERT_TRUE(rocket_performance(argon, p, out, error)) << error;
    for (const Station& s : out.stations) {
        const double t = s.temperature_k;
        auto fit = [t](const std::vector<TransportData::Fit>& fits) {
            for (const TransportData::Fit& f : fits)
                if (t <= f.t_high || &f == &fits.back())
                    return std::exp(f.a * std::log(t) + f.b / t + f.c / (t * t) + f.d);
            return 0.0;
        };
        EXPECT_LE(rel(s.viscosity_pa_s, fit(ar->viscosity) * 1e-7), 1e-12) << t;
        EXPECT_LE(rel(s.conductivity_frozen, fit(ar->conductivity) * 1e-4), 1e-12) << t;
        EXPECT_EQ(s.conductivity_equilibrium, s.conductivity_frozen) << t;
        const double cp = 2.5 * kGasConstant / 39.948e-3;
        EXPECT_LE(rel(s.prandtl_frozen, s.viscosity_pa_s * cp / s.conductivity_frozen), 1e-4) << t;
    }
}

// The reactions carry heat: in a hot, dissociated chamber the conductivity
// with the reactions in equilibrium is several times the frozen one, and
// it falls towards the frozen one as the flow cools and recombines.
TEST(Transport, ReactionConductivityFollowsTheDissociation) {
    TransportData data;
    std::string error;
    ASSERT_TRUE(load_transport_data(physics_test::data_dir() + "/trans.dat", data, error)) << error;
    Problem p = grid_problem(kHtpb, 7.0, 300.0, 40.0, ExpansionMode::shifting);
    p.transport = true;
    p.transport_data = &data;
    const Performance a = solve(p);
    const Station& c = a.stations.front();
    const Station& e = a.stations.back();
    EXPECT_GT(c.conductivity_equilibrium, 1.5 * c.conductivity_frozen);
    EXPECT_LT(e.conductivity_equilibrium, 1.2 * e.conductivity_frozen);
    EXPECT_GE(e.conductivity_equilibrium, e.conductivity_frozen);
    EXPECT_GT(c.viscosity_pa_s, e.viscosity_pa_s);  // a gas's viscosity grows with T
    for (const Station& s : a.stations) {
        EXPECT_GT(s.prandtl_frozen, 0.4);
        EXPECT_LT(s.prandtl_frozen, 1.0);
    }
}

TEST(Transport, DataFileRefusals) {
    TransportData data;
    std::string error;
    EXPECT_FALSE(load_transport_data(physics_test::data_dir() + "/thermo.dat", data, error));
    EXPECT_NE(error.find("not a transport data file"), std::string::npos) << error;
    EXPECT_FALSE(load_transport_data(physics_test::data_dir() + "/no such file", data, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

}  // namespace
