// The checks of a result before it is printed (see result_checks.h).
#include "result_checks.h"

#include <algorithm>
#include <cmath>

#include "report.h"  // format_value

namespace {

// Tolerances. The solver converges its corrections to 1e-11 and tests the
// condensed species left out at -1e-9; the limits here lie far beyond the
// rounding of a sound result and far below the size of any fault seen.
constexpr double kResidualLimit = 1e-6;        // |mu/RT - sum a pi| of a species present
constexpr double kCondensedTestLimit = -1e-5;  // mu/RT - sum a pi of one absent
constexpr double kAbsentGasLimit = 1e-6;       // mole fraction the potentials give a gas left out
constexpr double kRisingT = 1e-9;              // relative rise of T allowed (rounding)
constexpr double kEntropyLimit = 1e-7;         // relative change of s through the nozzle
constexpr double kMachLimit = 1e-6;            // |M - 1| at a sonic throat

std::string v(double x) { return format_value(x); }

bool fail(std::string& error, const char* station, const std::string& what) {
    error = std::string(station) + ": " + what;
    return false;
}

bool finite_station(const Station& s, const char* name, std::string& error) {
    const struct {
        double value;
        const char* what;
    } values[] = {
        {s.pressure_bar, "pressure"},
        {s.temperature_k, "temperature"},
        {s.molar_mass, "molar mass"},
        {s.gamma_s, "gamma"},
        {s.sound_speed_m_s, "sound speed"},
        {s.velocity_m_s, "velocity"},
        {s.area_ratio, "area ratio"},
        {s.density_kg_m3, "density"},
        {s.enthalpy_j_kg, "enthalpy"},
        {s.entropy_j_kg_k, "entropy"},
        {s.cp_j_kg_k, "Cp"},
        {s.condensed_mass_fraction, "condensed mass fraction"},
    };
    for (const auto& x : values)
        if (!std::isfinite(x.value))
            return fail(error, name, std::string(x.what) + " is not a finite number");
    for (const SpeciesAmount& a : s.composition)
        if (!(a.mole_fraction >= 0.0 && a.mole_fraction <= 1.0 + 1e-12))
            return fail(error, name, "mole fraction of " + a.name + " is " + v(a.mole_fraction));
    if (!(s.pressure_bar > 0.0 && s.temperature_k > 0.0 && s.molar_mass > 0.0
          && s.density_kg_m3 > 0.0 && s.sound_speed_m_s > 0.0 && s.velocity_m_s >= 0.0))
        return fail(error, name,
                    "pressure, temperature, molar mass, density and sound speed"
                    " must be above 0");
    if (!(s.condensed_mass_fraction >= 0.0 && s.condensed_mass_fraction <= 1.0))
        return fail(
            error, name,
            "condensed mass fraction " + v(s.condensed_mass_fraction) + " is not between 0 and 1");
    return true;
}

bool equilibrium_station(const Station& s, const char* name, std::string& error) {
    const EquilibriumEvidence& e = s.evidence;
    if (!e.filled)
        return true;
    if (!(e.residual <= kResidualLimit))
        return fail(error, name,
                    "not an equilibrium: " + e.residual_species
                        + " is off the element potentials by " + v(e.residual));
    if (e.phase_excess_k > 0.0)
        return fail(error, name,
                    e.phase_species + " at " + v(s.temperature_k)
                        + " K, outside its data's interval " + v(e.phase_t_low) + " to "
                        + v(e.phase_t_high) + " K");
    if (!(e.condensed_test >= kCondensedTestLimit))
        return fail(error, name,
                    "not the equilibrium: " + e.condensed_species
                        + " would lower the Gibbs energy (its test is " + v(e.condensed_test)
                        + ")");
    if (!(e.absent_gas_fraction <= kAbsentGasLimit))
        return fail(error, name,
                    "not the equilibrium: the gas " + e.absent_gas
                        + " is left out (its mole fraction would be " + v(e.absent_gas_fraction)
                        + ")");
    return true;
}

bool exponent_station(const Station& s, const char* name, bool shifting, std::string& error) {
    const bool condensed = s.condensed_mass_fraction > 0.0;
    if (shifting && condensed) {
        if (!(s.gamma_s > 0.0))
            return fail(error, name, "gamma " + v(s.gamma_s) + " is not above 0");
        if (!(s.cp_j_kg_k >= 0.0))
            return fail(error, name, "Cp " + v(s.cp_j_kg_k) + " is negative");
        return true;
    }
    if (!(s.gamma_s > 1.0))
        return fail(error, name,
                    "gamma " + v(s.gamma_s) + " is not above 1 in a "
                        + (shifting ? "flow of gas alone" : "frozen flow"));
    if (!(s.cp_j_kg_k > 0.0))
        return fail(error, name, "Cp " + v(s.cp_j_kg_k) + " is not above 0");
    return true;
}

const char* station_name(StationKind kind) {
    switch (kind) {
        case StationKind::chamber:
            return "chamber";
        case StationKind::injector:
            return "injector";
        case StationKind::combustor_end:
            return "combustor end";
        case StationKind::throat:
            return "throat";
        case StationKind::pressure_ratio:
            return "pressure-ratio station";
        case StationKind::subsonic:
            return "subsonic station";
        case StationKind::supersonic:
            return "supersonic station";
    }
    return "station";
}

// A problem of several stations (finite-area combustor, freezing at the
// throat, stations beyond one exit): every station finite and sound for
// the flow it is in; the nozzle's stations at the entropy of the flow that
// enters it (the combustor end's with a finite-area combustor, where the
// heat added at falling pressure has raised it above the injector's) and
// below the pressure and temperature where the flow enters; the subsonic
// stations above the throat's pressure, the supersonic ones below it (a
// pressure-ratio station may lie on either side).
bool check_stations(const Problem& problem, const Performance& r, std::string& error) {
    if (r.stations.size() != r.kinds.size() || r.stations.empty())
        return fail(error, "exit", "the stations are not listed with their kinds");
    const bool shifting = problem.mode == ExpansionMode::shifting;
    const bool frozen_after_throat = !shifting && problem.freeze == FreezePoint::throat;
    const Station* entry = &r.stations.front();
    const Station* throat = nullptr;
    for (std::size_t k = 0; k < r.stations.size(); ++k) {
        if (r.kinds[k] == StationKind::combustor_end)
            entry = &r.stations[k];
        if (r.kinds[k] == StationKind::throat)
            throat = &r.stations[k];
    }
    if (throat == nullptr)
        return fail(error, "throat", "the problem has no throat station");
    for (std::size_t k = 0; k < r.stations.size(); ++k) {
        const Station& s = r.stations[k];
        const StationKind kind = r.kinds[k];
        const char* name = station_name(kind);
        if (!finite_station(s, name, error) || !equilibrium_station(s, name, error))
            return false;
        const bool upstream = kind == StationKind::chamber || kind == StationKind::injector
                              || kind == StationKind::combustor_end || kind == StationKind::throat
                              || kind == StationKind::subsonic;
        if (!exponent_station(s, name, shifting || (frozen_after_throat && upstream), error))
            return false;
        if (k == 0 || &s == entry)
            continue;
        const Station& c = r.stations.front();
        if (!(s.pressure_bar < c.pressure_bar))
            return fail(error, name,
                        "the pressure " + v(s.pressure_bar) + " bar does not fall from the "
                            + station_name(r.kinds.front()) + "'s " + v(c.pressure_bar) + " bar");
        if (!(s.temperature_k <= entry->temperature_k * (1.0 + kRisingT)))
            return fail(error, name,
                        "the temperature rises from the flow's at the nozzle's entry: "
                            + v(entry->temperature_k) + " to " + v(s.temperature_k) + " K");
        const double s_scale = std::max(std::fabs(entry->entropy_j_kg_k), entry->cp_j_kg_k);
        if (!(std::fabs(s.entropy_j_kg_k - entry->entropy_j_kg_k) <= kEntropyLimit * s_scale))
            return fail(error, name,
                        "the entropy " + v(s.entropy_j_kg_k)
                            + " J/(kg K) is not that of the flow at the nozzle's entry "
                            + v(entry->entropy_j_kg_k));
        if (kind == StationKind::subsonic && !(s.pressure_bar > throat->pressure_bar))
            return fail(error, name, "the pressure is not above the throat's");
        if (kind == StationKind::supersonic && s.area_ratio > 1.0
            && !(s.pressure_bar < throat->pressure_bar))
            return fail(error, name, "the pressure is not below the throat's");
    }
    if (!std::isfinite(r.isp_s) || !std::isfinite(r.vacuum_isp_s) || !std::isfinite(r.cstar_m_s)
        || !std::isfinite(r.cf) || !(r.cstar_m_s > 0.0) || !(r.isp_s >= 0.0))
        return fail(error, "exit", "Isp, C* and Cf must be finite numbers, C* above 0");
    return true;
}

}  // namespace

bool check_result(const Problem& problem, const Performance& r, std::string& error) {
    if (!r.stations.empty())
        return check_stations(problem, r, error);
    const bool shifting = problem.mode == ExpansionMode::shifting;
    const struct {
        const Station& s;
        const char* name;
    } stations[] = {{r.chamber, "chamber"}, {r.throat, "throat"}, {r.exit, "exit"}};
    for (const auto& st : stations)
        if (!finite_station(st.s, st.name, error))
            return false;
    if (!std::isfinite(r.isp_s) || !std::isfinite(r.vacuum_isp_s) || !std::isfinite(r.cstar_m_s)
        || !std::isfinite(r.cf) || !(r.cstar_m_s > 0.0) || !(r.isp_s >= 0.0))
        return fail(error, "exit", "Isp, C* and Cf must be finite numbers, C* above 0");
    for (const auto& st : stations)
        if (!equilibrium_station(st.s, st.name, error))
            return false;

    // Along the nozzle.
    const Station &c = r.chamber, &t = r.throat, &e = r.exit;
    if (!(t.pressure_bar < c.pressure_bar))
        return fail(error, "throat",
                    "the pressure " + v(t.pressure_bar) + " bar does not fall from the chamber's "
                        + v(c.pressure_bar) + " bar");
    const bool beyond = problem.area_ratio > 1.0;
    if (beyond && !(e.pressure_bar < t.pressure_bar && e.velocity_m_s > t.velocity_m_s))
        return fail(error, "exit",
                    "the pressure " + v(e.pressure_bar)
                        + " bar and the velocity do not go on from the throat's ("
                        + v(t.pressure_bar) + " bar)");
    if (!(t.temperature_k <= c.temperature_k * (1.0 + kRisingT)))
        return fail(error, "throat",
                    "the temperature rises from the chamber's: " + v(c.temperature_k) + " to "
                        + v(t.temperature_k) + " K");
    if (!(e.temperature_k <= t.temperature_k * (1.0 + kRisingT)))
        return fail(error, "exit",
                    "the temperature rises from the throat's: " + v(t.temperature_k) + " to "
                        + v(e.temperature_k) + " K");
    const double s_scale = std::max(std::fabs(c.entropy_j_kg_k), c.cp_j_kg_k);
    for (const auto& st : {stations[1], stations[2]})
        if (!(std::fabs(st.s.entropy_j_kg_k - c.entropy_j_kg_k) <= kEntropyLimit * s_scale))
            return fail(error, st.name,
                        "the entropy " + v(st.s.entropy_j_kg_k) + " J/(kg K) is not the chamber's "
                            + v(c.entropy_j_kg_k));
    // A frozen throat is sonic. A shifting one may lie where a condensed
    // phase appears or leaves and the equilibrium sound speed jumps (the
    // throat is then that jump: the most mass flux), so not exactly sonic.
    if (!shifting && !(std::fabs(t.velocity_m_s / t.sound_speed_m_s - 1.0) <= kMachLimit))
        return fail(error, "throat",
                    "not sonic: Mach number " + v(t.velocity_m_s / t.sound_speed_m_s));

    for (const auto& st : stations)
        if (!exponent_station(st.s, st.name, shifting, error))
            return false;
    return true;
}

bool same_but_expansion(const Problem& a, const Problem& b) {
    if (a.chamber_pressure_bar != b.chamber_pressure_bar || a.area_ratio != b.area_ratio
        || a.ions != b.ions || a.reactants.size() != b.reactants.size())
        return false;
    for (std::size_t k = 0; k < a.reactants.size(); ++k)
        if (a.reactants[k].name != b.reactants[k].name
            || a.reactants[k].mass_g != b.reactants[k].mass_g)
            return false;
    return true;
}

bool check_frozen_against_shifting(const Problem& problem, const Performance& frozen,
                                   const Performance& shifting, std::string& error) {
    (void)problem;
    // At a given entropy and pressure the equilibrium composition has the
    // least enthalpy of all compositions of the same elements, the frozen
    // one included, and along an isentrope the enthalpy falls with the
    // pressure. Both expansions start from the same chamber, so where the
    // frozen flow leaves at a pressure no lower than the shifting flow's,
    // it cannot have turned more enthalpy into speed. (Where it leaves at a
    // lower pressure, as at the same area ratio it usually does, its higher
    // exponent may give it the faster exit close to the throat: no bound
    // follows without a second expansion.)
    if (frozen.exit.pressure_bar < shifting.exit.pressure_bar * (1.0 - 1e-9))
        return true;
    if (frozen.isp_s <= shifting.isp_s * (1.0 + 1e-7))
        return true;
    return fail(error, "exit", "the frozen Isp " + v(frozen.isp_s)
                                   + " s is above the shifting Isp " + v(shifting.isp_s)
                                   + " s of the same problem at a frozen exit pressure no lower"
                                     " than the shifting one");
}
