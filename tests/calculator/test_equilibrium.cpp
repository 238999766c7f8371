// The equilibrium solver: element balance, agreement with NASA CEA's
// chamber compositions, and condensed carbon entering and leaving; the
// product set's table of the gases' coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "equilibrium.h"
#include "gas_kernels.h"
#include "physics_fixtures.h"

using physics_test::shipped_data;

namespace {

double fraction(const Equilibrium& eq, const char* name) {
    for (std::size_t j = 0; j < eq.species_count(); ++j)
        if (eq.species(j).name == name)
            return eq.moles(j) / eq.state().total_moles;
    return -1.0;  // not a candidate product
}

// sum_j a_ij n_j against b0_i, relative to the largest b0.
double element_imbalance(const ThermoData& d, const Equilibrium& eq,
                         const std::vector<double>& b0) {
    double worst = 0.0, scale = 0.0;
    for (double b : b0)
        scale = std::max(scale, b);
    for (std::size_t i = 0; i < b0.size(); ++i) {
        double b = 0.0;
        for (std::size_t j = 0; j < eq.species_count(); ++j)
            b += eq.species(j).atoms[i] * eq.moles(j);
        worst = std::max(worst, std::fabs(b - b0[i]) / scale);
    }
    (void)d;
    return worst;
}

// Hydrogen and oxygen gases at 298.15 K, O/F 6 by mass.
std::vector<double> hydrogen_oxygen(const ThermoData& d) {
    std::vector<double> b(d.element_symbols.size(), 0.0);
    b[static_cast<std::size_t>(d.element_index("H"))] = 2.0 * (1000.0 / 7.0) / 2.01588;
    b[static_cast<std::size_t>(d.element_index("O"))] = 2.0 * (6000.0 / 7.0) / 31.9988;
    return b;
}

// The chamber of a problem (its reactants' enthalpy, its pressure) solved
// from a cold start into eq; b0 gets the mixture's element moles.
void solve_chamber(const ThermoData& d, const Problem& p, Equilibrium& eq,
                   std::vector<double>& b0) {
    b0 = physics_test::element_moles(d, p);
    std::string error;
    ASSERT_TRUE(eq.set_mixture(d, b0, error)) << error;
    ASSERT_TRUE(eq.solve(Equilibrium::Fixed::hp, physics_test::enthalpy(d, p),
                         p.chamber_pressure_bar, error))
        << error;
}

}  // namespace

TEST(Equilibrium, HydrogenOxygenChamberAsCEA) {
    // CEA: H2/O2 gases (h = 0), O/F 6, 300 psia (20.684191 bar): T and mole
    // fractions of its chamber column.
    const ThermoData& d = shipped_data();
    const std::vector<double> b0 = hydrogen_oxygen(d);
    Equilibrium eq;
    std::string error;
    ASSERT_TRUE(eq.set_mixture(d, b0, error)) << error;
    ASSERT_TRUE(eq.solve(Equilibrium::Fixed::hp, 0.0, 20.684191337428686, error)) << error;
    EXPECT_NEAR(eq.state().t_k, 3431.5269692914208, 0.01);
    const struct {
        const char* name;
        double x;
    } cea[] = {{"H2O", 0.61264}, {"H2", 0.25227}, {"OH", 0.06431},  {"H", 0.05575},
               {"O", 0.00773},   {"O2", 0.00725}, {"HO2", 0.00004}, {"H2O2", 0.00001}};
    for (const auto& c : cea)
        EXPECT_NEAR(fraction(eq, c.name), c.x, 0.6e-5) << c.name;
    EXPECT_EQ(fraction(eq, "CO"), -1.0);  // no carbon: not a candidate
    EXPECT_LT(element_imbalance(d, eq, b0), 1e-13);
    EXPECT_NEAR(eq.state().h, 0.0, 1e-6);
}

TEST(Equilibrium, FixedTemperatureAndEntropyReproduceTheState) {
    const ThermoData& d = shipped_data();
    const std::vector<double> b0 = hydrogen_oxygen(d);
    Equilibrium hp, tp, sp;
    std::string error;
    ASSERT_TRUE(hp.set_mixture(d, b0, error) && tp.set_mixture(d, b0, error)
                && sp.set_mixture(d, b0, error));
    ASSERT_TRUE(hp.solve(Equilibrium::Fixed::hp, -1.0e6, 50.0, error)) << error;
    ASSERT_TRUE(tp.solve(Equilibrium::Fixed::tp, hp.state().t_k, 50.0, error)) << error;
    ASSERT_TRUE(sp.solve(Equilibrium::Fixed::sp, hp.state().s, 50.0, error)) << error;
    EXPECT_NEAR(tp.state().h, -1.0e6, 1e-6);
    EXPECT_NEAR(sp.state().t_k, hp.state().t_k, 1e-8);
    EXPECT_NEAR(fraction(sp, "OH"), fraction(hp, "OH"), 1e-12);
}

TEST(Equilibrium, FirstOrderStartsReachTheSolutionOfAFullSolve) {
    // From the same solution, solves with the first-order start and without
    // it land on the same equilibrium: a wrong slope in ln T, ln n_j or the
    // potentials would show at once where the start is taken as the
    // solution (moves below 1e-7, no Newton step) and as extra steps
    // elsewhere. Moves as a nozzle's searches make them: along the
    // isentrope, onto a nearby one, and at a new enthalpy.
    const ThermoData& d = shipped_data();
    const std::vector<double> b0 = hydrogen_oxygen(d);
    Equilibrium chamber;
    std::string error;
    ASSERT_TRUE(chamber.set_mixture(d, b0, error)) << error;
    chamber.set_predictor(true);
    ASSERT_TRUE(chamber.solve(Equilibrium::Fixed::hp, 0.0, 20.684191337428686, error)) << error;
    const MixtureState c = chamber.state();
    const struct {
        Equilibrium::Fixed fixed;
        double value, p_bar;
        bool carried;  // the start is the solution
    } moves[] = {
        {Equilibrium::Fixed::sp, c.s, c.p_bar * (1.0 + 2e-9), true},
        {Equilibrium::Fixed::sp, c.s, c.p_bar * (1.0 - 6e-8), true},
        {Equilibrium::Fixed::sp, c.s * (1.0 + 3e-9), c.p_bar, true},
        {Equilibrium::Fixed::sp, c.s * (1.0 - 1e-9), c.p_bar * (1.0 + 1e-4), false},
        {Equilibrium::Fixed::sp, c.s, c.p_bar * 0.6, false},
        {Equilibrium::Fixed::hp, c.h + 0.5, c.p_bar * (1.0 + 5e-8), true},
        {Equilibrium::Fixed::hp, c.h - 2e3, c.p_bar * 0.98, false},
        {Equilibrium::Fixed::tp, c.t_k * (1.0 + 4e-8), c.p_bar, true},
    };
    for (const auto& m : moves) {
        Equilibrium with = chamber, without = chamber;
        without.set_predictor(false);
        ASSERT_TRUE(with.solve(m.fixed, m.value, m.p_bar, error)) << error;
        ASSERT_TRUE(without.solve(m.fixed, m.value, m.p_bar, error)) << error;
        const std::string where =
            "move to " + std::to_string(m.value) + ", " + std::to_string(m.p_bar) + " bar";
        EXPECT_NEAR(with.state().t_k / without.state().t_k, 1.0, 1e-12) << where;
        EXPECT_NEAR(with.state().gamma_s / without.state().gamma_s, 1.0, 1e-11) << where;
        for (std::size_t j = 0; j < with.species_count(); ++j)
            EXPECT_NEAR(with.moles(j), without.moles(j), 1e-11 * c.total_moles)
                << where << ": " << with.species(j).name;
        for (std::size_t i = 0; i < with.element_potentials().size(); ++i)
            EXPECT_NEAR(with.element_potentials()[i], without.element_potentials()[i], 1e-9)
                << where;
        EXPECT_LT(element_imbalance(d, with, b0), 1e-12) << where;
        if (m.carried)
            EXPECT_EQ(with.iterations(), 0) << where;
        else
            EXPECT_LE(with.iterations(), without.iterations()) << where;
    }
}

TEST(Equilibrium, NoFirstOrderStartWithACondensedPhase) {
    // Solid carbon in the chamber: the start is the last solution itself,
    // the solve the same bits as without the first-order start.
    const ThermoData& d = shipped_data();
    const Problem p = physics_test::grid_problem(2, 1.0, 300.0, 5.0, ExpansionMode::frozen);
    Equilibrium with;
    std::string error;
    ASSERT_TRUE(with.set_mixture(d, physics_test::element_moles(d, p), error)) << error;
    with.set_predictor(true);
    ASSERT_TRUE(
        with.solve(Equilibrium::Fixed::hp, physics_test::enthalpy(d, p), 20.684191337428686, error))
        << error;
    ASSERT_GT(fraction(with, "C(gr)"), 0.3);
    Equilibrium without = with;
    without.set_predictor(false);
    const double s = with.state().s, p_bar = with.state().p_bar * (1.0 + 1e-8);
    ASSERT_TRUE(with.solve(Equilibrium::Fixed::sp, s, p_bar, error)) << error;
    ASSERT_TRUE(without.solve(Equilibrium::Fixed::sp, s, p_bar, error)) << error;
    EXPECT_EQ(with.state().t_k, without.state().t_k);
    EXPECT_EQ(with.iterations(), without.iterations());
    EXPECT_GT(with.iterations(), 0);
}

TEST(Equilibrium, SolidCarbonAsCEAFuelRich) {
    // HTPB with nitrous oxide at O/F 1 and 300 psi: CEA's chamber holds
    // 0.33185 C(gr) by moles at 1456.116 K.
    const ThermoData& d = shipped_data();
    const Problem p = physics_test::grid_problem(2, 1.0, 300.0, 5.0, ExpansionMode::frozen);
    const std::vector<double> b0 = physics_test::element_moles(d, p);
    Equilibrium eq;
    std::string error;
    ASSERT_TRUE(eq.set_mixture(d, b0, error)) << error;
    ASSERT_TRUE(
        eq.solve(Equilibrium::Fixed::hp, physics_test::enthalpy(d, p), 20.684191337428686, error))
        << error;
    EXPECT_NEAR(eq.state().t_k, 1456.11631258, 0.02);
    const struct {
        const char* name;
        double x;
    } cea[] = {{"C(gr)", 0.33185}, {"H2", 0.34434},  {"CO", 0.15287},  {"N2", 0.15407},
               {"CH4", 0.01187},   {"H2O", 0.00389}, {"CO2", 0.00072}, {"HCN", 0.00021}};
    for (const auto& c : cea)
        EXPECT_NEAR(fraction(eq, c.name), c.x, 0.6e-5) << c.name;
    EXPECT_LT(element_imbalance(d, eq, b0), 1e-13);
    // Gas moles exclude the solid: the two molar masses differ.
    EXPECT_GT(eq.state().total_moles, eq.state().gas_moles * 1.4);
}

TEST(Equilibrium, CondensedCarbonEntersAndLeavesOnWarmStarts) {
    // One solver carried across the carbon boundary both ways must land on
    // the cold-start solution: C(gr) added when its test turns negative,
    // dropped when its moles would turn negative.
    const ThermoData& d = shipped_data();
    const double sequence[] = {7.0, 1.0, 2.0, 4.0, 1.5, 12.0, 1.0};
    Equilibrium warm;
    std::string error;
    bool first = true;
    for (double of : sequence) {
        const Problem p = physics_test::grid_problem(2, of, 300.0, 5.0, ExpansionMode::frozen);
        const std::vector<double> b0 = physics_test::element_moles(d, p);
        if (first) {
            ASSERT_TRUE(warm.set_mixture(d, b0, error));
        } else {
            warm.set_elements(b0);
        }
        first = false;
        const double h0 = physics_test::enthalpy(d, p);
        ASSERT_TRUE(warm.solve(Equilibrium::Fixed::hp, h0, 20.0, error)) << of << error;
        Equilibrium cold;
        ASSERT_TRUE(cold.set_mixture(d, b0, error));
        ASSERT_TRUE(cold.solve(Equilibrium::Fixed::hp, h0, 20.0, error)) << of << error;
        const double carbon = fraction(warm, "C(gr)");
        EXPECT_EQ(carbon > 0.0, of <= 2.0) << "O/F " << of << ": C(gr) " << carbon;
        EXPECT_NEAR(carbon, fraction(cold, "C(gr)"), 1e-12) << of;
        EXPECT_NEAR(warm.state().t_k, cold.state().t_k, 1e-9 * cold.state().t_k) << of;
        EXPECT_LT(element_imbalance(d, warm, b0), 1e-13) << of;
    }
}

TEST(Equilibrium, CondensedPhaseFollowsItsTemperatureInterval) {
    // Water-rich gas at 10 bar cooled at fixed T: liquid water below its
    // boiling point (453 K at 10 bar), ice below 273.15 K, gas only above.
    const ThermoData& d = shipped_data();
    std::vector<double> b(d.element_symbols.size(), 0.0);
    b[static_cast<std::size_t>(d.element_index("H"))] = 2.0 * 50.0;
    b[static_cast<std::size_t>(d.element_index("O"))] = 50.0;
    b[static_cast<std::size_t>(d.element_index("N"))] = 2.0;
    const struct {
        double t;
        double ice, liquid;
    } cases[] = {{600.0, 0, 0}, {400.0, 0, 1}, {300.0, 0, 1}, {250.0, 1, 0}};
    Equilibrium eq;
    std::string error;
    ASSERT_TRUE(eq.set_mixture(d, b, error));
    for (const auto& c : cases) {
        ASSERT_TRUE(eq.solve(Equilibrium::Fixed::tp, c.t, 10.0, error)) << c.t << error;
        EXPECT_EQ(fraction(eq, "H2O(cr)") > 0.0, c.ice > 0) << c.t;
        EXPECT_EQ(fraction(eq, "H2O(L)") > 0.0, c.liquid > 0) << c.t;
        EXPECT_LT(element_imbalance(d, eq, b), 1e-11) << c.t;
    }
}

TEST(Equilibrium, RefusesUnusableMixtures) {
    const ThermoData& d = shipped_data();
    Equilibrium eq;
    std::string error;
    EXPECT_FALSE(eq.set_mixture(d, std::vector<double>(d.element_symbols.size(), 0.0), error));
    EXPECT_NE(error.find("no elements"), std::string::npos);
    std::vector<double> negative(d.element_symbols.size(), 1.0);
    negative[0] = -1.0;
    EXPECT_FALSE(eq.set_mixture(d, negative, error));
    std::vector<double> b(d.element_symbols.size(), 10.0);
    ASSERT_TRUE(eq.set_mixture(d, b, error));
    EXPECT_FALSE(eq.solve(Equilibrium::Fixed::hp, 0.0, -1.0, error));
    // An enthalpy no temperature can reach ends with an error, not a hang.
    EXPECT_FALSE(eq.solve(Equilibrium::Fixed::hp, -1e9, 10.0, error));
    EXPECT_FALSE(error.empty());
}

namespace {

// Water with a little nitrogen and oxygen, mostly condensed near 273 K at
// 1 bar. (The spare oxygen keeps hydrogen and oxygen apart in the gas: with
// water alone their balances would be one.)
std::vector<double> wet_nitrogen(const ThermoData& d) {
    std::vector<double> b(d.element_symbols.size(), 0.0);
    b[static_cast<std::size_t>(d.element_index("H"))] = 2.0 * 50.0;
    b[static_cast<std::size_t>(d.element_index("O"))] = 51.0;
    b[static_cast<std::size_t>(d.element_index("N"))] = 2.0;
    return b;
}

}  // namespace

TEST(Equilibrium, IceAndWaterCoexistAtTheMeltingPoint) {
    // With the enthalpy (or entropy) between that of all ice and all liquid
    // at 273.15 K, the two phases share the water at exactly 273.15 K, the
    // liquid's share rising in proportion; beyond either end one phase
    // remains, on its side of the transition.
    const ThermoData& d = shipped_data();
    const std::vector<double> b = wet_nitrogen(d);
    const double t_melt = 273.15, p = 1.0;
    Equilibrium ice, water;
    std::string error;
    ASSERT_TRUE(ice.set_mixture(d, b, error) && water.set_mixture(d, b, error));
    ASSERT_TRUE(ice.solve(Equilibrium::Fixed::tp, t_melt * (1 - 1e-8), p, error)) << error;
    ASSERT_TRUE(water.solve(Equilibrium::Fixed::tp, t_melt * (1 + 1e-8), p, error)) << error;
    ASSERT_GT(fraction(ice, "H2O(cr)"), 0.5);
    ASSERT_GT(fraction(water, "H2O(L)"), 0.5);
    const double condensed = fraction(ice, "H2O(cr)") * ice.state().total_moles;
    for (const bool by_entropy : {false, true}) {
        const double lo = by_entropy ? ice.state().s : ice.state().h;
        const double hi = by_entropy ? water.state().s : water.state().h;
        for (double share : {-0.2, 0.01, 0.3, 0.7, 0.99, 1.2}) {
            Equilibrium eq;
            ASSERT_TRUE(eq.set_mixture(d, b, error));
            const double value = lo + share * (hi - lo);
            ASSERT_TRUE(eq.solve(by_entropy ? Equilibrium::Fixed::sp : Equilibrium::Fixed::hp,
                                 value, p, error))
                << share << ": " << error;
            const double n = eq.state().total_moles;
            const double liquid = std::max(0.0, fraction(eq, "H2O(L)")) * n;
            const double solid = std::max(0.0, fraction(eq, "H2O(cr)")) * n;
            if (share < 0.0) {
                EXPECT_LT(eq.state().t_k, t_melt) << share;
                EXPECT_EQ(liquid, 0.0) << share;
            } else if (share > 1.0) {
                EXPECT_GT(eq.state().t_k, t_melt) << share;
                EXPECT_EQ(solid, 0.0) << share;
            } else {
                EXPECT_EQ(eq.state().t_k, t_melt) << share;
                // (to the data's precision: the two phases' Gibbs energies
                // meet 0.03 K from their common bound)
                EXPECT_NEAR(liquid / (liquid + solid), share, 1e-6) << share;
                EXPECT_NEAR(liquid + solid, condensed, 1e-6 * condensed) << share;
            }
            EXPECT_NEAR(by_entropy ? eq.state().s : eq.state().h, value,
                        1e-10 * std::fabs(hi - lo) + 1e-9)
                << share;
            EXPECT_LT(element_imbalance(d, eq, b), 1e-12) << share;
        }
    }
}

TEST(Equilibrium, IonsBalanceTheirCharges) {
    // Aluminium burnt in oxygen (O/F 0.89, 500 psi) ionises at 4,900 K: with
    // ions the electron, AL+, ALO- and others join, and their charges
    // cancel. Cooled to 1,500 K the ions fall below the iteration's traces:
    // the charge row then rests, and the solve still ends. Without ions,
    // no ion is a candidate.
    const ThermoData& d = physics_test::shipped_data({"O", "AL", "E"});
    const std::vector<Reactant> reactants = {{"OXYGEN", {{"O", 2}}, 0.0, 47.0899470899},
                                             {"ALUMINIUM", {{"AL", 1}}, 0.0, 52.9100529101}};
    ReactantMixture m;
    std::string error;
    ASSERT_TRUE(mix_reactants(d, reactants, m, error)) << error;
    const std::size_t e = static_cast<std::size_t>(d.element_index("E"));
    auto charges = [&](const Equilibrium& eq, double& positive, double& negative) {
        positive = negative = 0.0;
        for (std::size_t j = 0; j < eq.species_count(); ++j) {
            const double q = eq.species(j).atoms[e] * eq.moles(j);
            (q < 0.0 ? positive : negative) += std::fabs(q);
        }
    };
    Equilibrium ions, neutral;
    ASSERT_TRUE(ions.set_mixture(d, m.element_moles, error, true)) << error;
    ASSERT_TRUE(neutral.set_mixture(d, m.element_moles, error, false)) << error;
    ASSERT_TRUE(ions.solve(Equilibrium::Fixed::hp, m.enthalpy, 34.47378646584, error)) << error;
    ASSERT_TRUE(neutral.solve(Equilibrium::Fixed::hp, m.enthalpy, 34.47378646584, error)) << error;
    // NASA CEA, chamber: 4,926.0128 K with ions, 4,927.3141 K without.
    EXPECT_NEAR(ions.state().t_k, 4926.012824822595, 1e-5 * 4926.0);
    EXPECT_NEAR(neutral.state().t_k, 4927.314106191463, 1e-5 * 4927.0);
    EXPECT_NEAR(fraction(ions, "e-"), 0.000172, 0.6e-6);
    EXPECT_NEAR(fraction(ions, "AL+"), 0.00132, 0.6e-5);
    EXPECT_NEAR(fraction(ions, "ALO-"), 0.00123, 0.6e-5);
    double positive = 0.0, negative = 0.0;
    charges(ions, positive, negative);
    EXPECT_GT(positive, 1e-3 * ions.state().total_moles);
    EXPECT_NEAR(positive, negative, 1e-12 * positive);
    EXPECT_EQ(fraction(neutral, "e-"), -1.0);  // not a candidate
    EXPECT_EQ(fraction(neutral, "AL+"), -1.0);
    ASSERT_TRUE(ions.solve(Equilibrium::Fixed::tp, 1500.0, 1.0, error)) << error;
    charges(ions, positive, negative);
    EXPECT_LT(positive, 1e-12 * ions.state().total_moles);
    EXPECT_LT(element_imbalance(d, ions, m.element_moles), 1e-12);
}

TEST(Equilibrium, TraceGasesLeaveWhenCooledAndReturnWhenHeated) {
    // Dissociation products (atoms, radicals) are major gases at 3,500 K and
    // fall below the trace limit at 600 K, where they leave the iteration;
    // heated back, the screen of the gases out of it must bring them all
    // back: the warm solve ends where a fresh one does. Two, four and five
    // elements (the screen's general pass and its passes for four and five).
    const struct {
        std::vector<std::string> elements;
        std::vector<double> moles;  // per kg, in the order of elements
    } systems[] = {{{"H", "O"}, {111.0, 55.0}},
                   {{"C", "H", "O", "N"}, {20.0, 40.0, 40.0, 10.0}},
                   {{"C", "H", "O", "N", "CL"}, {20.0, 40.0, 40.0, 10.0, 5.0}}};
    for (const auto& system : systems) {
        const ThermoData& d = shipped_data(system.elements);
        std::vector<double> b(d.element_symbols.size(), 0.0);
        for (std::size_t i = 0; i < system.elements.size(); ++i)
            b[static_cast<std::size_t>(d.element_index(system.elements[i]))] = system.moles[i];
        const std::string label = std::to_string(system.elements.size()) + " elements";
        std::string error;
        Equilibrium fresh, warm;
        ASSERT_TRUE(fresh.set_mixture(d, b, error)) << error;
        ASSERT_TRUE(warm.set_mixture(d, b, error)) << error;
        ASSERT_TRUE(fresh.solve(Equilibrium::Fixed::tp, 3500.0, 20.0, error)) << error;
        ASSERT_TRUE(warm.solve(Equilibrium::Fixed::tp, 3500.0, 20.0, error)) << error;
        ASSERT_TRUE(warm.solve(Equilibrium::Fixed::tp, 600.0, 20.0, error)) << error;
        // Gases above 1e-10 when hot that left when cold.
        std::vector<std::size_t> left;
        for (std::size_t j = 0; j < fresh.species_count(); ++j)
            if (fresh.moles(j) > 1e-10 * fresh.state().total_moles && warm.moles(j) == 0.0)
                left.push_back(j);
        EXPECT_GE(left.size(), 2u) << label;
        ASSERT_TRUE(warm.solve(Equilibrium::Fixed::tp, 3500.0, 20.0, error)) << error;
        for (std::size_t j = 0; j < fresh.species_count(); ++j) {
            const double x = fresh.moles(j) / fresh.state().total_moles;
            const double y = warm.moles(j) / warm.state().total_moles;
            if (x > 1e-12 || y > 1e-12) {
                EXPECT_NEAR(y, x, 1e-8 * x) << fresh.species(j).name << ", " << label;
            }
        }
        for (const std::size_t j : left)
            EXPECT_GT(warm.moles(j), 0.0) << fresh.species(j).name << ", " << label;
    }
}

// The Newton steps of a chamber's solve from a cold start (T free, quick
// start included) stay within the steps taken today, with the elements
// balanced. A cold start is meant to succeed at its first, quickest try;
// one that fails costs a start from scratch, several times the steps.
//  - The quick start begins near the equilibrium at 3000 K: the products
//    of least Gibbs energy (alumina condensed from the start where the
//    fuel holds aluminium) and the amounts their element potentials give
//    the other gases. A chamber then takes 5 to 8 steps in all, rich or
//    lean; from the balanced estimate (each gas an equal share of its
//    elements) these took 10 to 15, and without the condensed alumina in
//    the start the aluminised ones take 9 and 10; hydrogen and oxygen
//    alone took 9.
//  - HTPB lean, near the ratio where solid carbon forms, and rich: two full
//    Newton steps in a row whose corrections c_last, c give c^2 / c_last
//    below the tolerance leave no step to confirm them (that step made
//    these one or two more, lean and at O/F 1.5); at O/F 3 solid carbon,
//    far beyond saturation where the trace gases join, joins with them (a
//    round converged without it first made five or six more).
//  - Solid carbon (O/F 1 and 2), and cold fuel-rich gases (550 to 1300 K at
//    O/F 1) where methane, left out of the quick start's gases, is a major
//    product when the trace gases join: bounds with a quarter to spare.
TEST(Equilibrium, ChamberStepsFromAColdStart) {
    const ThermoData& chon = shipped_data();
    const ThermoData& with_al = shipped_data({"C", "H", "O", "N", "AL"});
    const struct {
        int fuel;
        double of, psi;
        double aluminium;  // share of the fuel's mass
        int most_steps;
    } cases[] = {// from the least-Gibbs products
                 {2, 5.0, 300.0, 0.0, 8},
                 {2, 7.0, 800.0, 0.0, 8},
                 {2, 12.0, 300.0, 0.0, 8},
                 {2, 20.0, 300.0, 0.0, 8},
                 {3, 8.0, 300.0, 0.0, 8},
                 {8, 3.0, 300.0, 0.0, 8},
                 {3, 3.0, 300.0, 0.2, 8},
                 {3, 7.0, 300.0, 0.2, 8},
                 // no confirming step; solid carbon joining with the trace gases
                 {2, 7.0, 300.0, 0.0, 6},
                 {2, 7.0, 30.0, 0.0, 5},
                 {2, 3.0, 300.0, 0.0, 9},
                 {2, 3.0, 30.0, 0.0, 9},
                 {2, 1.5, 300.0, 0.0, 8},
                 // solid carbon and cold fuel-rich gases
                 {2, 12.0, 30.0, 0.0, 14},
                 {2, 1.0, 300.0, 0.0, 21},
                 {2, 2.0, 800.0, 0.0, 19},
                 {3, 1.0, 300.0, 0.0, 28},
                 {3, 1.0, 30.0, 0.0, 29},
                 {7, 1.0, 300.0, 0.0, 41},
                 {7, 1.0, 800.0, 0.0, 40},
                 {106, 1.0, 300.0, 0.0, 20}};
    for (const auto& c : cases) {
        const ThermoData& d = c.aluminium > 0.0 ? with_al : chon;
        Problem p = physics_test::grid_problem(c.fuel, c.of, c.psi, 5.0, ExpansionMode::frozen);
        if (c.aluminium > 0.0) {
            const auto& al = physics_test::propellant(10);  // aluminium
            p.reactants.push_back({al.name, al.formula, al.dhf_kj_mol, 10.0 * c.aluminium});
            p.reactants[1].mass_g = 10.0 * (1.0 - c.aluminium);
        }
        std::vector<double> b0;
        Equilibrium eq;
        ASSERT_NO_FATAL_FAILURE(solve_chamber(d, p, eq, b0));
        EXPECT_LE(eq.iterations(), c.most_steps)
            << "fuel " << c.fuel << ", O/F " << c.of << ", " << c.psi << " psi";
        EXPECT_LT(element_imbalance(d, eq, b0), 1e-13) << c.fuel << " " << c.of << " " << c.psi;
    }
    // Two elements and no carbon: hydrogen and oxygen.
    const std::vector<double> b0 = hydrogen_oxygen(chon);
    Equilibrium eq;
    std::string error;
    ASSERT_TRUE(eq.set_mixture(chon, b0, error)) << error;
    ASSERT_TRUE(eq.solve(Equilibrium::Fixed::hp, 0.0, 20.684191337428686, error)) << error;
    EXPECT_LE(eq.iterations(), 8);
}

// The product set of one mole of atoms of each of the elements (the
// electron aside), from the shipped data.
static bool build_atom_set(const std::vector<std::string>& elements, bool ions, ProductSet& set) {
    const ThermoData& d = physics_test::shipped_data(elements);
    std::vector<double> b(d.element_symbols.size(), 0.0);
    for (const std::string& e : elements)
        if (e != kElectronSymbol)
            b[static_cast<std::size_t>(d.element_index(e))] = 1.0;
    std::string error;
    const bool built = build_product_set(d, b, ions, set, error);
    EXPECT_TRUE(built) << error;
    return built;
}

// The product set's table of the gases' coefficients, range by range of T,
// gives each gas the interval that its own data picks, so the properties
// from it are the same bits as the species' own: at every bound of the
// table (an interval holds its upper bound), just above it, inside each
// interval and beyond the data at both ends. Systems of one to many rows,
// ions included.
TEST(ProductSet, GasTableGivesTheSpeciesOwnPropertiesBitForBit) {
    const struct {
        std::vector<std::string> elements;
        bool ions;
    } systems[] = {{{"H", "O"}, false},
                   {{"C", "H", "O", "N"}, false},
                   {{"C", "H", "O", "N", "AL", "CL", "E"}, true},
                   {{"B", "F", "H", "K", "MG", "O", "E"}, true}};
    for (const auto& system : systems) {
        ProductSet set;
        ASSERT_TRUE(build_atom_set(system.elements, system.ions, set));
        const std::size_t ng = set.gas_count;
        ASSERT_GT(ng, 0u);
        std::vector<double> temperatures = {10.0, 50.0, 20000.0, 1e6};
        for (const double bound : set.gas_bounds) {
            temperatures.push_back(bound);
            temperatures.push_back(std::nextafter(bound, 0.0));
            temperatures.push_back(std::nextafter(bound, 1e300));
        }
        for (std::size_t j = 0; j < ng; ++j)
            for (const ThermoInterval& c : set.species[j]->intervals)
                temperatures.push_back(0.5 * (c.t_low + c.t_high));
        for (const double t : temperatures) {
            const TemperaturePowers tp(t);
            const GasTable gases = set.gases_at(t);
            for (std::size_t j = 0; j < ng; ++j) {
                const SpeciesProperties own = set.species[j]->properties(tp);
                const SpeciesProperties table = gases.properties(j, tp);
                ASSERT_EQ(table.cp, own.cp) << set.species[j]->name << " at " << t << " K";
                ASSERT_EQ(table.h, own.h) << set.species[j]->name << " at " << t << " K";
                ASSERT_EQ(table.s, own.s) << set.species[j]->name << " at " << t << " K";
            }
        }
    }
}

// Every candidate's properties at the start temperature, which the set
// computes for the gases from its table, are the bits of the species' own:
// for sets of a few gases to many, condensed species and ions included.
TEST(ProductSet, StartPropertiesAreTheSpeciesOwnBitForBit) {
    const struct {
        std::vector<std::string> elements;
        bool ions;
    } systems[] = {{{"H"}, false},
                   {{"H", "O"}, false},
                   {{"H", "O", "E"}, true},
                   {{"C", "H", "O", "N"}, false},
                   {{"C", "H", "O", "N", "E"}, true},
                   {{"C", "H", "O", "N", "AL", "CL", "E"}, true},
                   {{"B", "F", "H", "K", "MG", "O", "E"}, true}};
    for (const auto& system : systems) {
        ProductSet set;
        ASSERT_TRUE(build_atom_set(system.elements, system.ions, set));
        const TemperaturePowers tp(ProductSet::kStartT);
        ASSERT_EQ(set.start_properties.size(), set.species.size());
        for (std::size_t j = 0; j < set.species.size(); ++j) {
            const SpeciesProperties own = set.species[j]->properties(tp);
            const SpeciesProperties& start = set.start_properties[j];
            EXPECT_EQ(std::memcmp(&own, &start, sizeof own), 0)
                << set.species[j]->name << ": cp " << start.cp << " h " << start.h << " s "
                << start.s << ", own " << own.cp << " " << own.h << " " << own.s;
        }
    }
}

// A substance's lowest phase is a candidate 50 K below its data, on its
// polynomials extrapolated (as NASA CEA takes it there), and below that on
// a continuation at constant cp (where the polynomials leave physics:
// LiCl(cr)'s cp below zero from 133 K, alpha-quartz's and monoclinic
// zirconia's far below at 60 K): their cp at the allowance's end, or the
// data's own end's where theirs is below zero there already (MgF2(cr)); h
// and s run on continuously, and s rises with T all the way down. The
// other phases keep their polynomials.
TEST(ProductSet, LowestPhaseContinuedAtConstantCpBelowItsAllowance) {
    const struct {
        std::vector<std::string> elements;
        const char* lowest;
    } cases[] = {{{"CL", "LI"}, "LiCL(cr)"},        {{"O", "SI"}, "SiO2(a-qz)"},
                 {{"O", "ZR"}, "ZrO2(III)"},        {{"C", "H", "O", "N"}, "C(gr)"},
                 {{"C", "H", "O", "N"}, "H2O(cr)"}, {{"F", "MG"}, "MgF2(cr)"}};
    for (const auto& c : cases) {
        ProductSet set;
        ASSERT_TRUE(build_atom_set(c.elements, false, set));
        bool found = false;
        for (std::size_t j = set.gas_count; j < set.species.size(); ++j) {
            const Species& sp = *set.species[j];
            const ThermoInterval& first = sp.intervals.front();
            const double t0 = set.lowest_t[j - set.gas_count];
            auto polynomials = [&](double t) {
                return interval_properties(first, TemperaturePowers(t));
            };
            const bool lowest = t0 < sp.t_low();
            const double below = lowest ? t0 : 0.5 * sp.t_low();
            for (double t : {std::nextafter(t0, 1e300), t0 + 1.0, sp.t_low()}) {
                const SpeciesProperties own = sp.properties(t), data = polynomials(t);
                EXPECT_EQ(own.cp, data.cp) << sp.name << " at " << t << " K";
                EXPECT_EQ(own.h, data.h) << sp.name << " at " << t << " K";
                EXPECT_EQ(own.s, data.s) << sp.name << " at " << t << " K";
            }
            if (!lowest) {
                EXPECT_EQ(sp.properties(below).cp, polynomials(below).cp) << sp.name;
                continue;
            }
            found = found || sp.name == c.lowest;
            const SpeciesProperties at = sp.properties(t0), data = polynomials(t0);
            EXPECT_NEAR(at.h, data.h, 1e-9 * std::fabs(data.h)) << sp.name;
            EXPECT_NEAR(at.s, data.s, 1e-9 * std::fabs(data.s) + 1e-12) << sp.name;
            const double cp = data.cp > 0.0 ? data.cp : polynomials(sp.t_low()).cp;
            EXPECT_GT(cp, 0.0) << sp.name;
            double s_above = at.s;
            for (double t = t0 - 1e-6; t > 10.0; t -= 10.0) {
                const SpeciesProperties p = sp.properties(t);
                EXPECT_EQ(p.cp, cp) << sp.name << " at " << t << " K";
                EXPECT_LT(p.s, s_above) << sp.name << " at " << t << " K";
                s_above = p.s;
            }
        }
        EXPECT_TRUE(found) << c.lowest;
    }
}

// The tables are made on first use by whichever thread asks first: threads
// asking for them all at once, on a set none has used yet, all get the
// same tables.
TEST(ProductSet, GasTablesMadeOnceForThreadsAskingAtOnce) {
    const ThermoData& d = shipped_data();
    ProductSet set;
    std::string error;
    ASSERT_TRUE(build_product_set(d, hydrogen_oxygen(d), false, set, error)) << error;
    const std::size_t ranges = set.gas_bounds.size() + 1;
    ASSERT_GE(ranges, 2u);
    constexpr int kThreads = 8;
    std::vector<std::vector<const double*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k)
        threads.emplace_back([&, k] {
            for (std::size_t r = 0; r < ranges; ++r)
                seen[static_cast<std::size_t>(k)].push_back(set.gas_table((r + k) % ranges));
        });
    for (std::thread& t : threads)
        t.join();
    for (int k = 0; k < kThreads; ++k)
        for (std::size_t r = 0; r < ranges; ++r)
            EXPECT_EQ(seen[static_cast<std::size_t>(k)][r], set.gas_table((r + k) % ranges));
    // The table of the range of 3000 K against the species' own data.
    const double* c = set.gas_table(set.gas_range(3000.0));
    for (std::size_t j = 0; j < set.gas_count; ++j)
        EXPECT_EQ(c[j], set.species[j]->interval(3000.0).a[0]) << set.species[j]->name;
}

// The passes over the gases take their AVX copy where the processor has it
// and the portable one when forced: while a test runs, the one asked for.
class KernelPath {
  public:
    explicit KernelPath(bool portable) { set_portable_kernels(portable); }
    ~KernelPath() { set_portable_kernels(false); }
    KernelPath(const KernelPath&) = delete;
    KernelPath& operator=(const KernelPath&) = delete;
};

// The screen of the gases, on either path, gives every gas the bits of
// -g0/RT - ln p + sum_i a_ij pi_i with g0/RT from the species' own
// Species::gibbs and the rows in order: for one to eight rows (each count
// compiled for itself, and more at run time), at temperatures in each of
// the gases' ranges, with potentials of both signs.
TEST(GasKernels, ScreenIsTheSpeciesOwnGibbsEnergyBitForBitOnBothPaths) {
    const struct {
        std::vector<std::string> elements;
        bool ions;
    } systems[] = {{{"H"}, false},
                   {{"H", "O"}, false},
                   {{"H", "O", "E"}, true},
                   {{"C", "H", "O", "N"}, false},
                   {{"C", "H", "O", "N", "E"}, true},
                   {{"C", "H", "O", "N", "AL", "E"}, true},
                   {{"C", "H", "O", "N", "AL", "CL", "E"}, true},
                   {{"C", "H", "O", "N", "AL", "CL", "K", "E"}, true}};
    std::set<std::size_t> row_counts;
    for (const auto& system : systems) {
        ProductSet set;
        ASSERT_TRUE(build_atom_set(system.elements, system.ions, set));
        const std::size_t ng = set.gas_count, l = set.rows();
        row_counts.insert(l);
        std::vector<double> pi(l);
        for (std::size_t i = 0; i < l; ++i)
            pi[i] = (i % 2 == 0 ? -1.0 : 1.0) * (3.0 + 1.7 * static_cast<double>(i));
        for (const double t : {300.0, 1000.0, 3000.0, 6000.0}) {
            const TemperaturePowers tp(t);
            const double ln_p = std::log(20.0);
            std::vector<double> want(ng);
            for (std::size_t j = 0; j < ng; ++j) {
                double v = -set.species[j]->gibbs(tp) - ln_p;
                for (std::size_t i = 0; i < l; ++i)
                    v += set.atoms[j * l + i] * pi[i];
                want[j] = v;
            }
            for (const bool portable : {false, true}) {
                const KernelPath path(portable);
                std::vector<double> got(ng, 0.0);
                screen_gases(set.gases_at(t), set.gas_atoms.data(), l, pi.data(), tp, ln_p,
                             got.data());
                for (std::size_t j = 0; j < ng; ++j)
                    ASSERT_EQ(std::memcmp(&got[j], &want[j], sizeof(double)), 0)
                        << set.species[j]->name << " at " << t << " K, " << l << " rows, "
                        << (portable ? "portable" : "AVX if present") << ": " << got[j]
                        << " against " << want[j];
            }
        }
    }
    EXPECT_EQ(row_counts.size(), 8u);
}

// The gases' cp/R, h/RT and s0/R at a new T, on either path, are the bits
// of each gas's Species::properties, for a run of gases in the iteration
// of any length (groups of lanes and the rest), a gas already at T among
// them; the gases not in the run are left as they were.
TEST(GasKernels, PropertiesAreTheSpeciesOwnBitForBitOnBothPaths) {
    ProductSet set;
    ASSERT_TRUE(build_atom_set({"C", "H", "O", "N"}, false, set));
    const std::size_t ng = set.gas_count;
    ASSERT_GT(ng, 9u);
    for (const double t : {300.0, 1000.0, 3000.0, 6000.0}) {
        const TemperaturePowers tp(t);
        for (const std::size_t live : {std::size_t{1}, std::size_t{6}, std::size_t{7}, ng / 2}) {
            std::vector<int> index;
            for (std::size_t j = 1; j < ng && index.size() < live; j += 2)
                index.push_back(static_cast<int>(j));
            std::vector<char> in_index(ng, 0);
            for (const int j : index)
                in_index[static_cast<std::size_t>(j)] = 1;
            for (const bool portable : {false, true}) {
                const KernelPath path(portable);
                const double untouched = -7.25;
                std::vector<double> at(ng, 0.0), cp(ng, untouched), h(ng, untouched),
                    s(ng, untouched);
                const std::size_t first = static_cast<std::size_t>(index.front());
                const SpeciesProperties first_at_t = set.species[first]->properties(tp);
                at[first] = t;
                cp[first] = first_at_t.cp;
                h[first] = first_at_t.h;
                s[first] = first_at_t.s;
                gas_properties(set.gases_at(t), index.data(), index.size(), tp, at.data(),
                               cp.data(), h.data(), s.data());
                for (std::size_t j = 0; j < ng; ++j) {
                    const std::string where = std::string(set.species[j]->name) + " at "
                                              + std::to_string(t) + " K, "
                                              + (portable ? "portable" : "AVX if present");
                    if (!in_index[j]) {
                        EXPECT_EQ(at[j], 0.0) << where;
                        EXPECT_EQ(cp[j], untouched) << where;
                        EXPECT_EQ(h[j], untouched) << where;
                        EXPECT_EQ(s[j], untouched) << where;
                        continue;
                    }
                    const SpeciesProperties want = set.species[j]->properties(tp);
                    EXPECT_EQ(at[j], t) << where;
                    EXPECT_EQ(std::memcmp(&cp[j], &want.cp, sizeof(double)), 0) << where;
                    EXPECT_EQ(std::memcmp(&h[j], &want.h, sizeof(double)), 0) << where;
                    EXPECT_EQ(std::memcmp(&s[j], &want.s, sizeof(double)), 0) << where;
                }
            }
        }
    }
}

// Several right-hand sides on one elimination give each the bits of its
// own solve, pivoting rows included, for sizes compiled for themselves
// and sizes at run time.
TEST(LinearSolve, RightHandSidesTogetherAreEachTheirOwnSolve) {
    for (const int n : {2, 4, 6, 9, 12}) {
        std::vector<double> m(static_cast<std::size_t>(n * n));
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < n; ++k)  // small pivots on the diagonal: rows swap
                m[static_cast<std::size_t>(i * n + k)] =
                    i == k ? 1e-3 * (i + 1) : std::sin(1.0 + 0.37 * i + 0.91 * k * k);
        constexpr int kCount = 3;
        std::vector<double> together(static_cast<std::size_t>(kCount * n));
        for (std::size_t q = 0; q < together.size(); ++q)
            together[q] = std::cos(0.5 + 1.3 * static_cast<double>(q));
        std::vector<double> alone = together;
        std::vector<double> mm = m;
        ASSERT_TRUE(solve_linear(mm.data(), together.data(), n, kCount)) << n;
        for (int c = 0; c < kCount; ++c) {
            mm = m;
            ASSERT_TRUE(solve_linear(mm.data(), alone.data() + c * n, n)) << n;
        }
        EXPECT_EQ(std::memcmp(together.data(), alone.data(), together.size() * sizeof(double)), 0)
            << n;
    }
}

// Whole solves take the same bits on both paths: chambers from cold
// starts (lean, rich, with solid carbon, with ions), a warm expansion at
// fixed entropy and its equilibrium derivatives; every state value and
// every amount.
TEST(GasKernels, SolvesAreTheSameBitsOnBothPaths) {
    const ThermoData& d = shipped_data();
    const ThermoData& with_ions = shipped_data({"C", "H", "O", "N", "E"});
    const struct {
        int fuel;
        double of, psi;
        bool ions;
    } cases[] = {{2, 7.0, 300.0, false},
                 {2, 1.0, 300.0, false},
                 {3, 3.0, 30.0, false},
                 {7, 1.0, 800.0, false},
                 {2, 5.0, 800.0, true}};
    for (const auto& c : cases) {
        const Problem p =
            physics_test::grid_problem(c.fuel, c.of, c.psi, 5.0, ExpansionMode::shifting);
        const ThermoData& data = c.ions ? with_ions : d;
        struct Result {
            MixtureState chamber, exit;
            std::vector<double> moles;
        } results[2];
        for (const bool portable : {false, true}) {
            const KernelPath path(portable);
            Result& out = results[portable ? 1 : 0];
            const std::vector<double> b0 = physics_test::element_moles(data, p);
            Equilibrium eq;
            std::string error;
            ASSERT_TRUE(eq.set_mixture(data, b0, error, c.ions)) << error;
            ASSERT_TRUE(eq.solve(Equilibrium::Fixed::hp, physics_test::enthalpy(data, p),
                                 p.chamber_pressure_bar, error))
                << error;
            out.chamber = eq.state();
            ASSERT_TRUE(eq.solve(Equilibrium::Fixed::sp, out.chamber.s,
                                 0.05 * p.chamber_pressure_bar, error))
                << error;
            out.exit = eq.state();
            for (std::size_t j = 0; j < eq.species_count(); ++j)
                out.moles.push_back(eq.moles(j));
        }
        const std::string label = "fuel " + std::to_string(c.fuel) + ", O/F " + std::to_string(c.of)
                                  + (c.ions ? ", ions" : "");
        EXPECT_EQ(std::memcmp(&results[0].chamber, &results[1].chamber, sizeof(MixtureState)), 0)
            << label;
        EXPECT_EQ(std::memcmp(&results[0].exit, &results[1].exit, sizeof(MixtureState)), 0)
            << label;
        ASSERT_EQ(results[0].moles.size(), results[1].moles.size()) << label;
        EXPECT_EQ(std::memcmp(results[0].moles.data(), results[1].moles.data(),
                              results[0].moles.size() * sizeof(double)),
                  0)
            << label;
    }
}
