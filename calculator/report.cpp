#include "report.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "perf_table/units.h"
#include "station_report.h"

namespace {

constexpr std::size_t kLabelWidth = 22;
constexpr std::size_t kValueWidth = 18;

// Room for the text of any value: "%.10g" needs at most 17 characters
// ("-1.234567891e-308").
constexpr std::size_t kValueChars = 32;

// Powers of ten that are exact doubles.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The ten significant digits of a value of 1e-13 to 1e15, by one scaling
// with an exact power of ten: x = |value| * 10^(9 - e) lies in [1e9, 1e10)
// and is off the exact product by at most half a unit of its last bit, 2^-53
// of it, less than 1.2e-6. Its rounding to a whole number is that of the
// exact product unless x lies within that of a half: then, and when x falls
// outside its range (e was wrong), the value is left to the exact
// conversion. Returns false then; else the digits and the decimal exponent
// e of the first digit. (At the ends of the range: a computed x of 1e9 is
// the rounding of an exact one at most that far below, whose ten digits
// round up to 1e9 at the same e; ten digits that round up to 1e10 are 1e9
// at e + 1, as printf carries them.)
bool ten_digits(double a, std::uint64_t& digits, int& e) {
    if (!(a >= 1e-13 && a < 1e15))
        return false;
    // The exponent: the largest e with 10^e <= a, from exact powers (a
    // below 1 is compared through its product with 10^13, exact enough:
    // a wrong guess shows in x's range and is left to the exact path).
    // Counted from 1 (the report's values below 1 are mostly mole
    // fractions of a few per cent).
    double x;
    if (a >= 1.0) {
        e = 0;
        while (e < 14 && a >= kExactPowersOfTen[e + 1])
            ++e;
    } else {
        e = -1;
        const double scaled = a * 1e13;
        while (e > -13 && scaled < kExactPowersOfTen[e + 13])
            --e;
    }
    const int k = 9 - e;
    x = k >= 0 ? a * kExactPowersOfTen[k] : a / kExactPowersOfTen[-k];
    if (!(x >= 1e9 && x < 1e10))
        return false;
    const double whole = static_cast<double>(static_cast<std::uint64_t>(x));
    const double fraction = x - whole;
    if (fraction > 0.5 - 1e-5 && fraction < 0.5 + 1e-5)
        return false;
    digits = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
    if (digits == 10000000000u) {
        digits = 1000000000u;
        ++e;
    }
    return true;
}

// "00" to "99".
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The "%.10g" text of a value, written into buf; returns its length.
// Zero and values of the sizes a report holds take ten_digits; every other
// one, and each that ten_digits cannot round for certain, std::to_chars
// with a precision, which converts exactly as printf does in the "C" locale.
std::size_t value_text(char* buf, double value) {
    if (value == 0.0) {  // "0", or "-0" for negative zero
        const bool negative = std::signbit(value);
        buf[0] = '-';
        buf[negative ? 1 : 0] = '0';
        return negative ? 2 : 1;
    }
    std::uint64_t digits = 0;
    int e = 0;
    if (ten_digits(value < 0 ? -value : value, digits, e)) {
        // The ten digits, two at a time from the last pair; the room after
        // them lets the copies below move a fixed ten bytes.
        char d[20];
        std::memset(d + 10, '0', 10);
        std::uint32_t low = static_cast<std::uint32_t>(digits % 100000);
        std::uint32_t high = static_cast<std::uint32_t>(digits / 100000);
        for (int i = 8; i > 4; i -= 2) {
            std::memcpy(d + i - 5, kDigitPairs + 2 * (high % 100), 2);
            std::memcpy(d + i, kDigitPairs + 2 * (low % 100), 2);
            high /= 100;
            low /= 100;
        }
        d[0] = static_cast<char>('0' + high);
        d[5] = static_cast<char>('0' + low);
        int last = 9;  // the last digit kept: trailing zeros go
        while (last > 0 && d[last] == '0')
            --last;
        char* out = buf;
        if (value < 0)
            *out++ = '-';
        // (Each case writes at most 21 bytes from out: within kValueChars.)
        if (e >= -4 && e < 10) {
            if (e >= 0) {
                // d[0..e], and the point and d[e+1..last] when there are any.
                std::memcpy(out, d, 10);
                if (last > e) {
                    std::memcpy(out + e + 2, d + e + 1, 10);
                    out[e + 1] = '.';
                    out += last + 2;
                } else {
                    out += e + 1;
                }
            } else {
                // "0.", -e-1 zeros, d[0..last].
                std::memcpy(out, "0.000", 5);
                std::memcpy(out + 1 - e, d, 10);
                out += 2 - e + last;
            }
        } else {
            *out = d[0];
            if (last > 0) {
                out[1] = '.';
                std::memcpy(out + 2, d + 1, 10);
                out += last + 2;
            } else {
                out += 1;
            }
            *out++ = 'e';
            *out++ = e < 0 ? '-' : '+';
            const int x = e < 0 ? -e : e;
            *out++ = static_cast<char>('0' + x / 10);
            *out++ = static_cast<char>('0' + x % 10);
        }
        return static_cast<std::size_t>(out - buf);
    }
    const std::to_chars_result r =
        std::to_chars(buf, buf + kValueChars, value, std::chars_format::general, 10);
    if (r.ec != std::errc())
        return static_cast<std::size_t>(std::snprintf(buf, kValueChars, "%.10g", value));
    return static_cast<std::size_t>(r.ptr - buf);
}

// A value's text, kept in a small buffer of its own.
struct ValueText {
    char buf[kValueChars];
    std::size_t size;
    explicit ValueText(double value) : size(value_text(buf, value)) {}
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
// written again over what value_text leaves past its text.
void row(std::string& out, std::string_view label, double chamber, double throat, double exit) {
    constexpr std::size_t kMaxLabel = 60;
    if (label.size() > kMaxLabel) {
        row(out, label, ValueText(chamber).view(), ValueText(throat).view(),
            ValueText(exit).view());
        return;
    }
    // The label's cell, two cells of at most 19 characters and the last
    // value with its line end, and the 22 bytes value_text may write.
    char line[kMaxLabel + 2 + 2 * (kValueWidth + 1) + kValueChars];
    std::memset(line, ' ', sizeof line);
    std::memcpy(line, label.data(), label.size());
    char* at = line + (label.size() + 2 > kLabelWidth ? label.size() + 2 : kLabelWidth);
    for (const double value : {chamber, throat}) {
        const std::size_t n = value_text(at, value);
        std::memset(at + n, ' ', kValueWidth);
        at += n + 2 > kValueWidth ? n + 2 : kValueWidth;
    }
    at += value_text(at, exit);
    *at++ = '\n';
    out.append(line, static_cast<std::size_t>(at - line));
}

}  // namespace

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

void append_grid_line(std::string& out, const Performance& perf) {
    const double values[4] = {perf.isp_s, perf.cstar_m_s, perf.cf,
                              bar_to_atm(perf.exit.pressure_bar)};
    char buf[4 * kValueChars];
    std::size_t n = 0;
    for (const double v : values) {
        n += value_text(buf + n, v);
        buf[n++] = ' ';
    }
    buf[n - 1] = '\n';
    out.append(buf, n);
}
