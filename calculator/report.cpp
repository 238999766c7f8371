#include "report.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "perf_table/units.h"
#include "station_report.h"

namespace {

constexpr std::size_t kLabelWidth = 22;
constexpr std::size_t kValueWidth = 18;

// Room for the text of any value (more than write_value needs).
constexpr std::size_t kValueChars = 32;
static_assert(kValueChars >= kValueTextRoom, "room for write_value");

// A value's text, kept in a small buffer of its own.
struct ValueText {
    char buf[kValueChars];
    std::size_t size;
    explicit ValueText(double value) : size(write_value(buf, value)) {}
    std::string_view view() const { return std::string_view(buf, size); }
};

// Appends text padded with blanks to width, and at least two blanks.
void cell(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    const std::size_t pad = text.size() + 2 > width ? 2 : width - text.size();
    out.append(pad, ' ');
}

// Removes the blanks at the end of the line being built and ends it.
void end_line(std::string& out) {
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    out += '\n';
}

// One results row: a label and three station cells (an empty text leaves
// the cell blank), as cell and end_line make it: the row's blanks appended
// at once and the texts copied into them.
void row(std::string& out, std::string_view label, std::string_view chamber,
         std::string_view throat, std::string_view exit) {
    auto width = [](std::string_view text, std::size_t least) {
        return text.size() + 2 > least ? text.size() + 2 : least;
    };
    const std::size_t at = out.size();
    const std::size_t w0 = width(label, kLabelWidth), w1 = width(chamber, kValueWidth),
                      w2 = width(throat, kValueWidth);
    out.append(w0 + w1 + w2 + exit.size(), ' ');
    char* line = &out[at];
    label.copy(line, label.size());
    chamber.copy(line + w0, chamber.size());
    throat.copy(line + w0 + w1, throat.size());
    exit.copy(line + w0 + w1 + w2, exit.size());
    end_line(out);
}

// A row of three station values, the same text as above: each value
// written straight into its cell of a line of blanks, the blanks after it
// written again over what write_value leaves past its text.
void row(std::string& out, std::string_view label, double chamber, double throat, double exit) {
    constexpr std::size_t kMaxLabel = 60;
    if (label.size() > kMaxLabel) {
        row(out, label, ValueText(chamber).view(), ValueText(throat).view(),
            ValueText(exit).view());
        return;
    }
    // The label's cell, two cells of at most 19 characters and the last
    // value with its line end, and room for the most write_value may write.
    char line[kMaxLabel + 2 + 2 * (kValueWidth + 1) + kValueChars];
    std::memset(line, ' ', sizeof line);
    std::memcpy(line, label.data(), label.size());
    char* at = line + (label.size() + 2 > kLabelWidth ? label.size() + 2 : kLabelWidth);
    for (const double value : {chamber, throat}) {
        const std::size_t n = write_value(at, value);
        std::memset(at + n, ' ', kValueWidth);
        at += n + 2 > kValueWidth ? n + 2 : kValueWidth;
    }
    at += write_value(at, exit);
    *at++ = '\n';
    out.append(line, static_cast<std::size_t>(at - line));
}

// Powers of ten from 1e0 to 1e22, each exactly a double.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The ten significant digits of a (> 0) rounded, as an integer m in
// [1e9, 1e10), with the decimal exponent e of the rounded value
// (a ~ m 10^(e-9)); false where a is outside 1e-12 .. 1e22 or its
// rounding is too close to call in double arithmetic.
//
// a 10^(9-e) is formed with an exact power of ten and one rounding (a
// multiplication or a division): the scaled value is within 1.2e-6 of
// the exact one in units of the last digit. Where its fraction is 1e-4 or
// more away from a half, its rounding to nearest is that of the exact
// value, which printf's is; the rest (some two values in ten thousand) go
// to std::to_chars.
bool ten_digits(double a, std::uint64_t& m, int& e) {
    if (!(a >= 1e-12 && a < 1e22))
        return false;
    // The exponent from the binary one, floor(b log10(2)) as
    // (b 78913) >> 18 (exact for |b| below 1,600), corrected below.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &a, sizeof bits);
    const int binary = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    e = (binary * 78913) >> 18;
    for (int tries = 0; tries < 3; ++tries) {
        const int k = 9 - e;
        if (k > 22 || k < -22)
            return false;
        const double s = k >= 0 ? a * kExactPowers[k] : a / kExactPowers[-k];
        if (s < 1e9) {
            --e;
            continue;
        }
        if (s >= 1e10) {
            ++e;
            continue;
        }
        m = static_cast<std::uint64_t>(s);  // s's whole part
        const double fraction = s - static_cast<double>(m);
        if (std::fabs(fraction - 0.5) < 1e-4)
            return false;
        m += fraction > 0.5 ? 1 : 0;
        if (m == 10000000000u) {  // rounded up to the next power of ten
            m = 1000000000u;
            ++e;
        }
        return true;
    }
    return false;
}

}  // namespace

std::size_t write_value(char* out, double value) {
    char* p = out;
    if (std::signbit(value))
        *p++ = '-';
    const double a = std::fabs(value);
    if (a == 0.0) {
        *p++ = '0';
        return static_cast<std::size_t>(p - out);
    }
    std::uint64_t m = 0;
    int e = 0;
    if (!ten_digits(a, m, e))
        return static_cast<std::size_t>(
            std::to_chars(out, out + kValueTextRoom, value, std::chars_format::general, 10).ptr
            - out);
    // The digits two at a time.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[10];
    for (int k = 8; k >= 0; k -= 2) {
        const std::size_t pair = static_cast<std::size_t>(m % 100) * 2;
        digits[k] = kPairs[pair];
        digits[k + 1] = kPairs[pair + 1];
        m /= 100;
    }
    int last = 9;  // the last digit kept: "%g" drops the zeros at the end
    while (last > 0 && digits[last] == '0')
        --last;
    if (e >= -4 && e < 10) {  // "%f" with 9 - e decimals
        if (e < 0) {
            *p++ = '0';
            *p++ = '.';
            for (int k = -1; k > e; --k)
                *p++ = '0';
            for (int k = 0; k <= last; ++k)
                *p++ = digits[k];
        } else {
            for (int k = 0; k <= e; ++k)
                *p++ = digits[k];
            if (last > e) {
                *p++ = '.';
                for (int k = e + 1; k <= last; ++k)
                    *p++ = digits[k];
            }
        }
    } else {  // "%e" with 9 decimals
        *p++ = digits[0];
        if (last > 0) {
            *p++ = '.';
            for (int k = 1; k <= last; ++k)
                *p++ = digits[k];
        }
        *p++ = 'e';
        *p++ = e < 0 ? '-' : '+';
        const int x = e < 0 ? -e : e;
        if (x >= 100)
            *p++ = static_cast<char>('0' + x / 100);
        *p++ = static_cast<char>('0' + x / 10 % 10);
        *p++ = static_cast<char>('0' + x % 10);
    }
    return static_cast<std::size_t>(p - out);
}

std::string format_value(double value) {
    const ValueText t(value);
    return std::string(t.view());
}

double bar_to_atm(double bar) {
    constexpr double kBarPerAtm = PT_ATM_PA / 1e5;
    static_assert(kBarPerAtm == 1.01325, "bar per atmosphere");
    return bar / kBarPerAtm;
}

void append_composition(std::string& out, const std::vector<CompositionLine>& lines) {
    std::size_t code_width = 6, name_width = 6;
    std::vector<std::string> codes;
    codes.reserve(lines.size());
    for (const CompositionLine& l : lines) {
        codes.push_back(std::to_string(l.number));
        if (codes.back().size() + 2 > code_width)
            code_width = codes.back().size() + 2;
        if (l.name.size() + 2 > name_width)
            name_width = l.name.size() + 2;
    }
    out += "Propellant composition\n";
    cell(out, "Code", code_width);
    cell(out, "Name", name_width);
    cell(out, "Moles", kValueWidth);
    cell(out, "Grams", kValueWidth);
    out += "Formula";
    end_line(out);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        cell(out, codes[i], code_width);
        cell(out, lines[i].name, name_width);
        cell(out, ValueText(lines[i].moles).view(), kValueWidth);
        cell(out, ValueText(lines[i].grams).view(), kValueWidth);
        out += lines[i].formula_text;
        end_line(out);
    }
}

void append_results(std::string& out, const Problem& problem, const Performance& perf) {
    if (!perf.stations.empty()) {  // more stations than chamber, throat and exit
        append_station_results(out, problem, perf);
        return;
    }
    const Station* st[3] = {&perf.chamber, &perf.throat, &perf.exit};
    auto all = [&](double (*get)(const Station&), std::string_view label) {
        row(out, label, get(*st[0]), get(*st[1]), get(*st[2]));
    };
    // One value in the throat and exit cells.
    auto two = [&](std::string_view label, double throat, double exit) {
        row(out, label, "", ValueText(throat).view(), ValueText(exit).view());
    };

    const bool frozen = problem.mode == ExpansionMode::frozen;
    out += '\n';
    out += frozen ? "Frozen expansion at the chamber composition\n"
                  : "Shifting-equilibrium expansion\n";
    out += frozen ? "Gamma, Cp and sound speed: frozen at every station, the chamber included\n"
                  : "Gamma, Cp and sound speed: in equilibrium at every station\n";
    row(out, "", "Chamber", "Throat", "Exit");
    all([](const Station& s) { return bar_to_atm(s.pressure_bar); }, "Pressure (atm)");
    all([](const Station& s) { return s.temperature_k; }, "Temperature (K)");
    all([](const Station& s) { return s.density_kg_m3; }, "Density (kg/m^3)");
    all([](const Station& s) { return s.enthalpy_j_kg / 1000.0; }, "Enthalpy (kJ/kg)");
    all([](const Station& s) { return s.entropy_j_kg_k / 1000.0; }, "Entropy (kJ/(kg K))");
    all([](const Station& s) { return s.molar_mass; }, "Molar mass (g/mol)");
    all([](const Station& s) { return s.cp_j_kg_k / 1000.0; }, "Cp (kJ/(kg K))");
    all([](const Station& s) { return s.gamma_s; }, "Gamma");
    all([](const Station& s) { return s.sound_speed_m_s; }, "Sound speed (m/s)");
    all([](const Station& s) { return s.velocity_m_s / s.sound_speed_m_s; }, "Mach number");
    all([](const Station& s) { return s.velocity_m_s; }, "Velocity (m/s)");
    all([](const Station& s) { return s.condensed_mass_fraction; }, "Condensed (kg/kg)");
    two("Area ratio", perf.throat.area_ratio, perf.exit.area_ratio);
    two("Isp/g (s)", perf.throat.velocity_m_s / kStandardGravity, perf.isp_s);
    // At the throat, At/mdot = C*/pc.
    const double throat_vacuum =
        perf.throat.velocity_m_s
        + perf.throat.pressure_bar / perf.chamber.pressure_bar * perf.cstar_m_s;
    two("Vacuum Isp (s)", throat_vacuum / kStandardGravity, perf.vacuum_isp_s);
    row(out, "C* (m/s)", "", "", ValueText(perf.cstar_m_s).view());
    two("Cf", perf.throat.velocity_m_s / perf.cstar_m_s, perf.cf);

    // Mole fractions of the products, species in order of first appearance
    // (chamber first, largest first); at each station the first entry of a
    // name gives its fraction, 0 where it has none.
    struct Fractions {
        const std::string* name;
        double at[3];
        bool seen[3];
    };
    std::vector<Fractions> species;
    species.reserve(st[0]->composition.size() + st[1]->composition.size()
                    + st[2]->composition.size());
    for (std::size_t s = 0; s < 3; ++s)
        for (const SpeciesAmount& a : st[s]->composition) {
            std::size_t k = 0;
            while (k < species.size() && *species[k].name != a.name)
                ++k;
            if (k == species.size())
                species.push_back({&a.name, {0.0, 0.0, 0.0}, {false, false, false}});
            Fractions& f = species[k];
            if (!f.seen[s]) {
                f.seen[s] = true;
                f.at[s] = a.mole_fraction;
            }
        }
    out += '\n';
    row(out, "Mole fractions", "Chamber", "Throat", "Exit");
    std::string label;
    for (const Fractions& f : species) {
        label.assign("  ");
        label += *f.name;
        row(out, label, f.at[0], f.at[1], f.at[2]);
    }
}

namespace {

// Appends the values with the report's text, a blank between two, as one line.
template <std::size_t N>
void append_values_line(std::string& out, const double (&values)[N]) {
    char buf[N * kValueChars];
    std::size_t n = 0;
    for (const double v : values) {
        n += write_value(buf + n, v);
        buf[n++] = ' ';
    }
    buf[n - 1] = '\n';
    out.append(buf, n);
}

}  // namespace

void append_grid_line(std::string& out, const Performance& perf) {
    const double values[4] = {perf.isp_s, perf.cstar_m_s, perf.cf,
                              bar_to_atm(perf.exit.pressure_bar)};
    append_values_line(out, values);
}

void append_grid_all_line(std::string& out, const Performance& perf) {
    const Station* st[3] = {&perf.chamber, &perf.throat, &perf.exit};
    double values[kGridAllValues];
    std::size_t k = 0;
    values[k++] = perf.isp_s;
    values[k++] = perf.cstar_m_s;
    values[k++] = perf.cf;
    values[k++] = bar_to_atm(perf.exit.pressure_bar);
    for (const Station* s : st)
        values[k++] = s->temperature_k;
    for (const Station* s : st)
        values[k++] = s->molar_mass;
    for (const Station* s : st)
        values[k++] = s->cp_j_kg_k / 1000.0;
    for (const Station* s : st)
        values[k++] = s->gamma_s;
    for (const Station* s : st)
        values[k++] = s->sound_speed_m_s;
    for (const Station* s : st)
        values[k++] = s->condensed_mass_fraction;
    values[k++] = perf.exit.velocity_m_s / perf.exit.sound_speed_m_s;
    values[k++] = perf.vacuum_isp_s;
    append_values_line(out, values);
}
