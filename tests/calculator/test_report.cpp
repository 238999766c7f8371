/*
 * Checks the report writer's text against fixed lines, against the values a reader modelled on an
 * outside tool takes from it, and against printf. Most tests build on one invented Performance,
 * which sample_report writes out after a two-propellant composition. Some of its numbers are tied
 * together by formula so that derived columns can be worked out by hand, and changing one of them
 * shifts the expected literals further down. The last tests run format_value over edge cases and
 * seeded random doubles, because the report's columns rest on its ten-digit text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "report.h"
#include "report_reader.h"

namespace {

// Builds a station from a few inputs and derives the rest by simple formulas, so that each printed
// property can be checked by hand. The values need not be physically consistent; they only have to
// fill ten digits and differ between columns where it matters.
Station station(double p_bar, double t, double v, double ar,
                std::vector<SpeciesAmount> composition) {
    Station s;
    s.pressure_bar = p_bar;
    s.temperature_k = t;
    s.molar_mass = 25.123456789;
    s.gamma_s = 1.2345678912;
    s.sound_speed_m_s = 1000.0 + t / 10;
    s.velocity_m_s = v;
    s.area_ratio = ar;
    s.density_kg_m3 = p_bar * 0.1;
    // Total enthalpy stays constant: at the throat 1150.5^2 / 2 = 661825.125 leaves 572742.766
    // J/kg, printed as 572.742766 kJ/kg.
    s.enthalpy_j_kg = 1234567.891 - v * v / 2;
    s.entropy_j_kg_k = 9990.102191;
    s.cp_j_kg_k = 1573.91846 - t / 100;
    s.condensed_mass_fraction = 0.0123456789;
    s.composition = std::move(composition);
    return s;
}

// Species whose names start the way the tool's keyword lines do.
Performance sample_performance() {
    Performance perf;
    perf.chamber = station(20.684271879, 3123.456789, 0.0, 0.0,
                           {{"CO", 0.31}, {"Cf", 0.2}, {"C*", 0.1}, {"C(gr)", 0.05}});
    perf.throat = station(11.88, 2890.1, 1150.5, 1.0, {{"CO", 0.31}, {"CH4", 0.01}});
    perf.exit = station(0.78901234567, 1890.7, 2450.123456789, 5.0, {{"CO2", 0.3}});
    // Isp and Cf both come from the exit velocity, so the report's exit column agrees with its
    // throat column, where the same divisions are applied to 1150.5 m/s.
    perf.isp_s = 2450.123456789 / kStandardGravity;
    perf.cstar_m_s = 1543.21098765;
    perf.cf = 2450.123456789 / 1543.21098765;
    // Deliberately not what the thrust formula gives for this exit (about 279.9 s), so a report
    // that recomputed the exit value instead of printing this field would fail.
    perf.vacuum_isp_s = 270.123456789;
    return perf;
}

// Splits at newlines and drops them. Blank lines inside the text are kept, but a final newline
// adds no empty last entry: "a\n\nb\n" gives "a", "" and "b". Tests that index lines depend on
// this.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        // With no newline left, end is npos and the count becomes huge; substr then stops at the
        // end of the text.
        lines.push_back(text.substr(pos, end - pos));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Composition must go first: its title, header and two rows take indices 0 to 3, and the tests
// look up the lines after them by position.
std::string sample_report(ExpansionMode mode) {
    std::string report;
    append_composition(report, {{1, "NITROUS OXIDE", 0.5680307, 25.0, "N 2 O 1"},
                                {2, "HTPB", 0.0987, 10.0, "C 7.337 H 10.982 O 0.058"}});
    Problem problem{{}, 20.684271879, 5.0, mode};
    append_results(report, problem, sample_performance());
    return report;
}

TEST(Report, TheToolReadsTheNamesAndTheExitValues) {
    const Performance perf = sample_performance();
    const ToolReading r = read_like_the_tool(sample_report(ExpansionMode::frozen));
    // Three names for two propellants, since the reader takes the header row's "Name" as an entry
    // too. The assertion also guards the indexing below.
    ASSERT_EQ(r.names.size(), 3u);
    EXPECT_EQ(r.names[0], std::optional<std::string>("Name"));
    EXPECT_EQ(r.names[1], std::optional<std::string>("NITROUS OXIDE"));
    EXPECT_EQ(r.names[2], std::optional<std::string>("HTPB"));
    // The values the tool takes are the report's texts of the exit values.
    EXPECT_EQ(r.isp, std::atof(format_value(perf.isp_s).c_str()));
    EXPECT_EQ(r.cs, std::atof(format_value(perf.cstar_m_s).c_str()));
    EXPECT_EQ(r.cf, std::atof(format_value(perf.cf).c_str()));
    EXPECT_EQ(r.ep, std::atof(format_value(bar_to_atm(perf.exit.pressure_bar)).c_str()));
    // Checks the conversion without bar_to_atm: 0.78901234567 / 1.01325 is 0.7786946417 atm. Ten
    // digits leave an error of at most 5e-11, well within the tolerance.
    EXPECT_NEAR(r.ep, 0.78901234567 / 1.01325, 1e-9);
}

// Species called "Cf" and "C*" are in the sample, so a composition table that began its lines with
// the bare names would push these counts above one.
TEST(Report, OnlyTheResultLinesLookLikeResults) {
    for (ExpansionMode mode : {ExpansionMode::frozen, ExpansionMode::shifting}) {
        int pressure = 0, cstar = 0, cf = 0, isp = 0, composition = 0;
        for (const std::string& line : lines_of(sample_report(mode))) {
            // Each comparison adds 0 or 1. Comparing from position 0 is valid on an empty line
            // too, where it simply does not match.
            pressure += line.compare(0, 8, "Pressure") == 0;
            cstar += line.compare(0, 2, "C*") == 0;
            cf += line.compare(0, 2, "Cf") == 0;
            isp += line.find("Isp/g") != std::string::npos;
            composition += line.find("Propellant composition") != std::string::npos;
            // The empty test must come first, because back() is undefined on an empty string.
            EXPECT_TRUE(line.empty() || line.back() != ' ') << "[" << line << "]";
            EXPECT_LT(line.size(), 255u);
        }
        EXPECT_EQ(pressure, 1);
        EXPECT_EQ(cstar, 1);
        EXPECT_EQ(cf, 1);
        EXPECT_EQ(isp, 1);
        EXPECT_EQ(composition, 1);
    }
}

// The lines the tool reads, as they have always been printed.
TEST(Report, TheLinesTheToolReadsKeepTheirText) {
    // The numbers follow from the sample: 20.684271879 / 1.01325 = 20.41378917 atm, 1150.5 /
    // 9.80665 = 117.3183503 s and 1150.5 / 1543.21098765 = 0.7455234632. Columns with no value
    // stay blank, so the spacing is part of the check.
    const std::vector<std::string> expected = {
        "Propellant composition",
        "Code  Name           Moles             Grams             Formula",
        "1     NITROUS OXIDE  0.5680307         25                N 2 O 1",
        "2     HTPB           0.0987            10                C 7.337 H 10.982 O 0.058",
        "Pressure (atm)        20.41378917       11.72464841       0.7786946417",
        "Isp/g (s)                               117.3183503       249.8430613",
        "C* (m/s)                                                  1543.210988",
        "Cf                                      0.7455234632      1.587678857",
    };
    for (ExpansionMode mode : {ExpansionMode::frozen, ExpansionMode::shifting}) {
        std::vector<std::string> read;
        const std::vector<std::string> lines = lines_of(sample_report(mode));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            // The composition block is picked by position and the results by their text, in report
            // order. An extra, missing or reordered match therefore fails the comparison as well.
            if (i < 4 || l.compare(0, 8, "Pressure") == 0 || l.find("Isp/g") != std::string::npos
                || l.compare(0, 2, "C*") == 0 || l.compare(0, 2, "Cf") == 0)
                read.push_back(l);
        }
        EXPECT_EQ(read, expected);
    }
}

// Each block says which gamma, Cp and sound speed its columns hold (frozen
// ones in frozen expansion, the chamber's too, as NASA CEA prints them).
TEST(Report, EachBlockSaysWhichGammaAndSoundSpeedItPrints) {
    const std::vector<std::string> frozen = lines_of(sample_report(ExpansionMode::frozen));
    const std::vector<std::string> shifting = lines_of(sample_report(ExpansionMode::shifting));
    ASSERT_GT(frozen.size(), 7u);
    ASSERT_GT(shifting.size(), 7u);
    EXPECT_EQ(frozen[5], "Frozen expansion at the chamber composition");
    EXPECT_EQ(frozen[6],
              "Gamma, Cp and sound speed: frozen at every station, the chamber included");
    EXPECT_EQ(shifting[5], "Shifting-equilibrium expansion");
    EXPECT_EQ(shifting[6], "Gamma, Cp and sound speed: in equilibrium at every station");
}

TEST(Report, PrintsTheStationPropertiesInTheirUnits) {
    const Performance perf = sample_performance();
    const std::string report = sample_report(ExpansionMode::shifting);
    // The newlines on both sides demand a whole line, so a change in a label, a column width or a
    // trailing blank is caught.
    auto has = [&](const std::string& line) {
        EXPECT_NE(report.find("\n" + line + "\n"), std::string::npos) << line << "\n" << report;
    };
    has("Density (kg/m^3)      2.068427188       1.188             0.07890123457");
    has("Enthalpy (kJ/kg)      1234.567891       572.742766        -1766.984586");
    has("Entropy (kJ/(kg K))   9.990102191       9.990102191       9.990102191");
    has("Cp (kJ/(kg K))        1.542683892       1.54501746        1.55501146");
    // Velocity over sound speed: at the throat 1150.5 / (1000 + 289.01) = 0.8925454419.
    has("Mach number           0                 0.8925454419      2.060537611");
    has("Condensed (kg/kg)     0.0123456789      0.0123456789      0.0123456789");
    // Throat: (u + pt At / mdot) / g0 with At / mdot = C* / pc.
    const double throat = (1150.5 + 11.88 / 20.684271879 * perf.cstar_m_s) / kStandardGravity;
    // The throat comes to about 207.7 s, while the exit column is the stored field. The seven
    // blanks suit a throat text of 11 characters in an 18-character column; a sample whose value
    // prints shorter needs more of them.
    has("Vacuum Isp (s)                          " + format_value(throat) + "       270.1234568");
}

TEST(Report, CompositionLinesStartWithTheNumberAndSetTheNameOffByTwoBlanks) {
    std::string report;
    const std::string long_name(48, 'X');
    std::string long_formula;
    // Thirteen pieces of nine characters make 117, and dropping the last blank leaves 116, so the
    // formula ends in a digit.
    while (long_formula.size() < 116)
        long_formula += "C 1.2345 ";
    long_formula.pop_back();
    append_composition(
        report, {{1234567, long_name, 1.0 / 3, 25.5, long_formula}, {2, "A B", 1e-7, 10.0, "C 1"}});
    const std::vector<std::string> lines = lines_of(report);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Propellant composition");
    // The newline that lines_of removed is put back, so the reader gets a line as it stands in the
    // report.
    EXPECT_EQ(tool_name_field(lines[1] + "\n"), std::optional<std::string>("Name"));
    EXPECT_EQ(lines[2].compare(0, 9, "1234567  "), 0);
    EXPECT_EQ(tool_name_field(lines[2] + "\n"), std::optional<std::string>(long_name));
    EXPECT_EQ(lines[3].compare(0, 3, "2  "), 0);
    // A single blank belongs to the name; it takes two to end it.
    EXPECT_EQ(tool_name_field(lines[3] + "\n"), std::optional<std::string>("A B"));
    EXPECT_NE(lines[2].find("0.3333333333  "), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("1e-07  "), std::string::npos) << lines[3];
    for (const std::string& line : lines)
        EXPECT_LT(line.size(), 255u) << line;
    // The longest formula must come out whole and close the line, neither cut nor padded.
    EXPECT_EQ(lines[2].substr(lines[2].size() - long_formula.size()), long_formula);
}

TEST(Report, ValuesKeepTenSignificantDigits) {
    EXPECT_EQ(format_value(1543.21098765), "1543.210988");
    EXPECT_EQ(format_value(0.000123456789012), "0.000123456789");
    EXPECT_EQ(format_value(25.0), "25");
    EXPECT_EQ(format_value(1.0 / 3e8), "3.333333333e-09");
}

// Reference text for format_value. The longest result has a sign, ten digits, a point and an
// exponent such as e-308, 17 characters in all, so the buffer is ample.
std::string printf_text(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

TEST(Report, ValuesAreTheTextsOfPrintfWithTenDigits) {
    // Where the text changes form or rounds: the switch to an exponent at
    // 1e-5 and 1e10, ties and near-ties of the tenth digit, carries into a
    // new leading digit, the ends of the range (and 1e-13 and 1e15), zero's
    // sign, and what is not a number.
    using lim = std::numeric_limits<double>;
    // Rounding comes before the choice of form: 9999999999.4999 stays 9999999999, while
    // 9999999999.5 carries to eleven digits and prints as 1e+10.
    const double cases[] = {0.0,
                            -0.0,
                            1.0,
                            -25.0,
                            0.1 + 0.2,
                            1e-5,
                            9.9999999995e-5,
                            9.99999999949e-5,
                            0.0001,
                            -0.000123456789012,
                            9999999999.0,
                            9999999999.5,
                            9999999999.4999,
                            1e10,
                            12345678905.0,
                            1.0000000005,
                            1.00000000050000001,
                            0.99999999995,
                            3.2e-6,
                            -7.0000000005e-9,
                            1.23456789049e-11,
                            1e-13,
                            9.99999999949e-14,
                            9.9999999995e-14,
                            1.0000000005e-13,
                            9.9999999994e14,
                            1e15,
                            10.0,
                            0.1,
                            1e-7,
                            1e14,
                            999999.99996,
                            0.99999999996,
                            9999999999.6,
                            9.9999999996e-9,
                            1.00000000001,
                            2.5e-308,
                            lim::denorm_min(),
                            -lim::denorm_min(),
                            lim::min(),
                            lim::max(),
                            -lim::max(),
                            lim::infinity(),
                            -lim::infinity(),
                            lim::quiet_NaN(),
                            -lim::quiet_NaN()};
    for (const double v : cases)
        EXPECT_EQ(format_value(v), printf_text(v)) << printf_text(v);

    // Every kind of bit pattern, and values of the sizes a report holds.
    std::mt19937_64 random(20261218);
    // The fixed seed repeats the same values on every run, so the k printed on failure identifies
    // the case.
    for (int k = 0; k < 200000; k++) {
        const std::uint64_t bits = random();
        double v;
        if (k % 2 == 0) {
            // Copies the raw bits, so infinities, NaNs and subnormals turn up; a cast would only
            // give whole numbers.
            std::memcpy(&v, &bits, sizeof v);
        } else {
            // The top 53 bits scale to a fraction below 1, giving a factor from 1 to 2, and the
            // power of two runs from -40 to 39: sizes from about 1e-12 to 1e12.
            v = std::ldexp(1.0 + static_cast<double>(bits >> 11) * 0x1p-53,
                           static_cast<int>(random() % 80) - 40);
            // The lowest bit was shifted out above, so the sign does not depend on the fraction.
            if (bits & 1)
                v = -v;
        }
        ASSERT_EQ(format_value(v), printf_text(v)) << k;
    }

    // Decimals of 1 to 13 significant digits from 1e-13 to 1e16, many of
    // them a tie or nearly one at the tenth digit (an eleventh digit 5, then
    // zeros or a little more or less), and whole and half numbers.
    for (int k = 0; k < 200000; k++) {
        char text[64];
        const int digits = 1 + static_cast<int>(random() % 13);
        std::string mantissa;
        // The first digit is never 0, so the mantissa really has the chosen number of significant
        // digits.
        for (int d = 0; d < digits; d++)
            mantissa += static_cast<char>('0' + (d == 0 ? 1 + random() % 9 : random() % 10));
        if (digits >= 11 && k % 3 == 0)
            mantissa[10] = '5';
        // When k is a multiple of 6 the decimal is an exact tie; other multiples of 3 keep random
        // digits after the 5.
        if (digits >= 11 && k % 3 == 0 && k % 2 == 0)
            for (int d = 11; d < digits; d++)
                mantissa[static_cast<std::size_t>(d)] = '0';
        // Subtracting the digit count makes the size independent of the length: a draw of 20 puts
        // the leading digit at 10^6 for "123e4" and for a 13-digit mantissa with e-6 alike.
        const int exponent = static_cast<int>(random() % 30) - 13 - digits;
        std::snprintf(text, sizeof text, "%s%se%d", k % 5 == 0 ? "-" : "", mantissa.c_str(),
                      exponent);
        const double v = std::strtod(text, nullptr);
        ASSERT_EQ(format_value(v), printf_text(v)) << text;
        // Halves are exact in binary, so these hold true ties, such as 2469135781 / 2 =
        // 1234567890.5. Even k also passes 1e10, where the exponent form begins.
        const double w = static_cast<double>(random() % 20000000000ull) / (k % 2 ? 2.0 : 1.0);
        ASSERT_EQ(format_value(w), printf_text(w)) << w;
    }
}

// A grid line holds Isp, C*, Cf and the exit pressure in atm, in that order, with single blanks
// between and a newline at the end. Both outputs share format_value, so their digits agree.
TEST(Report, GridLineHoldsTheReportsTexts) {
    const Performance perf = sample_performance();
    std::string line;
    append_grid_line(line, perf);
    EXPECT_EQ(line, format_value(perf.isp_s) + " " + format_value(perf.cstar_m_s) + " "
                        + format_value(perf.cf) + " "
                        + format_value(bar_to_atm(perf.exit.pressure_bar)) + "\n");
}

}  // namespace
