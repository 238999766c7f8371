// Rocket performance of one problem: chamber equilibrium, then the nozzle.
//
// The chamber: adiabatic, isobaric combustion of the reactants, i.e. the
// equilibrium at the chamber pressure whose enthalpy equals the reactants'
// enthalpy at 298.15 K (their heats of formation). The chamber is the
// stagnation state of an infinite-area combustor.
//
// Results, with mdot/At = (rho u)_throat:
//   C*  = pc At / mdot = pc / (rho u)_throat
//   Isp = u_exit / g0  (specific impulse at the exit, not in vacuum)
//   Cf  = u_exit / C*
#include "performance.h"

#include <algorithm>
#include <cmath>

#include "equilibrium.h"
#include "perf_table/units.h"
#include "nozzle.h"
#include "thermo.h"

namespace {

constexpr double kG0 = PT_G0;              // m/s^2
constexpr double kCompositionLimit = 5e-6; // smallest mole fraction listed

}  // namespace

struct PerformanceWorkspace::Impl {
    const ThermoData* data = nullptr;
    Equilibrium chamber;
    Expansion expansion;
    std::vector<double> element_moles;
    bool ready = false;  // chamber holds a previous solution
    // Pressure ratios of the previous problem, for the next first guesses.
    double throat_ratio = 0.0, exit_ratio = 0.0, last_eps = 0.0;
    ExpansionMode last_mode = ExpansionMode::frozen;
};

PerformanceWorkspace::PerformanceWorkspace() : impl(new Impl) {}
PerformanceWorkspace::~PerformanceWorkspace() = default;

double formula_molar_mass(const ThermoData& data,
                          const std::vector<ElementCount>& formula,
                          std::string& error) {
    double m = 0.0;
    for (const ElementCount& e : formula) {
        const int i = data.element_index(e.symbol);
        if (i < 0) {
            error = "unknown element " + e.symbol;
            return 0.0;
        }
        m += e.count * data.atomic_weights[static_cast<std::size_t>(i)];
    }
    if (!std::isfinite(m)) {  // counts so large that the mixture would lose the reactant
        error = "molar mass of the formula is out of range";
        return 0.0;
    }
    return m;
}

namespace {

void fill_station(const FlowStation& f, Station& s) {
    s.pressure_bar = f.mix.p_bar;
    s.temperature_k = f.mix.t_k;
    s.molar_mass = f.mix.molar_mass();
    s.gamma_s = f.mix.gamma_s;
    s.sound_speed_m_s = f.mix.sound_speed;
    s.velocity_m_s = f.velocity;
    s.area_ratio = f.area_ratio;
    s.density_kg_m3 = f.mix.density;
    s.enthalpy_j_kg = f.mix.h;
    s.entropy_j_kg_k = f.mix.s;
    s.cp_j_kg_k = f.mix.cp;
}

double condensed_mass_fraction(const Equilibrium& eq) {
    double kg = 0.0;  // per kg of products
    for (std::size_t j = 0; j < eq.species_count(); ++j)
        if (eq.species(j).condensed) kg += eq.moles(j) * eq.species(j).molar_mass * 1e-3;
    return kg;
}

void fill_composition(const Equilibrium& eq, std::vector<SpeciesAmount>& out) {
    out.clear();
    const double total = eq.state().total_moles;
    for (std::size_t j = 0; j < eq.species_count(); ++j) {
        const double x = eq.moles(j) / total;
        if (x >= kCompositionLimit) out.push_back({eq.species(j).name, x});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const SpeciesAmount& a, const SpeciesAmount& b) {
                         return a.mole_fraction > b.mole_fraction;
                     });
}

}  // namespace

bool rocket_performance(const ThermoData& data, const Problem& problem,
                        Performance& out, std::string& error,
                        PerformanceWorkspace& workspace) {
    PerformanceWorkspace::Impl& w = *workspace.impl;
    if (problem.reactants.empty()) {
        error = "no reactants";
        return false;
    }
    if (!(problem.chamber_pressure_bar > 0.0) ||
        !std::isfinite(problem.chamber_pressure_bar)) {
        error = "chamber pressure must be greater than zero";
        return false;
    }
    if (!(problem.area_ratio >= 1.0) || !std::isfinite(problem.area_ratio)) {
        error = "area ratio must be at least 1";
        return false;
    }

    // Element amounts and enthalpy per kilogram of mixture.
    w.element_moles.assign(data.element_symbols.size(), 0.0);
    double mass = 0.0, enthalpy = 0.0;  // g; J
    for (const Reactant& r : problem.reactants) {
        if (!(r.mass_g > 0.0) || !std::isfinite(r.mass_g)) {
            error = "mass of " + r.name + " must be greater than zero";
            return false;
        }
        std::string why;
        const double molar_mass = formula_molar_mass(data, r.formula, why);
        if (!(molar_mass > 0.0)) {
            error = r.name + ": " + (why.empty() ? "formula has no mass" : why);
            return false;
        }
        const double moles = r.mass_g / molar_mass;
        for (const ElementCount& e : r.formula)
            w.element_moles[static_cast<std::size_t>(data.element_index(e.symbol))] +=
                e.count * moles;
        mass += r.mass_g;
        enthalpy += moles * r.dhf_kj_mol * 1000.0;
    }
    for (double& b : w.element_moles) b *= 1000.0 / mass;
    const double h0 = enthalpy * 1000.0 / mass;  // J/kg

    if (w.ready && w.data == &data && w.chamber.same_elements(w.element_moles)) {
        w.chamber.set_elements(w.element_moles);
    } else {
        w.ready = false;
        w.data = &data;
        if (!w.chamber.set_mixture(data, w.element_moles, error)) return false;
    }

    // Chamber.
    if (!w.chamber.solve(Equilibrium::Fixed::hp, h0, problem.chamber_pressure_bar,
                         error)) {
        w.ready = false;
        error = "chamber: " + error;
        return false;
    }
    FlowStation chamber;
    chamber.mix = w.chamber.state();
    const bool shifting = problem.mode == ExpansionMode::shifting;
    const bool same_kind = w.ready && w.last_mode == problem.mode;
    w.ready = true;

    // Throat and exit.
    const double pc = problem.chamber_pressure_bar;
    w.expansion.start(w.chamber, shifting);
    FlowStation throat, exit;
    if (!w.expansion.throat(same_kind ? pc / w.throat_ratio : 0.0, throat, error)) {
        error = "throat: " + error;
        return false;
    }
    // The shifting solver holds the throat's equilibrium until the exit.
    if (workspace.with_composition && shifting)
        fill_composition(w.expansion.solver(), out.throat.composition);
    const double chamber_condensed = condensed_mass_fraction(w.chamber);
    out.throat.condensed_mass_fraction =
        shifting ? condensed_mass_fraction(w.expansion.solver()) : chamber_condensed;
    if (problem.area_ratio > 1.0) {
        const bool near = same_kind && w.last_eps == problem.area_ratio;
        if (!w.expansion.exit(problem.area_ratio, throat,
                              near ? pc / w.exit_ratio : 0.0, exit, error)) {
            error = "exit: " + error;
            return false;
        }
        exit.area_ratio = problem.area_ratio;
    } else {
        exit = throat;
    }
    w.last_mode = problem.mode;
    w.last_eps = problem.area_ratio;
    w.throat_ratio = pc / throat.mix.p_bar;
    w.exit_ratio = pc / exit.mix.p_bar;

    fill_station(chamber, out.chamber);
    fill_station(throat, out.throat);
    fill_station(exit, out.exit);
    out.chamber.area_ratio = 0.0;
    out.throat.area_ratio = 1.0;
    if (!shifting) {  // the chamber's composition held fixed, as the flow from it
        const MixtureState fixed = w.chamber.frozen_state(chamber.mix.t_k, pc);
        out.chamber.gamma_s = fixed.gamma_s;
        out.chamber.sound_speed_m_s = fixed.sound_speed;
        out.chamber.cp_j_kg_k = fixed.cp;
    }
    out.chamber.condensed_mass_fraction = chamber_condensed;
    out.exit.condensed_mass_fraction =
        shifting && problem.area_ratio > 1.0 ? condensed_mass_fraction(w.expansion.solver())
                                             : out.throat.condensed_mass_fraction;
    out.cstar_m_s = pc * 1e5 / throat.mass_flux;
    out.isp_s = exit.velocity / kG0;
    out.vacuum_isp_s =
        (exit.velocity + exit.mix.p_bar * 1e5 * problem.area_ratio / throat.mass_flux) / kG0;
    out.cf = exit.velocity / out.cstar_m_s;

    if (workspace.with_composition) {
        fill_composition(w.chamber, out.chamber.composition);
        if (shifting) {
            if (problem.area_ratio > 1.0)
                fill_composition(w.expansion.solver(), out.exit.composition);
            else
                out.exit.composition = out.throat.composition;
        } else {
            out.throat.composition = out.chamber.composition;
            out.exit.composition = out.chamber.composition;
        }
    } else {
        out.chamber.composition.clear();
        out.throat.composition.clear();
        out.exit.composition.clear();
    }
    return true;
}

bool rocket_performance(const ThermoData& data, const Problem& problem,
                        Performance& out, std::string& error) {
    PerformanceWorkspace workspace;
    return rocket_performance(data, problem, out, error, workspace);
}
