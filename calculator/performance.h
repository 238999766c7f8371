// Rocket performance of one propellant mixture: the calculator's physics
// behind one small interface. The deck reader and the grid mode build a
// Problem, the physics fills a Performance, the report writer prints it.
#pragma once

#include <string>
#include <vector>

#include <memory>

struct ThermoData;     // thermo.h: species data read from the data file
struct TransportData;  // transport.h: pure-species transport data
struct ProductSet;     // products.h: the candidate products of a mixture

// One element of a formula and its count ("C 7.337").
struct ElementCount {
    std::string symbol;  // as in the thermodynamic data: "C", "H", "O", "N", ...
    double count;
};

// One reactant of the mixture.
struct Reactant {
    std::string name;                   // as the report prints it
    std::vector<ElementCount> formula;  // per mole of reactant
    double dhf_kj_mol;  // enthalpy as fed, kJ/mol (at 298.15 K: the heat of formation)
    double mass_g;      // grams in the mixture (> 0)
};

enum class ExpansionMode {
    frozen,    // composition frozen at the chamber's (or from the throat on)
    shifting,  // equilibrium at every station
};

// Where a frozen expansion holds its composition fixed: from the chamber
// (with a finite-area combustor, the injector face) or from the throat,
// in equilibrium up to it.
enum class FreezePoint { chamber, throat };

struct Problem {
    std::vector<Reactant> reactants;
    double chamber_pressure_bar;  // > 0
    double area_ratio;            // exit area over throat area, >= 1
    ExpansionMode mode;
    bool ions = false;  // ionised species and the electron among the products
    FreezePoint freeze = FreezePoint::chamber;  // frozen mode only
    // A finite-area combustor: its area over the throat's (> 1), or the
    // mass flow per unit of its area, kg/(s m^2) (> 0); at most one of the
    // two is given, and 0 for both is the infinite-area chamber. With one,
    // chamber_pressure_bar is the pressure at the injector face.
    double contraction_ratio = 0.0;
    double mass_flux = 0.0;
    // Stations beyond the throat and the exit, in the order of their kind
    // (see Performance::stations). When any of the three lists is not empty
    // they are the problem's stations and area_ratio is not used: pressure
    // ratios p_injector/p (> 1), subsonic area ratios (> 1), supersonic area
    // ratios (>= 1), each list in deck order.
    std::vector<double> pressure_ratios{};
    std::vector<double> subsonic_area_ratios{};
    std::vector<double> supersonic_area_ratios{};
    // Viscosity, conductivity and Prandtl number at every station, from
    // these data (which must then be given).
    bool transport = false;
    const TransportData* transport_data = nullptr;
    bool compositions = true;  // fill the stations' compositions (grid mode prints none)
    // The frozen chamber's own gamma, sound speed and cp (the full report
    // prints them; a grid line does not) by the direct sum over its species;
    // without it a frozen chamber has those of the solver's sums (the same
    // to within rounding).
    bool frozen_chamber_values = true;
};

struct SpeciesAmount {
    std::string name;      // species name as in the data ("CO2", "C(gr)")
    double mole_fraction;  // of all products, condensed ones included
};

// What a station's composition shows of its own equilibrium, for the
// checks a result passes before it is printed (result_checks.h). Filled
// at every station whose composition is an equilibrium: the chamber, and
// every station of a shifting expansion; a frozen station's composition is
// the chamber's, held, and has none (`filled` false).
//
// The element potentials pi_i are those of the solver's own solution (of a
// composition alone, fitted to the species present by least squares; see
// station_evidence.h): at an equilibrium every species present meets
// mu_j/RT = sum_i a_ij pi_i (mu_j/RT = g0_j/RT + ln(n_j/n) + ln p for a
// gas, g0_j/RT for a condensed phase).
struct EquilibriumEvidence {
    bool filled = false;
    // Whether the species present fix every potential; where they do not
    // (two elements met only together), the tests of the species left
    // out (condensed_test, absent_gas_fraction) are not made.
    bool determined = true;
    // The largest |mu_j/RT - sum_i a_ij pi_i| of a species present at a
    // mole fraction of 1e-6 or more, and that species.
    double residual = 0.0;
    std::string residual_species;
    // The least mu_c/RT - sum_i a_ic pi_i of a condensed species absent
    // from the composition and a candidate at T (inside its data's
    // interval, the lowest phase also 50 K below it): negative where that
    // species would lower the Gibbs energy. Infinity when there is none.
    double condensed_test = 1e300;
    std::string condensed_species;
    // The largest mole fraction that the potentials give a gas absent from
    // the composition, and that gas.
    double absent_gas_fraction = 0.0;
    std::string absent_gas;
    // A condensed species present at a T outside its data's interval (the
    // lowest phase of a substance may lie below it: see README), by how
    // many K, and that interval; 0 when every one is inside.
    double phase_excess_k = 0.0;
    std::string phase_species;
    double phase_t_low = 0.0, phase_t_high = 0.0;
};

// State at one nozzle station. gamma_s, sound_speed_m_s and cp_j_kg_k are
// those of the expansion's kind at every station, the chamber included:
// of the composition held fixed in frozen expansion, with the reactions in
// equilibrium in shifting expansion.
struct Station {
    double pressure_bar;
    double temperature_k;
    double molar_mass;  // g/mol of the whole mixture, condensed included
    double gamma_s;     // isentropic exponent (d ln p / d ln rho)_s
    double sound_speed_m_s;
    double velocity_m_s;   // 0 in the chamber
    double area_ratio;     // A/At: 1 at the throat, 0 for the chamber
    double density_kg_m3;  // mass of the whole mixture over the gas's volume
    double enthalpy_j_kg;
    double entropy_j_kg_k;
    double cp_j_kg_k;                // specific heat at constant pressure
    double condensed_mass_fraction;  // of all products, 0 to 1
    // Transport properties of the gases (Problem::transport only, else 0):
    // viscosity, conductivity of the composition held fixed and with the
    // reactions in equilibrium, and the Prandtl numbers cp mu / k of each,
    // with the cp of the gases alone (frozen) and with the reactions.
    double viscosity_pa_s = 0.0;
    double conductivity_frozen = 0.0;  // W/(m K)
    double conductivity_equilibrium = 0.0;
    double prandtl_frozen = 0.0;
    double prandtl_equilibrium = 0.0;
    std::vector<SpeciesAmount> composition;  // fractions >= 5e-6, largest first
                                             // (empty unless Problem::compositions)
    EquilibriumEvidence evidence;
};

// What a station is, for the report's column heading.
enum class StationKind {
    chamber,
    injector,
    combustor_end,
    throat,
    pressure_ratio,
    subsonic,
    supersonic
};

struct Performance {
    // chamber: the infinite-area chamber, or the injector face of a
    // finite-area combustor; exit: the last station. A problem of one
    // supersonic area ratio has those three alone.
    Station chamber, throat, exit;
    // Every column in order when the problem has more than those three:
    // chamber (or injector), combustor end, throat, the pressure-ratio,
    // subsonic and supersonic stations, each kind in deck order, the last
    // of them the exit. Empty for the problem of three.
    std::vector<Station> stations;
    std::vector<StationKind> kinds;  // of each of stations
    // Stagnation pressure of the flow through the nozzle: the chamber's,
    // or with a finite-area combustor that of the infinite-area chamber of
    // the same entropy (below the injector's); C* = p0 At / mdot.
    double stagnation_pressure_bar = 0.0;
    double isp_s;         // exit velocity / g0, seconds
    double vacuum_isp_s;  // (exit velocity + pe Ae / mdot) / g0, seconds
    double cstar_m_s;     // characteristic velocity
    double cf;            // exit velocity / C*
};

// Whether a problem asks for more than the infinite-area chamber, frozen
// at the chamber or shifting, with one supersonic area ratio: a finite-area
// combustor, freezing at the throat, stations beyond one exit, or transport
// properties. Its Performance then lists its stations.
bool extended_problem(const Problem& problem);

// Atomic-weight molar mass of a formula, g/mol; 0 and an error text when an
// element is unknown to the data.
double formula_molar_mass(const ThermoData& data, const std::vector<ElementCount>& formula,
                          std::string& error);

// Solves one problem. Returns false with a one-line error text (no newline)
// when the input is unusable or the solution does not converge; iterations
// are bounded, so it always returns.
bool rocket_performance(const ThermoData& data, const Problem& problem, Performance& out,
                        std::string& error);

// The same with the candidate products built beforehand for a mixture that
// holds the same elements (only their amounts may differ) with the same
// choice of ions, as every point of one propellant pair: the solve takes
// the candidates from it and the amounts from the problem, so the result
// is that of the call above. When the set does not fit the problem's
// mixture (other elements), or is null, the products are built as above.
// The solve works in storage its thread keeps from one call to the next
// (a grid's points allocate nothing of their own).
bool rocket_performance(const ThermoData& data, const Problem& problem,
                        const std::shared_ptr<const ProductSet>& products, Performance& out,
                        std::string& error);

// Builds the candidate products of a problem's mixture, to share among
// problems of the same elements (see above). Returns null, with the error
// text, when the mixture cannot be made or has no candidates.
std::shared_ptr<const ProductSet> problem_products(const ThermoData& data, const Problem& problem,
                                                   std::string& error);
