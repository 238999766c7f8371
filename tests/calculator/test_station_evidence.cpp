// The evidence an equilibrium gives of itself (station_evidence.h): a
// solved chamber passes, and the same chamber spoiled as the faults of a
// solver would spoil it shows each fault.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "equilibrium.h"
#include "physics_fixtures.h"
#include "station_evidence.h"

namespace {

using physics_test::shipped_data;

// Nitrous oxide with HTPB and aluminium (HTPB 80% / Al 20%, O/F 4 at
// 300 psi): liquid Al2O3 in the chamber.
struct AluminisedChamber : ::testing::Test {
    void SetUp() override {
        const ThermoData& d = shipped_data({"C", "H", "O", "N", "AL"});
        Problem p = physics_test::grid_problem(2, 4.0, 300.0, 10.0, ExpansionMode::shifting);
        p.reactants[1].mass_g = 8.0;
        p.reactants.push_back({"ALUMINIUM", {{"AL", 1.0}}, 0.0, 2.0});
        const std::vector<double> b0 = physics_test::element_moles(d, p);
        std::string error;
        ASSERT_TRUE(eq.set_mixture(d, b0, error)) << error;
        ASSERT_TRUE(eq.solve(Equilibrium::Fixed::hp, physics_test::enthalpy(d, p),
                             p.chamber_pressure_bar, error))
            << error;
        for (std::size_t j = 0; j < eq.species_count(); ++j) {
            n.push_back(eq.moles(j));
            if (eq.species(j).name == "AL2O3(L)")
                alumina = j;
            if (eq.species(j).name == "CO")
                co = j;
        }
        ASSERT_GT(n[alumina], 0.0);
    }
    EquilibriumEvidence of(const std::vector<double>& moles, double t_k) const {
        EquilibriumEvidence e;
        equilibrium_evidence(eq.products(), t_k, eq.state().p_bar, moles.data(), e);
        return e;
    }
    // Against the solver's own potentials, shifted by `shift` on the row of
    // aluminium.
    EquilibriumEvidence against_solver(const std::vector<double>& moles, double t_k,
                                       double shift = 0.0) const {
        std::vector<double> pi = eq.element_potentials();
        pi[al_row()] += shift;
        EquilibriumEvidence e;
        equilibrium_evidence(eq.products(), t_k, eq.state().p_bar, moles.data(), pi.data(), e);
        return e;
    }
    std::size_t al_row() const {
        const ProductSet& set = eq.products();
        std::size_t al = 0;
        while (set.data->element_symbols[static_cast<std::size_t>(set.elements[al])] != "AL")
            ++al;
        return al;
    }
    Equilibrium eq;
    std::vector<double> n;
    std::size_t alumina = 0, co = 0;
};

TEST_F(AluminisedChamber, TheSolvedChamberPasses) {
    const EquilibriumEvidence e = of(n, eq.state().t_k);
    EXPECT_TRUE(e.filled);
    EXPECT_LT(e.residual, 1e-8) << e.residual_species;
    EXPECT_GT(e.condensed_test, -1e-8) << e.condensed_species;
    EXPECT_LT(e.absent_gas_fraction, 1e-8) << e.absent_gas;
    EXPECT_EQ(e.phase_excess_k, 0.0) << e.phase_species;
}

TEST_F(AluminisedChamber, EachSpoiledChamberShowsItsFault) {
    {  // no alumina, its aluminium left in the gas (a thousand times
       // saturation): the liquid would lower G
        const ProductSet& set = eq.products();
        std::size_t al = 0;
        while (set.data->element_symbols[static_cast<std::size_t>(set.elements[al])] != "AL")
            ++al;
        std::vector<double> m = n;
        m[alumina] = 0.0;
        for (std::size_t j = 0; j < set.gas_count; ++j)
            m[j] *= std::pow(1e3, set.atoms[j * set.rows() + al]);
        const EquilibriumEvidence e = of(m, eq.state().t_k);
        EXPECT_LT(e.condensed_test, -5.0) << e.condensed_species;
    }
    {  // a main gas halved: off the potentials
        std::vector<double> m = n;
        m[co] *= 0.5;
        const EquilibriumEvidence e = of(m, eq.state().t_k);
        EXPECT_GT(e.residual, 1e-3);
    }
    {  // the liquid far below its data (1,000 K): outside its interval
        const EquilibriumEvidence e = of(n, 1000.0);
        EXPECT_EQ(e.phase_species, "AL2O3(L)");
        EXPECT_GT(e.phase_excess_k, 1000.0);
    }
}

// The solver's result judged against its own potentials, as every result
// is: the same verdicts as from potentials fitted to the composition, and
// each fault still shown.
TEST_F(AluminisedChamber, TheSolversPotentialsJudgeAsTheFittedOnes) {
    EquilibriumEvidence e;
    equilibrium_evidence(eq, e);
    const EquilibriumEvidence fitted = of(n, eq.state().t_k);
    EXPECT_TRUE(e.filled);
    EXPECT_TRUE(e.determined);
    EXPECT_LT(e.residual, 1e-8) << e.residual_species;
    EXPECT_NEAR(e.condensed_test, fitted.condensed_test, 1e-6) << e.condensed_species;
    EXPECT_EQ(e.condensed_species, fitted.condensed_species);
    EXPECT_LT(e.absent_gas_fraction, 1e-8) << e.absent_gas;
    EXPECT_EQ(e.phase_excess_k, 0.0) << e.phase_species;
    // Every gas, not only those of the solver's last iteration: none left
    // out that matters (what judging only those takes from the solver).
    const EquilibriumEvidence every = against_solver(n, eq.state().t_k);
    EXPECT_LT(every.residual, 1e-8) << every.residual_species;
    EXPECT_LT(every.absent_gas_fraction, 1e-8) << every.absent_gas;

    {  // no alumina, its aluminium in the gas at a thousand times
       // saturation, and potentials that fit that gas
        const ProductSet& set = eq.products();
        std::vector<double> m = n;
        m[alumina] = 0.0;
        for (std::size_t j = 0; j < set.gas_count; ++j)
            m[j] *= std::pow(1e3, set.atoms[j * set.rows() + al_row()]);
        const EquilibriumEvidence spoiled = against_solver(m, eq.state().t_k, std::log(1e3));
        EXPECT_LT(spoiled.condensed_test, -5.0) << spoiled.condensed_species;
        // the same gas against the potentials of the solution: off them
        EXPECT_GT(against_solver(m, eq.state().t_k).residual, 1.0);
    }
    {  // a main gas halved
        std::vector<double> m = n;
        m[co] *= 0.5;
        EXPECT_GT(against_solver(m, eq.state().t_k).residual, 0.5);
    }
    // the solution at a temperature 1% off its own
    EXPECT_GT(against_solver(n, 1.01 * eq.state().t_k).residual, 1e-3);
}

}  // namespace
