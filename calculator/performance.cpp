// Rocket performance of one problem: chamber equilibrium, then the nozzle.
//
// The chamber: adiabatic, isobaric combustion of the reactants, i.e. the
// equilibrium at the chamber pressure whose enthalpy equals the reactants'
// enthalpy as fed (the mixture's, see mixture.h). The chamber is the
// stagnation state of an infinite-area combustor.
//
// Results, with mdot/At = (rho u)_throat:
//   C*  = pc At / mdot = pc / (rho u)_throat
//   Isp = u_exit / g0  (specific impulse at the exit, not in vacuum)
//   Cf  = u_exit / C*
#include "performance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "combustor.h"
#include "equilibrium.h"
#include "mixture.h"
#include "nozzle.h"
#include "perf_table/units.h"
#include "products.h"
#include "station_evidence.h"
#include "thermo.h"
#include "transport.h"

namespace {

constexpr double kG0 = PT_G0;               // m/s^2
constexpr double kCompositionLimit = 5e-6;  // smallest mole fraction listed

// A number in a message: "%g".
std::string format_number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

bool extended_problem(const Problem& p) {
    return !p.pressure_ratios.empty() || !p.subsonic_area_ratios.empty()
           || !p.supersonic_area_ratios.empty() || p.contraction_ratio != 0.0 || p.mass_flux != 0.0
           || (p.mode == ExpansionMode::frozen && p.freeze == FreezePoint::throat) || p.transport;
}

double formula_molar_mass(const ThermoData& data, const std::vector<ElementCount>& formula,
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
    // The candidates after the gases are the condensed species.
    for (std::size_t j = eq.products().gas_count; j < eq.species_count(); ++j)
        kg += eq.moles(j) * eq.species(j).molar_mass * 1e-3;
    return kg;
}

void fill_composition(const Equilibrium& eq, std::vector<SpeciesAmount>& out) {
    out.clear();
    const double total = eq.state().total_moles;
    if (eq.products().split_phases.empty()) {
        std::size_t count = 0;  // reserved at once (not grown in steps)
        for (std::size_t j = 0; j < eq.species_count(); ++j)
            count += eq.moles(j) / total >= kCompositionLimit ? 1 : 0;
        out.reserve(count);
        for (std::size_t j = 0; j < eq.species_count(); ++j) {
            const double x = eq.moles(j) / total;
            if (x >= kCompositionLimit)
                out.push_back({std::string(eq.species(j).name), x});
        }
    } else {
        // Two phases of one record (split where its data change phase)
        // print as the one species of the data: the fractions of one name
        // summed in the order of the species, listed where the name first
        // comes. The first of each name is found by a table of the names'
        // hashes (open addressing, twice as many slots as species), not by
        // a search of the list for each species.
        struct Amount {
            std::string_view name;
            double x;
        };
        std::vector<Amount> amounts;
        amounts.reserve(eq.species_count());
        std::size_t slots = 1;
        while (slots < 2 * eq.species_count())
            slots *= 2;
        std::vector<int> first_of(slots, -1);  // index into amounts
        for (std::size_t j = 0; j < eq.species_count(); ++j) {
            const double x = eq.moles(j) / total;
            if (!(x > 0.0))
                continue;
            const std::string_view name = eq.species(j).name;
            std::size_t slot = std::hash<std::string_view>()(name) & (slots - 1);
            while (first_of[slot] >= 0
                   && amounts[static_cast<std::size_t>(first_of[slot])].name != name)
                slot = (slot + 1) & (slots - 1);
            if (first_of[slot] >= 0) {
                amounts[static_cast<std::size_t>(first_of[slot])].x += x;
            } else {
                first_of[slot] = static_cast<int>(amounts.size());
                amounts.push_back({name, x});
            }
        }
        std::size_t count = 0;
        for (const Amount& a : amounts)
            count += a.x >= kCompositionLimit ? 1 : 0;
        out.reserve(count);
        for (const Amount& a : amounts)
            if (a.x >= kCompositionLimit)
                out.push_back({std::string(a.name), a.x});
    }
    std::stable_sort(out.begin(), out.end(), [](const SpeciesAmount& a, const SpeciesAmount& b) {
        return a.mole_fraction > b.mole_fraction;
    });
}

// What one solve works in. A grid's points, solved with a shared product
// set, use their thread's, kept from one problem to the next, rather than
// allocate their own. Each solve sets every part of it afresh
// (set_products, start), so a result does not depend on the problems
// solved before it.
// What the problems beyond one chamber, throat and exit work in besides
// (each set before it is read; the transport's records stay for the next
// problem of the same products).
struct StationWork {
    Equilibrium stagnation, throat, end;
    Expansion frozen;  // the flow frozen from the throat on
    TransportGases transport;
};

struct Workspace {
    ReactantMixture mixture;
    Equilibrium chamber;
    Expansion expansion;
    StationWork stations;
};

// The thread's, made at its first use (a thread that never uses it, and
// every thread's start, pay nothing for it).
Workspace& workspace() {
    thread_local std::unique_ptr<Workspace> work;
    if (!work)
        work = std::make_unique<Workspace>();
    return *work;
}

// Whether a product set built for another mixture serves this one: the
// same data, the same choice of ions, the same elements held (the electron
// aside), and amounts the set's builder would accept.
bool fits(const ProductSet& set, const ThermoData& data, bool ions,
          const std::vector<double>& element_moles) {
    if (set.data != &data || set.ions != ions)
        return false;
    const int electron = data.element_index(kElectronSymbol);
    std::size_t row = 0;
    for (std::size_t e = 0; e < element_moles.size(); ++e) {
        if (element_moles[e] < 0.0 || !std::isfinite(element_moles[e]))
            return false;
        if (!(element_moles[e] > 0.0) || static_cast<int>(e) == electron)
            continue;
        if (row == set.rows() || set.elements[row] != static_cast<int>(e))
            return false;
        ++row;
    }
    return row + (set.charge_row >= 0 ? 1 : 0) == set.rows();
}

}  // namespace

std::shared_ptr<const ProductSet> problem_products(const ThermoData& data, const Problem& problem,
                                                   std::string& error) {
    ReactantMixture mixture;
    if (!mix_reactants(data, problem.reactants, mixture, error))
        return nullptr;
    auto products = std::make_shared<ProductSet>();
    if (!build_product_set(data, mixture.element_moles, problem.ions, *products, error))
        return nullptr;
    return products;
}

namespace {

bool has_station_lists(const Problem& p) {
    return !p.pressure_ratios.empty() || !p.subsonic_area_ratios.empty()
           || !p.supersonic_area_ratios.empty();
}

// An extended problem is solved by solve_stations.
bool is_general(const Problem& p) { return extended_problem(p); }

bool check_stations(const Problem& p, std::string& error) {
    for (const double r : p.pressure_ratios)
        if (!(r > 1.0) || !std::isfinite(r)) {
            error = "pressure ratio must be above 1";
            return false;
        }
    for (const double a : p.subsonic_area_ratios)
        if (!(a > 1.0) || !std::isfinite(a)) {
            error = "subsonic area ratio must be above 1";
            return false;
        }
    for (const double a : p.supersonic_area_ratios)
        if (!(a >= 1.0) || !std::isfinite(a)) {
            error = "area ratio must be at least 1";
            return false;
        }
    return true;
}

bool check_general(const Problem& p, std::string& error) {
    if (p.contraction_ratio != 0.0 && p.mass_flux != 0.0) {
        error = "a contraction ratio and a mass flux together";
        return false;
    }
    if (p.contraction_ratio != 0.0
        && (!(p.contraction_ratio > 1.0) || !std::isfinite(p.contraction_ratio))) {
        error = "contraction ratio must be above 1";
        return false;
    }
    if (p.mass_flux != 0.0 && (!(p.mass_flux > 0.0) || !std::isfinite(p.mass_flux))) {
        error = "mass flux must be above 0";
        return false;
    }
    if (p.transport && p.transport_data == nullptr) {
        error = "no transport data";
        return false;
    }
    return true;
}

// A station's values from its flow, its composition from `eq` (the
// equilibrium of a shifting station, the composition held fixed for a
// frozen one).
void record_station(const Problem& problem, TransportGases& gases, const FlowStation& f,
                    const Equilibrium& eq, bool equilibrium_flow, Station& s) {
    fill_station(f, s);
    s.condensed_mass_fraction = condensed_mass_fraction(eq);
    if (problem.compositions)
        fill_composition(eq, s.composition);
    else
        s.composition.clear();
    if (problem.transport)
        station_transport(*problem.transport_data, gases, eq, f.mix, equilibrium_flow, s);
}

bool solve_stations(Workspace& work, const ThermoData& data, const Problem& problem,
                    Performance& out, std::string& error);

bool solve_problem(Workspace& work, const ThermoData& data, const Problem& problem,
                   const std::shared_ptr<const ProductSet>& shared_products, Performance& out,
                   std::string& error) {
    if (problem.reactants.empty()) {
        error = "no reactants";
        return false;
    }
    if (!(problem.chamber_pressure_bar > 0.0) || !std::isfinite(problem.chamber_pressure_bar)) {
        error = "chamber pressure must be greater than zero";
        return false;
    }
    if (has_station_lists(problem)) {
        if (!check_stations(problem, error))
            return false;
    } else if (!(problem.area_ratio >= 1.0) || !std::isfinite(problem.area_ratio)) {
        error = "area ratio must be at least 1";
        return false;
    }
    ReactantMixture& mixture = work.mixture;
    if (!mix_reactants(data, problem.reactants, mixture, error))
        return false;
    // Chamber. A frozen expansion takes of the chamber its T, p, h, s and
    // composition: the equilibrium derivatives would go unused.
    const bool general = is_general(problem);
    const bool shifting = problem.mode == ExpansionMode::shifting
                          || (general && problem.freeze == FreezePoint::throat);
    Equilibrium& chamber_eq = work.chamber;
    chamber_eq.set_equilibrium_derivatives(shifting);
    // The stations of a finite-area combustor start each solve from the
    // last one's first-order step (the solver's copies keep the choice).
    // Those of an infinite-area chamber solve as the problem of one exit
    // does, to the same bits: its throat and exit, also with transport
    // properties or frozen from the throat on, are that problem's.
    chamber_eq.set_predictor(general
                             && (problem.contraction_ratio > 0.0 || problem.mass_flux > 0.0));
    if (shared_products && fits(*shared_products, data, problem.ions, mixture.element_moles)) {
        chamber_eq.set_products(shared_products);
        chamber_eq.set_elements(mixture.element_moles);
    } else {
        auto products = std::make_shared<ProductSet>();
        if (!build_product_set(data, mixture.element_moles, problem.ions, *products, error))
            return false;
        chamber_eq.set_products(std::move(products));
    }
    const double pc = problem.chamber_pressure_bar;
    if (!chamber_eq.solve(Equilibrium::Fixed::hp, mixture.enthalpy, pc, error)) {
        error = "chamber: " + error;
        return false;
    }
    // The gases' data are continued below their intervals for the cold end
    // of an expansion; a combustion chamber colder than the data (at an
    // absurdly low pressure, where the products are atoms) is refused.
    const double data_start = chamber_eq.products().gas_bounds.front();
    if (chamber_eq.state().t_k < data_start) {
        error = "chamber: colder than the gases' data (" + std::to_string(int(data_start))
                + " K and up)";
        return false;
    }
    if (general)
        return solve_stations(work, data, problem, out, error);
    FlowStation chamber;
    chamber.mix = chamber_eq.state();
    equilibrium_evidence(chamber_eq, out.chamber.evidence);

    // Throat and exit.
    Expansion& expansion = work.expansion;
    expansion.start(chamber_eq, shifting);
    FlowStation throat, exit;
    if (!expansion.throat(throat, error)) {
        error = "throat: " + error;
        return false;
    }
    // The shifting solver holds the throat's equilibrium until the exit.
    const double chamber_condensed = condensed_mass_fraction(chamber_eq);
    auto throat_records = [&]() {
        if (shifting && problem.compositions)
            fill_composition(expansion.solver(), out.throat.composition);
        out.throat.evidence = EquilibriumEvidence();
        if (shifting)
            equilibrium_evidence(expansion.solver(), out.throat.evidence);
        out.throat.condensed_mass_fraction =
            shifting ? condensed_mass_fraction(expansion.solver()) : chamber_condensed;
    };
    throat_records();
    if (problem.area_ratio > 1.0) {
        if (!expansion.exit(problem.area_ratio, throat, exit, error)) {
            error = "exit: " + error;
            return false;
        }
        // A condensed phase that leaves below the throat: a larger mass
        // flux there is the throat, and the exit is solved for it.
        if (expansion.throat_phase_left() && expansion.largest_flux_below(throat)) {
            throat_records();
            if (!expansion.exit(problem.area_ratio, throat, exit, error)) {
                error = "exit: " + error;
                return false;
            }
        }
        exit.area_ratio = problem.area_ratio;
        out.exit.evidence = EquilibriumEvidence();
        if (shifting)
            equilibrium_evidence(expansion.solver(), out.exit.evidence);
    } else {
        exit = throat;
        out.exit.evidence = out.throat.evidence;
    }

    fill_station(chamber, out.chamber);
    fill_station(throat, out.throat);
    fill_station(exit, out.exit);
    out.chamber.area_ratio = 0.0;
    out.throat.area_ratio = 1.0;
    if (!shifting && problem.frozen_chamber_values) {  // the chamber's composition held fixed
        const MixtureState fixed = chamber_eq.frozen_state(chamber.mix.t_k, pc);
        out.chamber.gamma_s = fixed.gamma_s;
        out.chamber.sound_speed_m_s = fixed.sound_speed;
        out.chamber.cp_j_kg_k = fixed.cp;
    }
    out.chamber.condensed_mass_fraction = chamber_condensed;
    out.exit.condensed_mass_fraction = shifting && problem.area_ratio > 1.0
                                           ? condensed_mass_fraction(expansion.solver())
                                           : out.throat.condensed_mass_fraction;
    out.stations.clear();
    out.kinds.clear();
    out.stagnation_pressure_bar = pc;
    out.cstar_m_s = pc * 1e5 / throat.mass_flux;
    out.isp_s = exit.velocity / kG0;
    out.vacuum_isp_s =
        (exit.velocity + exit.mix.p_bar * 1e5 * problem.area_ratio / throat.mass_flux) / kG0;
    out.cf = exit.velocity / out.cstar_m_s;

    if (!problem.compositions) {
        out.chamber.composition.clear();
        out.throat.composition.clear();
        out.exit.composition.clear();
        return true;
    }
    fill_composition(chamber_eq, out.chamber.composition);
    if (shifting) {
        if (problem.area_ratio > 1.0)
            fill_composition(expansion.solver(), out.exit.composition);
        else
            out.exit.composition = out.throat.composition;
    } else {
        out.throat.composition = out.chamber.composition;
        out.exit.composition = out.chamber.composition;
    }
    return true;
}

bool solve_stations(Workspace& work, const ThermoData& data, const Problem& problem,
                    Performance& out, std::string& error) {
    (void)data;
    if (!check_general(problem, error))
        return false;
    StationWork& sw = work.stations;
    const Equilibrium& chamber_eq = work.chamber;
    const bool frozen = problem.mode == ExpansionMode::frozen;
    const bool from_throat = frozen && problem.freeze == FreezePoint::throat;
    const bool equilibrium_to_throat = !frozen || from_throat;
    const bool finite = problem.contraction_ratio > 0.0 || problem.mass_flux > 0.0;
    const MixtureState& c = chamber_eq.state();
    const double pc = c.p_bar;
    Expansion& expansion = work.expansion;
    FlowStation throat, end;
    double p0 = pc, cr = 0.0;
    if (finite) {
        CombustorSolution cs;
        if (!solve_combustor(chamber_eq, equilibrium_to_throat, problem.contraction_ratio,
                             problem.mass_flux, sw.stagnation, expansion, sw.throat, sw.end, cs,
                             error))
            return false;
        throat = cs.throat;
        end = cs.end;
        p0 = cs.stagnation_pressure_bar;
        cr = cs.contraction_ratio;
    } else {
        expansion.start(chamber_eq, equilibrium_to_throat);
        if (!expansion.throat(throat, error)) {
            error = "throat: " + error;
            return false;
        }
        if (equilibrium_to_throat)
            sw.throat = expansion.solver();
    }
    throat.area_ratio = 1.0;
    // The composition of a station of the flow in equilibrium up to the
    // throat, and of one frozen at the chamber's.
    const Equilibrium& throat_composition = equilibrium_to_throat ? sw.throat : chamber_eq;
    const bool reactions = !frozen;  // the reaction contribution to conductivity and cp

    std::vector<Station>& st = out.stations;
    std::vector<StationKind>& kinds = out.kinds;
    st.clear();
    kinds.clear();
    const std::size_t columns = 2 + (finite ? 1 : 0) + problem.pressure_ratios.size()
                                + problem.subsonic_area_ratios.size()
                                + std::max<std::size_t>(problem.supersonic_area_ratios.size(),
                                                        has_station_lists(problem) ? 0 : 1);
    st.reserve(columns);
    kinds.reserve(columns);
    auto add = [&](StationKind kind, const FlowStation& f, const Equilibrium& eq, bool eq_flow) {
        st.emplace_back();
        kinds.push_back(kind);
        record_station(problem, sw.transport, f, eq, eq_flow, st.back());
    };

    FlowStation chamber;
    chamber.mix = c;
    if (!equilibrium_to_throat) {  // the chamber's composition held fixed
        const MixtureState fixed = chamber_eq.frozen_state(c.t_k, pc);
        chamber.mix.gamma_s = fixed.gamma_s;
        chamber.mix.sound_speed = fixed.sound_speed;
        chamber.mix.cp = fixed.cp;
    }
    add(finite ? StationKind::injector : StationKind::chamber, chamber, chamber_eq, reactions);
    st.back().area_ratio = 0.0;
    if (finite)
        add(StationKind::combustor_end, end, equilibrium_to_throat ? sw.end : chamber_eq,
            reactions);
    add(StationKind::throat, throat, throat_composition, reactions);
    const std::size_t throat_column = st.size() - 1;

    // The flow frozen from the throat on.
    if (from_throat)
        sw.frozen.start_frozen(sw.throat, expansion.stagnation_enthalpy(), expansion.entropy(),
                               throat.mix.t_k, throat.mix.p_bar);
    FlowStation f;
    bool upstream = finite;  // the shifting solver's last solve before the throat
    for (const double ratio : problem.pressure_ratios) {
        const double p = pc / ratio;
        if (finite && !(p < end.mix.p_bar)) {
            error = "pressure ratio " + format_number(ratio) + " is not above the combustor end's, "
                    + format_number(pc / end.mix.p_bar);
            return false;
        }
        const bool after_throat = from_throat && p < throat.mix.p_bar;
        Expansion& flow = after_throat ? sw.frozen : expansion;
        if (!flow.at_pressure(p, f, error)) {
            error = "pressure ratio " + format_number(ratio) + ": " + error;
            return false;
        }
        if (!(f.mass_flux > 0.0)) {
            error = "pressure ratio " + format_number(ratio) + ": no flow";
            return false;
        }
        f.area_ratio = throat.mass_flux / f.mass_flux;
        if (&flow == &expansion)
            upstream = p > throat.mix.p_bar;
        const bool eq_flow = equilibrium_to_throat && !after_throat;
        add(StationKind::pressure_ratio, f,
            after_throat ? sw.throat : (eq_flow ? expansion.solver() : chamber_eq), reactions);
    }
    for (const double a : problem.subsonic_area_ratios) {
        if (finite && !(a < cr)) {
            error = "subsonic area ratio " + format_number(a)
                    + " is not below the contraction ratio " + format_number(cr);
            return false;
        }
        if (!expansion.subsonic(a, throat, f, error)) {
            error = "subsonic area ratio " + format_number(a) + ": " + error;
            return false;
        }
        f.area_ratio = a;
        upstream = true;
        add(StationKind::subsonic, f, equilibrium_to_throat ? expansion.solver() : chamber_eq,
            reactions);
    }
    const std::vector<double> one{problem.area_ratio};
    const std::vector<double>& supersonic =
        has_station_lists(problem) ? problem.supersonic_area_ratios : one;
    // The supersonic stations' solves start from the throat's, nearer
    // than a station upstream of it (the combustor end, a subsonic one).
    if (!frozen && upstream)
        expansion.start_from(sw.throat);
    for (const double a : supersonic) {
        if (a > 1.0) {
            Expansion& flow = from_throat ? sw.frozen : expansion;
            if (!flow.exit(a, throat, f, error)) {
                error = "exit: " + error;
                return false;
            }
            f.area_ratio = a;
            add(StationKind::supersonic, f,
                from_throat ? sw.throat : (!frozen ? expansion.solver() : chamber_eq), reactions);
        } else {  // the throat itself
            const Station copy = st[throat_column];
            st.push_back(copy);
            kinds.push_back(StationKind::supersonic);
        }
    }

    const Station& t = st[throat_column];
    const Station& e = st.back();
    out.chamber = st.front();
    out.throat = t;
    out.exit = e;
    out.stagnation_pressure_bar = p0;
    out.cstar_m_s = p0 * 1e5 / throat.mass_flux;
    out.isp_s = e.velocity_m_s / kG0;
    out.vacuum_isp_s =
        (e.velocity_m_s + e.pressure_bar * 1e5 * e.area_ratio / throat.mass_flux) / kG0;
    out.cf = e.velocity_m_s / out.cstar_m_s;
    return true;
}

}  // namespace

bool rocket_performance(const ThermoData& data, const Problem& problem, Performance& out,
                        std::string& error) {
    // A problem of its own (a deck's): storage of its own, which a process
    // of one point frees before it ends without the work of a thread's.
    Workspace work;
    return solve_problem(work, data, problem, nullptr, out, error);
}

bool rocket_performance(const ThermoData& data, const Problem& problem,
                        const std::shared_ptr<const ProductSet>& shared_products, Performance& out,
                        std::string& error) {
    return solve_problem(workspace(), data, problem, shared_products, out, error);
}
