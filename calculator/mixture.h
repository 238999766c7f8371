// The reactant side of a problem: the mixture the products are made of,
// reduced to what the equilibrium needs, once per problem.
#pragma once

#include <string>
#include <vector>

#include "performance.h"
#include "thermo.h"

struct ReactantMixture {
    // Moles of each element of the data per kilogram of mixture (0 for the
    // elements it does not hold), in the order of ThermoData::element_symbols.
    std::vector<double> element_moles;
    double enthalpy = 0.0;  // J/kg: the reactants' enthalpies as fed (Reactant::dhf_kj_mol)
};

// Sums the reactants per kilogram. Fails with a one-line error text when a
// mass is not above zero or a formula names an element unknown to the data
// ("<name>: unknown element AL").
bool mix_reactants(const ThermoData& data, const std::vector<Reactant>& reactants,
                   ReactantMixture& out, std::string& error);
