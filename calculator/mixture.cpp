/*
 * Converts each reactant's mass to moles through its formula, accumulates element moles and
 * enthalpy over the batch as fed, then scales both to one kilogram.
 */
#include "mixture.h"

#include <cmath>

bool mix_reactants(const ThermoData& data, const std::vector<Reactant>& reactants,
                   ReactantMixture& out, std::string& error) {
    if (reactants.empty()) {
        error = "no reactants";
        return false;
    }
    // The caller may reuse out between problems, so old sums must be cleared.
    out.element_moles.assign(data.element_symbols.size(), 0.0);
    double mass = 0.0, enthalpy = 0.0;  // g; J
    for (const Reactant& r : reactants) {
        // Written negated so that NaN fails too.
        if (!(r.mass_g > 0.0) || !std::isfinite(r.mass_g)) {
            error = "mass of " + r.name + " must be greater than zero";
            return false;
        }
        std::string why;
        const double molar_mass = formula_molar_mass(data, r.formula, why);
        // An unknown element yields zero here, so the indexing below never sees a negative index.
        if (!(molar_mass > 0.0)) {
            error = r.name + ": " + (why.empty() ? "formula has no mass" : why);
            return false;
        }
        const double moles = r.mass_g / molar_mass;
        for (const ElementCount& e : r.formula)
            out.element_moles[static_cast<std::size_t>(data.element_index(e.symbol))] +=
                e.count * moles;
        mass += r.mass_g;
        enthalpy += moles * r.dhf_kj_mol * 1000.0;
    }
    // Reactants of 200 g and 300 g give a factor of 2.
    for (double& b : out.element_moles)
        b *= 1000.0 / mass;
    out.enthalpy = enthalpy * 1000.0 / mass;
    return true;
}
