/*
 * Turns a solved rocket performance result into aligned text rows and works out the mixture's
 * oxidiser-to-fuel and equivalence ratios from the propellants' formulas. Text is appended to a
 * string the caller owns, so sections can be built up one after another. mixture_ratios computes
 * and append_mixture_ratios prints only the ratios marked as available. append_station_results
 * writes the table of stations, one column each, and then the mole fractions under the same
 * headings. Both printers go through the row helpers, which share the two column widths so that
 * headings and numbers line up.
 */
#include "station_report.h"

#include <cmath>
#include <string_view>

#include "report.h"

namespace {

constexpr std::size_t kLabelWidth = 22;  // as report.cpp's columns
constexpr std::size_t kValueWidth = 18;

// Appends text padded with blanks to width, and at least two blanks.
void cell(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    // The test adds rather than subtracts because the sizes are unsigned. In a width of 22, a text
    // of 20 gets 2 blanks and fills the cell, while one of 21 also gets 2 and shifts the rest of
    // the line right by one.
    out.append(text.size() + 2 > width ? 2 : width - text.size(), ' ');
}

void end_line(std::string& out) {
    // The newline of the line before stops this loop, so a row of blank cells cannot eat into
    // earlier text.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    out += '\n';
}

// One row: the label and the cells, each padded to its width with at least
// two blanks, no blank at the end of the line.
void row(std::string& out, std::string_view label, const std::vector<std::string>& cells) {
    cell(out, label, kLabelWidth);
    for (const std::string& c : cells)
        cell(out, c, kValueWidth);
    end_line(out);
}

// A row of values: `blank` empty cells, then the values, each written by
// write_value straight into the line (the text of format_value). The line
// is made in place: blanks for the label's cell, the empty cells and the
// widest cells the values may need, the texts written over them, and the
// line cut after the last.
void row(std::string& out, std::string_view label, std::size_t blank, const double* values,
         std::size_t count) {
    constexpr std::size_t kMaxText = kValueTextRoom;
    const std::size_t at = out.size();
    // Same rule as cell(), so that value rows line up with heading rows even when a label is too
    // long.
    const std::size_t label_cell = label.size() + 2 > kLabelWidth ? label.size() + 2 : kLabelWidth;
    out.append(label_cell + blank * kValueWidth + count * (kMaxText + 2), ' ');
    // Taken after the append, which may move the buffer. Nothing may grow the string until the
    // resize below, or this pointer and cell_at would dangle.
    char* line = &out[at];
    label.copy(line, label.size());
    char* cell_at = line + label_cell + blank * kValueWidth;
    // Starting at the label's length means a row without values is cut right after its label, with
    // no trailing blanks.
    std::size_t end = label.size();  // of the last text
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t n = write_value(cell_at, values[k]);
        end = static_cast<std::size_t>(cell_at - line) + n;
        // With a width of 18, a text of 16 advances by 18 and one of 17 by 19, which keeps two
        // blanks before the next value.
        cell_at += n + 2 > kValueWidth ? n + 2 : kValueWidth;
    }
    out.resize(at + end);
    out += '\n';
}

// Both exit kinds leave the switch and share the final return. With no default case, compilers can
// warn when a new kind is not handled.
const char* column_name(StationKind k) {
    switch (k) {
        case StationKind::chamber:
            return "Chamber";
        case StationKind::injector:
            return "Injector";
        case StationKind::combustor_end:
            return "Combustor end";
        case StationKind::throat:
            return "Throat";
        case StationKind::subsonic:
            return "Subsonic";
        case StationKind::pressure_ratio:
        case StationKind::supersonic:
            break;
    }
    return "Exit";
}

// Valences of NASA's equilibrium program for the equivalence ratio.
struct Valence {
    const char* symbol;
    double valence;
};
// Symbols are matched exactly, in capitals. The sign matters: negative entries count as oxidising
// and positive ones as reducing, while 0 marks an element that is known but takes no part.
constexpr Valence kValences[] = {{"H", 1},  {"D", 1},  {"HE", 0}, {"LI", 1}, {"BE", 2},  {"B", 3},
                                 {"C", 4},  {"N", 0},  {"O", -2}, {"F", -1}, {"NE", 0},  {"NA", 1},
                                 {"MG", 2}, {"AL", 3}, {"SI", 4}, {"P", 5},  {"S", 4},   {"CL", -1},
                                 {"AR", 0}, {"K", 1},  {"CA", 2}, {"TI", 4}, {"CR", 3},  {"MN", 2},
                                 {"FE", 3}, {"NI", 2}, {"CU", 2}, {"ZN", 2}, {"BR", -1}, {"KR", 0},
                                 {"RB", 1}, {"SR", 2}, {"ZR", 4}, {"CS", 1}, {"BA", 2},  {"I", -1},
                                 {"XE", 0}, {"PB", 2}, {"U", 6},  {"W", 6},  {"MO", 6},  {"AG", 1}};

// A false return keeps an unknown element apart from one of valence 0; v is then left untouched.
bool valence_of(const std::string& symbol, double& v) {
    for (const Valence& x : kValences)
        if (symbol == x.symbol) {
            v = x.valence;
            return true;
        }
    return false;
}

}  // namespace

// Each inner vector is one propellant, classed as a whole by its net valence. For 32 g of O2 and 4
// g of H2 the nets are about -4 and +4, giving O/F 8, 11.1 percent fuel and an equivalence ratio
// of about 1.
MixtureRatios mixture_ratios(const ThermoData& data,
                             const std::vector<std::vector<Reactant>>& propellants) {
    MixtureRatios r;
    double oxidiser = 0.0, fuel = 0.0;      // grams
    double positive = 0.0, negative = 0.0;  // valence times moles of atoms in the mixture
    bool known = true;
    for (const std::vector<Reactant>& parts : propellants) {
        double mass = 0.0, valence = 0.0;
        for (const Reactant& x : parts) {
            mass += x.mass_g;
            std::string error;
            const double molar_mass = formula_molar_mass(data, x.formula, error);
            // Written as a negation so that NaN is caught too. The reactant's mass is already
            // counted, so O/F may still be given, but the equivalence ratio is withheld.
            if (!(molar_mass > 0.0)) {
                known = false;
                continue;
            }
            const double moles = x.mass_g / molar_mass;
            for (const ElementCount& e : x.formula) {
                double v = 0.0;
                if (!valence_of(e.symbol, v)) {
                    known = false;
                    continue;
                }
                // The propellant keeps a net sum, the mixture two separate ones. One mole of H2O
                // nets 2 - 2 = 0 here, yet adds 2 to positive and -2 to negative.
                valence += v * e.count * moles;
                (v > 0 ? positive : negative) += v * e.count * moles;
            }
        }
        // A propellant netting exactly 0, such as pure N2, goes into neither mass and so does not
        // affect O/F.
        if (valence < 0.0)
            oxidiser += mass;
        else if (valence > 0.0)
            fuel += mass;
    }
    r.has_ratio = oxidiser > 0.0 && fuel > 0.0;
    if (r.has_ratio) {
        r.oxidiser_to_fuel = oxidiser / fuel;
        r.percent_fuel = 100.0 * fuel / (oxidiser + fuel);
    }
    // One unknown element or formula anywhere withholds the ratio, as the sums would be
    // incomplete. The second condition also keeps the division from a zero denominator.
    r.has_equivalence = known && negative < 0.0;
    if (r.has_equivalence)
        r.equivalence = -positive / negative;
    return r;
}

void append_mixture_ratios(std::string& out, const MixtureRatios& ratios) {
    if (ratios.has_ratio) {
        row(out, "O/F", 0, &ratios.oxidiser_to_fuel, 1);
        row(out, "Percent fuel", 0, &ratios.percent_fuel, 1);
    }
    if (ratios.has_equivalence)
        row(out, "Equivalence ratio", 0, &ratios.equivalence, 1);
}

// Needs at least one station, because n - 1 is unsigned and sets both loop lengths and blank
// cells. The headings come from perf.kinds, which must run parallel to perf.stations.
void append_station_results(std::string& out, const Problem& problem, const Performance& perf) {
    const std::vector<Station>& st = perf.stations;
    const std::size_t n = st.size();
    const bool frozen = problem.mode == ExpansionMode::frozen;
    const bool finite = problem.contraction_ratio > 0.0 || problem.mass_flux > 0.0;
    const bool from_throat = frozen && problem.freeze == FreezePoint::throat;
    // One buffer serves every row; each helper refills the entries it prints before calling row().
    std::vector<double> values(n);
    auto all = [&](std::string_view label, double (*get)(const Station&)) {
        for (std::size_t k = 0; k < n; ++k)
            values[k] = get(st[k]);
        row(out, label, 0, values.data(), n);
    };
    // Values of every station but the first (the chamber or injector, left blank).
    auto beyond = [&](std::string_view label, auto get) {
        // Passes the index, not the station, since some getters need to know the position or read
        // perf.
        for (std::size_t k = 1; k < n; ++k)
            values[k] = get(k);
        row(out, label, 1, values.data() + 1, n - 1);
    };

    out += '\n';
    if (!frozen)
        out += "Shifting-equilibrium expansion";
    else if (from_throat)
        out += "Frozen expansion at the throat composition, in equilibrium up to the throat";
    else
        out += finite ? "Frozen expansion at the injector composition"
                      : "Frozen expansion at the chamber composition";
    out += finite ? ", finite-area combustor\n" : "\n";
    if (!frozen)
        out += "Gamma, Cp and sound speed: in equilibrium at every station\n";
    else if (from_throat)
        out += "Gamma, Cp and sound speed: in equilibrium up to the throat, frozen after it\n";
    else
        out += finite ? "Gamma, Cp and sound speed: frozen at every station, the injector "
                        "included\n"
                      : "Gamma, Cp and sound speed: frozen at every station, the chamber "
                        "included\n";
    std::vector<std::string> heading{};
    for (const StationKind k : perf.kinds)
        heading.push_back(column_name(k));
    row(out, "", heading);
    all("Pressure (atm)", [](const Station& s) { return bar_to_atm(s.pressure_bar); });
    all("Temperature (K)", [](const Station& s) { return s.temperature_k; });
    all("Density (kg/m^3)", [](const Station& s) { return s.density_kg_m3; });
    all("Enthalpy (kJ/kg)", [](const Station& s) { return s.enthalpy_j_kg / 1000.0; });
    all("Entropy (kJ/(kg K))", [](const Station& s) { return s.entropy_j_kg_k / 1000.0; });
    all("Molar mass (g/mol)", [](const Station& s) { return s.molar_mass; });
    all("Cp (kJ/(kg K))", [](const Station& s) { return s.cp_j_kg_k / 1000.0; });
    all("Gamma", [](const Station& s) { return s.gamma_s; });
    all("Sound speed (m/s)", [](const Station& s) { return s.sound_speed_m_s; });
    all("Mach number", [](const Station& s) { return s.velocity_m_s / s.sound_speed_m_s; });
    all("Velocity (m/s)", [](const Station& s) { return s.velocity_m_s; });
    all("Condensed (kg/kg)", [](const Station& s) { return s.condensed_mass_fraction; });
    beyond("Area ratio", [&](std::size_t k) { return st[k].area_ratio; });
    beyond("Isp/g (s)", [&](std::size_t k) { return st[k].velocity_m_s / kStandardGravity; });
    // At/mdot = C*/p0, with p0 the stagnation pressure.
    beyond("Vacuum Isp (s)", [&](std::size_t k) {
        // The last station takes the value already held by the result instead of deriving it
        // again.
        if (k + 1 == n)
            return perf.vacuum_isp_s;
        const Station& s = st[k];
        // Pressure thrust per unit mass flow is p A/mdot, with A/mdot the area ratio times
        // At/mdot; the bars cancel. For 3000 m/s, p/p0 = 0.01, area ratio 10 and C* = 1500 m/s
        // this is 3000 + 150 = 3150 m/s, or about 321 s.
        return (s.velocity_m_s
                + s.pressure_bar / perf.stagnation_pressure_bar * s.area_ratio * perf.cstar_m_s)
               / kStandardGravity;
    });
    // The n - 1 blank cells put this single value under the last column.
    row(out, "C* (m/s)", n - 1, &perf.cstar_m_s, 1);
    beyond("Cf", [&](std::size_t k) { return st[k].velocity_m_s / perf.cstar_m_s; });
    if (finite) {
        const double ratio = perf.chamber.pressure_bar / perf.stagnation_pressure_bar;
        row(out, "Injector over stagnation pressure", n - 1, &ratio, 1);
    }
    if (problem.transport) {
        all("Viscosity (uPa s)", [](const Station& s) { return s.viscosity_pa_s * 1e6; });
        all("Conductivity, frozen (W/(m K))",
            [](const Station& s) { return s.conductivity_frozen; });
        all("Prandtl, frozen", [](const Station& s) { return s.prandtl_frozen; });
        if (!frozen) {
            all("Conductivity, equilibrium (W/(m K))",
                [](const Station& s) { return s.conductivity_equilibrium; });
            all("Prandtl, equilibrium", [](const Station& s) { return s.prandtl_equilibrium; });
        }
    }

    // Mole fractions, species in order of first appearance; 0 where a
    // station has none (the first entry of a name at a station counts).
    std::vector<const std::string*> names;
    // The pointers refer to names inside perf, which stays unchanged during the call, so no
    // strings are copied.
    for (const Station& s : st)
        for (const SpeciesAmount& a : s.composition) {
            bool seen = false;
            for (const std::string* m : names)
                seen = seen || *m == a.name;
            if (!seen)
                names.push_back(&a.name);
        }
    out += '\n';
    row(out, "Mole fractions", heading);
    std::string label;
    for (const std::string* name : names) {
        for (std::size_t k = 0; k < n; ++k) {
            // Clears what the previous species left in the shared buffer; a station without this
            // species would otherwise repeat that number.
            values[k] = 0.0;
            for (const SpeciesAmount& a : st[k].composition)
                if (a.name == *name) {
                    values[k] = a.mole_fraction;
                    break;
                }
        }
        label.assign("  ");
        label += *name;
        row(out, label, 0, values.data(), n);
    }
}
