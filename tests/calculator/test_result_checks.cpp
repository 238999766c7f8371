// The checks a result passes before it is printed (result_checks.h): each
// kind of wrong result is refused with its station and check named, and a
// wrong answer of the physics refuses the grid it is in.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "grid_mode.h"
#include "result_checks.h"
#include "thermo.h"

namespace {

// The default area ratio of 10 is the one sound() gives its exit, so problem(mode) and sound()
// describe the same nozzle. A test that changes one of them has to keep the other in step.
Problem problem(ExpansionMode mode, double area_ratio = 10.0) {
    Problem p;
    p.reactants = {{"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 81.6, 70.0},
                   {"HTPB", {{"C", 7.337}, {"H", 10.982}, {"O", 0.058}}, 5.0208, 10.0}};
    p.chamber_pressure_bar = 20.0;
    p.area_ratio = area_ratio;
    p.mode = mode;
    return p;
}

// A sound shifting result with a condensed phase at every station, in
// the shape of one of the calculator's (N2O with aluminised HTPB).
Performance sound() {
    Performance r;
    // The rows run chamber, throat, exit, and the faults below are measured against them. Pressure
    // and temperature fall from station to station, and the throat's velocity equals its sound
    // speed (1050 m/s), which makes it sonic. An exit at 12 bar is a fault only because the throat
    // is at 11.4, and a throat at 3300.1 K only because the chamber is at 3300.
    const double t[] = {3300.0, 3100.0, 1900.0}, p[] = {20.0, 11.4, 0.2};
    const double u[] = {0.0, 1050.0, 2500.0}, a[] = {1150.0, 1050.0, 850.0};
    Station* s[] = {&r.chamber, &r.throat, &r.exit};
    for (int k = 0; k < 3; ++k) {
        s[k]->pressure_bar = p[k];
        s[k]->temperature_k = t[k];
        s[k]->molar_mass = 26.0;
        s[k]->gamma_s = 1.15;
        s[k]->sound_speed_m_s = a[k];
        s[k]->velocity_m_s = u[k];
        s[k]->area_ratio = k == 0 ? 0.0 : k == 1 ? 1.0 : 10.0;
        s[k]->density_kg_m3 = 2.0 / (k + 1);
        // Enthalpy plus half the velocity squared stays at -5e5 J/kg along the flow. At the
        // throat, for example, 0.5 * 1050^2 = 551250, so the enthalpy is -1051250 J/kg. A change
        // to the velocities carries through here by itself.
        s[k]->enthalpy_j_kg = -5e5 - 0.5 * u[k] * u[k];
        // One entropy for all three stations makes the expansion isentropic; a fault that moves
        // the exit by just 1 J/(kg K) must already be refused.
        s[k]->entropy_j_kg_k = 9500.0;
        s[k]->cp_j_kg_k = 2500.0;
        s[k]->condensed_mass_fraction = 0.3;
        s[k]->composition = {{"CO", 0.4}, {"AL2O3(L)", 0.05}};
        // The evidence passes as it stands: a tiny residual, a positive condensed test and a
        // negligible absent gas. The faults below push one of these at a time out of range.
        EquilibriumEvidence& e = s[k]->evidence;
        e.filled = true;
        e.residual = 1e-12;
        e.condensed_test = 0.3;
        e.absent_gas_fraction = 1e-20;
    }
    // The performance figures follow from the exit velocity in u[]: 2500 m/s gives an Isp of about
    // 254.9 s, and Cf is that velocity over C*, about 1.67. Change them together with the table
    // above.
    r.isp_s = 2500.0 / 9.80665;
    r.vacuum_isp_s = 2700.0 / 9.80665;
    r.cstar_m_s = 1500.0;
    r.cf = 2500.0 / 1500.0;
    return r;
}

// One way to spoil a sound result. The spoil member is a std::function and not a plain function
// pointer because the first fault's lambda captures nan; the text in what only labels a failure.
struct Fault {
    const char* what;
    ExpansionMode mode;
    std::function<void(Performance&)> spoil;
    const char* message;  // the start of the error text
};

TEST(ResultChecks, ASoundResultPasses) {
    std::string error;
    EXPECT_TRUE(check_result(problem(ExpansionMode::shifting), sound(), error)) << error;
    // Frozen: gas-only exponents above 1, a sonic throat, no evidence past
    // the chamber.
    Performance f = sound();
    f.throat.evidence.filled = f.exit.evidence.filled = false;
    // Both are 1050 m/s in sound() already. Setting one from the other keeps the frozen throat at
    // Mach 1 even if those numbers are changed.
    f.throat.sound_speed_m_s = f.throat.velocity_m_s;
    EXPECT_TRUE(check_result(problem(ExpansionMode::frozen), f, error)) << error;
    // Phases coexisting in equilibrium: cp 0 and gamma below 1 (LOX/Be).
    Performance c = sound();
    // This is accepted only because sound() leaves 0.3 of the mass condensed. The faults below
    // show that a zero Cp or a gamma below 1 is refused once the condensed fraction is 0.
    c.throat.cp_j_kg_k = 0.0;
    c.throat.gamma_s = 0.926;
    EXPECT_TRUE(check_result(problem(ExpansionMode::shifting), c, error)) << error;
}

TEST(ResultChecks, EachKindOfWrongResultIsRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto shifting = ExpansionMode::shifting, frozen = ExpansionMode::frozen;
    const std::vector<Fault> faults = {
        {"a sound speed that is not a number", shifting,
         [=](Performance& r) { r.exit.sound_speed_m_s = nan; },
         "exit: sound speed is not a finite number"},
        {"an infinite C*", frozen,
         [](Performance& r) { r.cstar_m_s = std::numeric_limits<double>::infinity(); },
         "exit: Isp, C* and Cf must be finite"},
        {"a chamber without the condensed phase it should hold", shifting,
         [](Performance& r) {
             // The sign decides: sound() has +0.3 here and passes, while a negative value means
             // that adding the named phase would lower the Gibbs energy.
             r.chamber.evidence.condensed_test = -29.3;
             r.chamber.evidence.condensed_species = "AL2O3(a)";
         },
         "chamber: not the equilibrium: AL2O3(a) would lower the Gibbs energy"},
        {"a composition that no element potentials fit", shifting,
         [](Performance& r) {
             r.throat.evidence.residual = 0.02;
             r.throat.evidence.residual_species = "SIO";
         },
         "throat: not an equilibrium: SIO is off the element potentials"},
        {"a gas left out", shifting,
         [](Performance& r) {
             r.exit.evidence.absent_gas_fraction = 0.01;
             r.exit.evidence.absent_gas = "NO";
         },
         "exit: not the equilibrium: the gas NO is left out"},
        {"a solid above its data's interval", frozen,
         [](Performance& r) {
             // The chamber's evidence counts in a frozen problem too. The 3300 K in the message is
             // the chamber's own temperature and the interval comes from the two limits below; the
             // excess itself does not appear in the text.
             r.chamber.evidence.phase_excess_k = 466.0;
             r.chamber.evidence.phase_species = "K2S(cr)";
             r.chamber.evidence.phase_t_low = 298.15;
             r.chamber.evidence.phase_t_high = 1221.0;
         },
         "chamber: K2S(cr) at 3300 K, outside its data's interval 298.15 to 1221 K"},
        {"a throat at the chamber's pressure", shifting,
         [](Performance& r) { r.throat.pressure_bar = r.chamber.pressure_bar; },
         "throat: the pressure 20 bar does not fall from the chamber's"},
        {"an exit above the throat's pressure", shifting,
         [](Performance& r) { r.exit.pressure_bar = 12.0; },
         "exit: the pressure 12 bar and the velocity do not go on"},
        {"a frozen flow that warms on its way out", frozen,
         [](Performance& r) {
             // A frozen flow carries no evidence of equilibrium past the chamber, so the flags are
             // cleared to leave the temperature as the fault.
             r.throat.evidence.filled = r.exit.evidence.filled = false;
             r.throat.sound_speed_m_s = r.throat.velocity_m_s;
             // Chosen between the throat's 3100 K and the chamber's 3300 K, so the rise shows only
             // when the exit is compared with the throat, not with the chamber.
             r.exit.temperature_k = 3200.0;
         },
         "exit: the temperature rises from the throat's"},
        {"a throat hotter than the chamber", shifting,
         [](Performance& r) { r.throat.temperature_k = 3300.1; },
         "throat: the temperature rises from the chamber's"},
        {"an exit off the chamber's isentrope", shifting,
         [](Performance& r) { r.exit.entropy_j_kg_k = 9501.0; },
         "exit: the entropy 9501 J/(kg K) is not the chamber's"},
        {"a frozen throat that is not sonic", frozen,
         [](Performance& r) {
             r.throat.evidence.filled = r.exit.evidence.filled = false;
             // With the sound speed left at 1050 m/s the velocity becomes 1543.5 m/s, and their
             // quotient is the Mach number 1.47 that the message must print.
             r.throat.velocity_m_s = 1.47 * r.throat.sound_speed_m_s;
         },
         "throat: not sonic: Mach number 1.47"},
        {"gamma below 1 in a flow of gas alone", shifting,
         [](Performance& r) {
             // The condensed fraction has to go to 0 as well: with condensed phases present a
             // gamma between 0 and 1 is allowed, as the 0.926 in the test above shows.
             r.throat.condensed_mass_fraction = 0.0;
             r.throat.gamma_s = 0.945;
         },
         "throat: gamma 0.945 is not above 1 in a flow of gas alone"},
        {"gamma below 1 in a frozen flow", frozen,
         [](Performance& r) {
             r.throat.evidence.filled = r.exit.evidence.filled = false;
             r.throat.sound_speed_m_s = r.throat.velocity_m_s;
             // The exit still has its condensed fraction of 0.3 here, so in a frozen flow the
             // limit of 1 holds whether or not condensed phases are present.
             r.exit.gamma_s = 0.99;
         },
         "exit: gamma 0.99 is not above 1 in a frozen flow"},
        {"a negative gamma with condensed phases", shifting,
         [](Performance& r) { r.exit.gamma_s = -21.45; }, "exit: gamma -21.45 is not above 0"},
        {"a negative Cp with condensed phases", shifting,
         [](Performance& r) { r.throat.cp_j_kg_k = -300.0; }, "throat: Cp -300 is negative"},
        {"Cp 0 in a flow of gas alone", shifting,
         [](Performance& r) {
             r.chamber.condensed_mass_fraction = 0.0;
             r.chamber.cp_j_kg_k = 0.0;
         },
         "chamber: Cp 0 is not above 0"},
        {"a condensed mass fraction above 1", shifting,
         [](Performance& r) { r.exit.condensed_mass_fraction = 1.2; },
         "exit: condensed mass fraction 1.2 is not between 0 and 1"},
    };
    for (const Fault& f : faults) {
        // Each fault starts from a fresh sound result, so no fault can hide behind one left over
        // from an earlier row.
        Performance r = sound();
        f.spoil(r);
        std::string error;
        EXPECT_FALSE(check_result(problem(f.mode), r, error)) << f.what;
        // rfind with position 0 matches only at the start of the text, so this is a prefix test.
        // It pins the station and the check that refused the result, while the rest of the message
        // may change freely. A result refused by another check fails here.
        EXPECT_EQ(error.rfind(f.message, 0), 0u) << f.what << ": " << error;
    }
}

TEST(ResultChecks, FrozenIspAgainstShifting) {
    // Exit pressures in bar: where the frozen flow leaves at a pressure no
    // lower than the shifting one, it must not be faster; where it leaves
    // lower, close to the throat its higher exponent may make it so.
    const struct {
        double frozen_isp, shifting_isp, frozen_pe, shifting_pe;
        bool passes;
    } cases[] = {
        {250.0, 255.0, 1.0, 1.0, true},   // frozen below shifting
        {250.0, 250.0, 1.0, 1.0, true},   // equal
        {250.1, 250.0, 1.0, 1.0, false},  // faster at the same exit pressure
        {252.0, 250.0, 1.2, 1.0, false},  // faster, less expanded
        {255.0, 250.0, 0.8, 1.0, true},   // faster, but further expanded
    };
    for (const auto& c : cases) {
        // Both results are the same but for Isp and exit pressure, so the verdict in each row can
        // rest only on those two. The exit velocity is not adjusted to the new Isp.
        Performance frozen = sound(), shifting = sound();
        frozen.isp_s = c.frozen_isp;
        shifting.isp_s = c.shifting_isp;
        frozen.exit.pressure_bar = c.frozen_pe;
        shifting.exit.pressure_bar = c.shifting_pe;
        const Problem p = problem(ExpansionMode::frozen, 10.0);
        // The comparison makes sense only for two problems that differ in nothing but the
        // expansion mode, which is confirmed here for the pair in use.
        EXPECT_TRUE(same_but_expansion(p, problem(ExpansionMode::shifting, 10.0)));
        std::string error;
        EXPECT_EQ(check_frozen_against_shifting(p, frozen, shifting, error), c.passes)
            << c.frozen_isp << " " << c.frozen_pe << " " << error;
    }
    Problem other = problem(ExpansionMode::shifting);
    // One gram more of the first reactant, 71 instead of 70. The modes differ as well, but the
    // loop above has shown that this alone is accepted, so the mass is what must be noticed.
    other.reactants[0].mass_g = 71.0;
    EXPECT_FALSE(same_but_expansion(problem(ExpansionMode::frozen), other));
}

TEST(ResultChecks, AWrongAnswerOfThePhysicsRefusesItsGrid) {
    PropellantTable table;
    std::string error;
    ASSERT_TRUE(parse_propellants(
        "number,name,formula,dhf_kj_mol,density\n"
        "1,NITROUS OXIDE,N 2 O 1,81.6,0.785\n"
        "2,HTPB,C 7.337 H 10.982 O 0.058,5.0208,0.93\n",
        "p.csv", [](const std::string&) { return true; }, table, error))
        << error;
    GridArgs grid;
    ASSERT_TRUE(
        parse_grid_args({" 10 20 19 30", " 30 50", "5.000000", "htpb", "2", "1"}, grid, error))
        << error;
    std::string out;
    // The refusal has to travel from the result check up through the grid: the status becomes
    // no_solution, and the error names the masses, pressure and area ratio of the case before
    // giving the check's own message.
    EXPECT_EQ(run_grid(ThermoData(), table, grid, 2, out, error), GridStatus::no_solution);
    // A refused grid leaves no partial output behind, only the status and the error.
    EXPECT_EQ(out, "");
    EXPECT_EQ(error.rfind("no solution for 19 g of NITROUS OXIDE with 10 g of HTPB at 30 psi, "
                          "area ratio 5: result refused: exit: the temperature rises",
                          0),
              0u)
        << error;
}

}  // namespace

// A finite-area combustor's result: the injector, the combustor end at a
// higher entropy, then the nozzle's stations at the combustor end's entropy.
TEST(ResultChecks, StationsOfAFiniteAreaCombustor) {
    const Performance base = sound();
    // Builds a new result from the constant base at each call, so the faults below stay
    // independent of each other.
    const auto combustor = [&] {
        Performance r = base;
        Station injector = base.chamber, end = base.chamber, subsonic = base.throat;
        injector.pressure_bar = 21.0;
        injector.entropy_j_kg_k = 9400.0;  // below the combustor end's
        end.pressure_bar = 20.0;
        end.velocity_m_s = 300.0;
        subsonic.pressure_bar = 15.0;
        subsonic.area_ratio = 2.0;
        // The list is not in order of flow: the throat at 11.4 bar stands ahead of the subsonic
        // station at 15 bar. Pressures therefore cannot be required to fall from one entry to the
        // next; each station is judged by its kind. The kinds must match entry for entry, and the
        // faults below address stations by their index here.
        r.stations = {injector, end, base.throat, subsonic, base.exit};
        r.kinds = {StationKind::injector, StationKind::combustor_end, StationKind::throat,
                   StationKind::subsonic, StationKind::supersonic};
        return r;
    };
    Problem p = problem(ExpansionMode::shifting);
    p.contraction_ratio = 3.0;
    std::string error;
    EXPECT_TRUE(check_result(p, combustor(), error)) << error;

    // The first fault sets the entropy to 9400, the injector's own value, which proves that the
    // nozzle is held to the combustor end's 9500 instead. The subsonic fault's 10 bar lies below
    // the throat's 11.4, and the throat's 22 bar lies above the injector's 21.
    const struct {
        const char* what;
        std::size_t station;
        void (*spoil)(Station&);
        const char* message;
    } faults[] = {
        {"entropy off the combustor end's", 4, [](Station& s) { s.entropy_j_kg_k = 9400.0; },
         "supersonic station: the entropy"},
        {"subsonic below the throat's pressure", 3, [](Station& s) { s.pressure_bar = 10.0; },
         "subsonic station: the pressure is not above"},
        {"pressure above the injector's", 2, [](Station& s) { s.pressure_bar = 22.0; },
         "throat: the pressure"},
        {"a temperature that is no number", 1, [](Station& s) { s.temperature_k = NAN; },
         "combustor end"},
    };
    for (const auto& f : faults) {
        Performance r = combustor();
        f.spoil(r.stations[f.station]);
        EXPECT_FALSE(check_result(p, r, error)) << f.what;
        EXPECT_EQ(error.rfind(f.message, 0), 0u) << f.what << ": " << error;
    }
}
