/*
 * Feeds deck texts to parse_deck and checks both the Deck it fills and the one error text it gives
 * when it refuses. One test carries a parsed deck on through a propellant table and deck_problems
 * to the Problem list, so a flag set in the text is followed to the end. Refusals are
 * table-driven: one parameterised test runs over pairs of deck and exact message. The last tests
 * take the pieces under the parser by themselves: pressure units, decimal words and whole-number
 * words. Decimals are held to strtod bit for bit, over fixed words and a repeatable random stream.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "deck.h"

namespace {

// The deck the table tool writes for one grid point.
const char* const kToolDeck =
    "Propellant\n+1\t25 g\t#nitrous\n+2\t10 g\t#htpb\n\nFR\n"
    "+chamber_pressure 300 psi\n+supersonic_area_ratio 5.000000\n\n";

TEST(Deck, ReadsTheToolsDeck) {
    Deck deck;
    std::string error;
    // ASSERT rather than EXPECT here and on the sizes: the test must stop before it indexes a
    // vector that a failed parse may have left empty.
    ASSERT_TRUE(parse_deck(kToolDeck, "cpro.input", deck, error)) << error;
    ASSERT_EQ(deck.propellants.size(), 2u);
    EXPECT_EQ(deck.propellants[0].number, 1);
    EXPECT_EQ(deck.propellants[0].mass_g, 25.0);
    EXPECT_EQ(deck.propellants[0].line, 2);
    EXPECT_EQ(deck.propellants[1].number, 2);
    EXPECT_EQ(deck.propellants[1].mass_g, 10.0);
    ASSERT_EQ(deck.problems.size(), 1u);
    EXPECT_EQ(deck.problems[0].mode, ExpansionMode::frozen);
    // 300 psi comes to about 20.684 bar. The comparison allows a few units in the last place
    // because the factor may be applied in another form; the masses and area ratios are exact in
    // binary and are compared exactly.
    EXPECT_DOUBLE_EQ(deck.problems[0].chamber_pressure_bar, 300 * 0.06894757293168361);
    EXPECT_EQ(deck.problems[0].area_ratio, 5.0);
    EXPECT_EQ(deck.problems[0].line, 5);
    EXPECT_FALSE(deck.problems[0].ions);
}

// The +ions item belongs to the section it stands in. The EQ section sets it and the FR section
// after it must start from false again, so state left over from one section to the next would fail
// here. The item also carries a trailing comment, which must not count as text after it.
TEST(Deck, IonsForTheProblemsThatAskForThem) {
    const char* text =
        "Propellant\n+1 25 g\n\n"
        "EQ\n+chamber_pressure 300 psi\n+ions   # with charge balance\n+supersonic_area_ratio 5\n\n"
        "FR\n+chamber_pressure 300 psi\n+supersonic_area_ratio 5\n";
    Deck deck;
    std::string error;
    ASSERT_TRUE(parse_deck(text, "d", deck, error)) << error;
    ASSERT_EQ(deck.problems.size(), 2u);
    EXPECT_TRUE(deck.problems[0].ions);
    EXPECT_FALSE(deck.problems[1].ions);
    PropellantTable table;
    // The deck names its propellant only by number, so the table needs a row numbered 1 for
    // deck_problems to find. The callback answers true to whatever string it gets.
    ASSERT_TRUE(parse_propellants(
        "number,name,formula,dhf_kj_mol,density\n1,N2O,N 2 O 1,81.6,0.8\n", "p.csv",
        [](const std::string&) { return true; }, table, error))
        << error;
    std::vector<Problem> problems;
    // The same two flags are checked once more after the conversion, since a Problem is a separate
    // type and a field could be dropped between the two.
    ASSERT_TRUE(deck_problems(deck, "d", table, problems, error)) << error;
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_TRUE(problems[0].ions);
    EXPECT_FALSE(problems[1].ions);
}

// The tool's deck for nitrous oxide burnt with itself lists it twice: one
// reactant of the summed mass, at the first line's place.
TEST(Deck, APropellantListedAgainAddsItsMass) {
    Deck deck;
    std::string error;
    ASSERT_TRUE(
        parse_deck("Propellant\n+1\t25 g\t#nitrous\n+2 3 g\n+1\t10 g\t#nitrous\n"
                   "+2 0.5 g\n\nFR\n+chamber_pressure 300 psi\n"
                   "+supersonic_area_ratio 5\n",
                   "cpro.input", deck, error))
        << error;
    ASSERT_EQ(deck.propellants.size(), 2u);
    EXPECT_EQ(deck.propellants[0].number, 1);
    // 25 + 10 = 35, and below 3 + 0.5 = 3.5. These sums are exact in binary, so plain equality
    // holds. The second mention must not move the recorded line: it stays 2 and 3, not 4 and 5.
    EXPECT_EQ(deck.propellants[0].mass_g, 35.0);
    EXPECT_EQ(deck.propellants[0].line, 2);
    EXPECT_EQ(deck.propellants[1].number, 2);
    EXPECT_EQ(deck.propellants[1].mass_g, 3.5);
    EXPECT_EQ(deck.propellants[1].line, 3);
}

TEST(Deck, SeveralProblemsInDeckOrderWithUnitsCommentsAndLooseSpacing) {
    // Each oddity here is to be accepted: a problem section before Propellant, the area ratio
    // before the pressure, a CR before the line end, a blank after the plus sign, tabs or several
    // blanks between words, and blank lines in a row.
    const char* text =
        "# a whole-line comment\n"
        "\n"
        "EQ   # shifting first\n"
        "+supersonic_area_ratio\t40\r\n"
        "+ chamber_pressure  2.5\tMPa\n"
        "\n\n"
        "Propellant\n"
        "+7 1.5e1 g\n"
        "\n"
        "FR\n"
        "+chamber_pressure 20 atm\n"
        "+supersonic_area_ratio 1\n"
        "FR\n"  // a section name also ends the section before it
        "+chamber_pressure 7 bar\n"
        "+supersonic_area_ratio 3.5";  // no line end at the end of the file
    Deck deck;
    std::string error;
    ASSERT_TRUE(parse_deck(text, "d", deck, error)) << error;
    ASSERT_EQ(deck.propellants.size(), 1u);
    EXPECT_EQ(deck.propellants[0].number, 7);
    EXPECT_EQ(deck.propellants[0].mass_g, 15.0);
    // Three problems from one EQ and two FR sections: the second FR follows the first without a
    // blank line and must open a new problem, not be read as part of the old one.
    ASSERT_EQ(deck.problems.size(), 3u);
    EXPECT_EQ(deck.problems[0].mode, ExpansionMode::shifting);
    // 2.5 MPa at 10 bar each is 25 bar. The CR on the line before must not have stuck to the 40
    // read there.
    EXPECT_DOUBLE_EQ(deck.problems[0].chamber_pressure_bar, 25.0);
    EXPECT_EQ(deck.problems[0].area_ratio, 40.0);
    EXPECT_EQ(deck.problems[1].mode, ExpansionMode::frozen);
    EXPECT_DOUBLE_EQ(deck.problems[1].chamber_pressure_bar, 20 * 1.01325);
    EXPECT_EQ(deck.problems[1].area_ratio, 1.0);
    EXPECT_DOUBLE_EQ(deck.problems[2].chamber_pressure_bar, 7.0);
    EXPECT_EQ(deck.problems[2].area_ratio, 3.5);
}

// The items of the rocket problems beyond one exit: stations of each kind
// as often as given, in deck order, and the problem's options.
TEST(Deck, StationsAndOptionsOfARocketProblem) {
    // The first section mixes the kinds of station on purpose, so that each list has to pick out
    // its own items. The second gives only a pressure ratio as its station, which is enough for a
    // section without +supersonic_area_ratio.
    const char* text =
        "Propellant\n+1 25 g\n\n"
        "FR\n+chamber_pressure 500 psia\n+contraction_ratio 2.5\n+freeze_at throat\n"
        "+supersonic_area_ratio 40\n+pressure_ratio 100\n+subsonic_area_ratio 1.5\n"
        "+supersonic_area_ratio 3\n+pressure_ratio 10\n+transport\n\n"
        "EQ\n+chamber_pressure 1 MPa\n+mass_flux 350\n+pressure_ratio 68\n";
    Deck deck;
    std::string error;
    ASSERT_TRUE(parse_deck(text, "d", deck, error)) << error;
    ASSERT_EQ(deck.problems.size(), 2u);
    const DeckProblem& a = deck.problems[0];
    EXPECT_DOUBLE_EQ(a.chamber_pressure_bar, 500 * 6894.757293168361e-5);
    EXPECT_EQ(a.contraction_ratio, 2.5);
    EXPECT_EQ(a.freeze, FreezePoint::throat);
    EXPECT_TRUE(a.transport);
    // Deck order, not sorted: 40 stays before 3, though other items stand between them.
    EXPECT_EQ(a.supersonic_area_ratios, (std::vector<double>{40.0, 3.0}));
    EXPECT_EQ(a.area_ratio, 3.0);  // the last
    EXPECT_EQ(a.pressure_ratios, (std::vector<double>{100.0, 10.0}));
    EXPECT_EQ(a.subsonic_area_ratios, (std::vector<double>{1.5}));
    const DeckProblem& b = deck.problems[1];
    EXPECT_EQ(b.mass_flux, 350.0);
    // Zero stands for an item not given. No real value collides with it, as a contraction ratio of
    // 1 or less is refused. This section gives +mass_flux instead, and a section may hold only one
    // of the two.
    EXPECT_EQ(b.contraction_ratio, 0.0);
    // Without a +freeze_at line the freezing point reads as the chamber, in an EQ section too,
    // where that item is not allowed.
    EXPECT_EQ(b.freeze, FreezePoint::chamber);
    EXPECT_FALSE(b.transport);
    EXPECT_TRUE(b.supersonic_area_ratios.empty());
}

// One refused deck and its message. Both pointers are to string literals, which last for the whole
// run, so copying the struct into the test parameters is fine.
struct BadDeck {
    const char* text;
    const char* message;  // the whole error text
};

// Needs no set-up of its own; it exists so that the two lists below can run through the same test
// body.
class BadDecks : public ::testing::TestWithParam<BadDeck> {};

// Compares the whole text, so a second message added to the first would fail as well. The line
// follows a rule: a bad item gives its own line, a section lacking something gives the line of its
// name, and a deck lacking a section gives its last line, blank lines counted (1 for an empty
// text).
TEST_P(BadDecks, OneMessageNamingFileAndLine) {
    Deck deck;
    std::string error;
    EXPECT_FALSE(parse_deck(GetParam().text, "cpro.input", deck, error));
    EXPECT_EQ(error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Deck, BadDecks,
    ::testing::Values(
        BadDeck{"", "cpro.input:1: deck has no Propellant section"},
        BadDeck{"FR\n+chamber_pressure 300 psi\n+supersonic_area_ratio 5\n\n",
                "cpro.input:4: deck has no Propellant section"},
        BadDeck{"Propellant\n+1 25 g\n\n", "cpro.input:3: deck has no problem section (FR or EQ)"},
        BadDeck{"Propellant\n\nFR\n+chamber_pressure 1 bar\n+supersonic_area_ratio 5\n",
                "cpro.input:1: Propellant section lists no propellant"},
        BadDeck{"Propellant\n+1 0 g\n", "cpro.input:2: mass of propellant 1 must be above 0 g"},
        BadDeck{"Propellant\n+1 -3 g\n", "cpro.input:2: mass of propellant 1 must be above 0 g"},
        BadDeck{"Propellant\n+1 25 kg\n", "cpro.input:2: unknown mass unit \"kg\" (expected g)"},
        BadDeck{"Propellant\n+1 25\n", "cpro.input:2: expected \"+<number> <mass> g\""},
        BadDeck{"Propellant\n+1 25x g\n", "cpro.input:2: bad mass \"25x\" (expected a number)"},
        BadDeck{"Propellant\n+1 nan g\n", "cpro.input:2: bad mass \"nan\" (expected a number)"},
        BadDeck{"Propellant\n+1 1e999 g\n", "cpro.input:2: bad mass \"1e999\" (expected a number)"},
        BadDeck{"Propellant\n+1 25 g extra\n",
                "cpro.input:2: unexpected text \"extra\" after the mass"},
        BadDeck{"Propellant\n+0 25 g\n",
                "cpro.input:2: bad propellant number \"0\" (expected a whole number above 0)"},
        BadDeck{"Propellant\n+1.5 25 g\n",
                "cpro.input:2: bad propellant number \"1.5\" (expected a whole number above 0)"},
        BadDeck{"Propellant\n+99999999999 25 g\n",
                "cpro.input:2: bad propellant number \"99999999999\" (expected a whole number "
                "above 0)"},
        BadDeck{"Propellant\n+1 1e308 g\n+1 1e308 g\n",
                "cpro.input:3: total mass of propellant 1 is out of range"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+chamber_pressure 0 psi\n",
                "cpro.input:5: chamber pressure must be above 0"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+chamber_pressure -1 bar\n",
                "cpro.input:5: chamber pressure must be above 0"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+chamber_pressure 1e308 MPa\n",
                "cpro.input:5: chamber pressure 1e308 MPa is out of range"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+chamber_pressure 4.9e-324 psi\n",
                "cpro.input:5: chamber pressure 4.9e-324 psi is out of range"},
        BadDeck{
            "Propellant\n+1 25 g\n\nFR\n+chamber_pressure 300 kPa\n",
            "cpro.input:5: unknown pressure unit \"kPa\" (expected psi, psia, atm, bar or MPa)"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+chamber_pressure 300\n",
                "cpro.input:5: expected \"+chamber_pressure <value> <unit>\""},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+chamber_pressure 3,5 psi\n",
                "cpro.input:5: bad chamber pressure \"3,5\" (expected a number)"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+chamber_pressure 300 psi psi\n",
                "cpro.input:5: unexpected text \"psi\" after the pressure unit"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+supersonic_area_ratio 0.99\n",
                "cpro.input:5: area ratio must be 1 or more"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+supersonic_area_ratio 0x10\n",
                "cpro.input:5: bad area ratio \"0x10\" (expected a number)"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+supersonic_area_ratio 5 6\n",
                "cpro.input:5: unexpected text \"6\" after the area ratio"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+supersonic_area_ratio 5\n\n",
                "cpro.input:4: FR section has no +chamber_pressure line"},
        BadDeck{"Propellant\n+1 25 g\n\nEQ\n+chamber_pressure 1 atm\n",
                "cpro.input:4: EQ section has no +supersonic_area_ratio line"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+chamber_pressure 1 atm\n+chamber_pressure 2 atm\n",
                "cpro.input:6: second +chamber_pressure line in this section"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+frozen_at_throat\n",
                "cpro.input:5: unknown item \"+frozen_at_throat\" (expected +chamber_pressure "
                "or +supersonic_area_ratio)"},
        BadDeck{"Propellant\n+1 25 g\n\nEQ\n+ions\n+ions\n",
                "cpro.input:6: second +ions line in this section"},
        BadDeck{"Propellant\n+1 25 g\n\nEQ\n+ions on\n",
                "cpro.input:5: unexpected text \"on\" after +ions"},
        BadDeck{"Propellant\n+1 25 g\n\n+2 10 g\n",
                "cpro.input:4: item outside a section (a blank line ends a section)"},
        BadDeck{"Propellant\n+1 25 g\n+\n", "cpro.input:3: \"+\" without an item"},
        BadDeck{"Propellant\n+1 25 g\n\nTP\n",
                "cpro.input:4: unknown section \"TP\" (expected Propellant, FR or EQ)"},
        BadDeck{"Propellant\n+1 25 g\n\nfr\n",
                "cpro.input:4: unknown section \"fr\" (expected Propellant, FR or EQ)"},
        BadDeck{"Propellant now\n", "cpro.input:1: unexpected text \"now\" after the section name"},
        BadDeck{"Propellant\n+1 25 g\n\nPropellant\n",
                "cpro.input:4: second Propellant section (the first is on line 1)"}));

INSTANTIATE_TEST_SUITE_P(
    RocketItems, BadDecks,
    ::testing::Values(
        BadDeck{"Propellant\n+1 25 g\n\nEQ\n+chamber_pressure 1 atm\n+freeze_at throat\n",
                "cpro.input:6: +freeze_at belongs in an FR section"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+freeze_at exit\n",
                "cpro.input:5: expected \"+freeze_at throat\" or \"+freeze_at chamber\""},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+freeze_at throat\n+freeze_at throat\n",
                "cpro.input:6: second +freeze_at line in this section"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+pressure_ratio 1\n",
                "cpro.input:5: pressure_ratio must be above 1"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+subsonic_area_ratio 0.5\n",
                "cpro.input:5: subsonic_area_ratio must be above 1"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+contraction_ratio 1\n",
                "cpro.input:5: contraction_ratio must be above 1"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+mass_flux -2\n",
                "cpro.input:5: mass flux must be above 0"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+contraction_ratio 2\n+mass_flux 100\n",
                "cpro.input:6: second +contraction_ratio or +mass_flux line in this section"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+pressure_ratio ten\n",
                "cpro.input:5: bad pressure_ratio \"ten\" (expected a number)"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+pressure_ratio 10 20\n",
                "cpro.input:5: unexpected text \"20\" after the pressure_ratio"},
        BadDeck{"Propellant\n+1 25 g\n\nFR\n+contraction_ratio\n",
                "cpro.input:5: expected \"+contraction_ratio <value>\""},
        BadDeck{"Propellant\n+1 25 g\n\nEQ\n+transport\n+transport\n",
                "cpro.input:6: second +transport line in this section"},
        BadDeck{"Propellant\n+1 25 g\n\nEQ\n+transport all\n",
                "cpro.input:5: unexpected text \"all\" after +transport"},
        BadDeck{"Propellant\n+1 25 g\n\nEQ\n+chamber_pressure 1 atm\n+contraction_ratio 2\n\n",
                "cpro.input:4: EQ section has no +supersonic_area_ratio line"}));

// psi and psia must give the same factor: 6894.757293168361 Pa at 1e-5 bar each, about 0.0689 bar.
// Unit names are matched by case, so "Psi" is refused.
TEST(Deck, PressureUnits) {
    double bar = 0.0;
    ASSERT_TRUE(pressure_to_bar(1.0, "psi", bar));
    EXPECT_DOUBLE_EQ(bar, 6894.757293168361e-5);
    ASSERT_TRUE(pressure_to_bar(1.0, "psia", bar));
    EXPECT_DOUBLE_EQ(bar, 6894.757293168361e-5);
    ASSERT_TRUE(pressure_to_bar(1.0, "atm", bar));
    // Exact equality is sound here: 1 times the factor is the factor, and 2 times 10 is 20 without
    // rounding.
    EXPECT_EQ(bar, 1.01325);
    ASSERT_TRUE(pressure_to_bar(2.0, "MPa", bar));
    EXPECT_EQ(bar, 20.0);
    EXPECT_FALSE(pressure_to_bar(1.0, "Psi", bar));
}

TEST(Deck, DecimalAndIntegerWords) {
    double v = 0.0;
    // The point may stand at either end as long as there is a digit somewhere, and one sign may
    // lead.
    for (const char* good : {"5", "5.", ".5", "-2.5e-3", "+1E+2", "5.000000", "+.5", "-.5", "0e0"})
        EXPECT_TRUE(parse_decimal(good, v)) << good;
    // Stricter than strtod, which would skip a leading blank, stop quietly at trailing text, and
    // take hexadecimal, infinity and nan. Here the whole word must be a plain decimal number, so a
    // typing slip such as "1,5" is refused instead of read as 1.
    for (const char* bad :
         {"",    ".",   "e5",   "1e",     "1e+",   "inf",  "nan",  "0x1p3", "1 ",  "1..2",
          "--1", "+-1", "-+1",  "++1",    "+inf",  "-nan", "-inf", "+",     "-",   "infinity",
          " 1",  ".e5", "1e5.", "1e400x", "1e+-5", "1E",   "0x10", "1f",    "1,5", "1e5 "})
        EXPECT_FALSE(parse_decimal(bad, v)) << bad;
    int n = 0;
    // The largest 32-bit int is still accepted; 2147483648, one more, is in the refused list
    // below.
    EXPECT_TRUE(parse_positive_int("2147483647", n));
    EXPECT_EQ(n, 2147483647);
    EXPECT_TRUE(parse_positive_int("0000000007", n));
    EXPECT_EQ(n, 7);
    // Length counts as well as value: seven written with ten digits is accepted above, with eleven
    // it is refused. Signs are refused too, even a plus.
    for (const char* bad :
         {"", "0", "-1", "+1", "2147483648", "1e2", "12a", "00000000007", "-0", " 1", "1 "})
        EXPECT_FALSE(parse_positive_int(bad, n)) << bad;
}

// A decimal word reads as the very double strtod makes of it, bit for bit:
// words the reader takes a shorter way with (at most 15 digits and no
// exponent) and the others alike.
TEST(Deck, DecimalsReadBitForBitAsStrtod) {
    // Chosen at the edges. 15 and 16 digits lie on either side of the shorter way.
    // 9007199254740993 is 2^53 + 1, halfway between two doubles. 2.4e-324 rounds to zero but
    // 2.5e-324 to the smallest double, as half of that is about 2.47e-324. The huge exponents must
    // not overflow whatever counts them, and a zero with a huge exponent is still zero.
    std::vector<std::string> words = {"0",
                                      "-0",
                                      "+0",
                                      "0.1",
                                      "-0.1",
                                      "7.337",
                                      "10.982",
                                      "0.058",
                                      "-938.07",
                                      "81.6",
                                      "5.0208",
                                      "0.785",
                                      "33.3333333",
                                      "33.3333334",
                                      "999999999999999",
                                      "0.000000000000001",
                                      "123456789012345",
                                      "1234567890123456",
                                      "9007199254740993",
                                      "0.1000000000000000055511",
                                      "2.2250738585072011e-308",
                                      "4.9e-324",
                                      "1e-400",
                                      "-1e-400",
                                      "2.4e-324",
                                      "2.5e-324",
                                      "1e-99999999999999999999999",
                                      "-1E-99999999999999999999999",
                                      "0e999999999999",
                                      "0.0e+99999999999999999999999",
                                      "0.0000000000000000000000000000000000000000000001e-290",
                                      "1.7976931348623157e308",
                                      "000000000000000000001.5",
                                      ".000000000000000000000000000001",
                                      "5.",
                                      ".5",
                                      "1e22",
                                      "1.5E-3",
                                      "-2.5e+3"};
    // And many more of every length up to 20 digits, the point anywhere.
    std::uint64_t seed = 12345;
    // A fixed seed makes a failing word come up again on the next run. The 64-bit product wraps,
    // which is defined for unsigned types, and the shift keeps the upper 31 bits because the low
    // bits of such a generator repeat after short periods.
    auto next = [&seed]() {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>(seed >> 33);
    };
    for (int n = 0; n < 200000; ++n) {
        std::string w;
        const unsigned sign = next() % 3;
        if (sign == 1)
            w += '-';
        if (sign == 2)
            w += '+';
        const unsigned digits = 1 + next() % 20;
        // Ranges over one more place than there are gaps, so that some words have no point. With 3
        // digits, 0 gives ".123", 3 gives "123." and 4 gives "123".
        const unsigned point = next() % (digits + 2);
        for (unsigned i = 0; i < digits; ++i) {
            if (i == point)
                w += '.';
            w += static_cast<char>('0' + next() % 10);
        }
        if (point == digits)
            w += '.';
        // One word in eight gets an exponent from -20 to 19. The cast comes before the
        // subtraction, which would wrap in unsigned arithmetic. With at most 20 digits the size
        // stays between about 1e-40 and 1e39 unless it is zero, so every random word fits a double
        // and must be accepted.
        if (next() % 8 == 0)
            w += "e" + std::to_string(static_cast<int>(next() % 40) - 20);
        words.push_back(w);
    }
    // Out of range only by the digits around the exponent: too small for a
    // double (zero) with a large exponent, in range, and too large with a
    // small one.
    words.push_back("0." + std::string(400, '0') + "1e+300");
    // 400 nines are almost 1e400, so e-800 leaves about 1e-400, which reads as zero.
    words.push_back(std::string(400, '9') + "e-800");
    // About 1e100: in range, though the digits alone would overflow a double.
    words.push_back(std::string(400, '9') + "e-300");
    // The 1 stands at the 401st decimal place, so this is 1e-401 times 1e400, or 0.1, though e+400
    // alone would be too large.
    words.push_back("." + std::string(400, '0') + "1e+400");
    for (const std::string& w : words) {
        // Starts at a value other than zero, so that a call returning true without writing would
        // not pass for the words that read as zero.
        double v = 1.0;
        ASSERT_TRUE(parse_decimal(w, v)) << w;
        // strtod takes its decimal point from the C locale. A program starts in the "C" locale,
        // with a point, and the comparison relies on nothing having changed that.
        const double expected = std::strtod(w.c_str(), nullptr);
        // Bytes are compared because 0.0 == -0.0 holds: "-0" and "-1e-400" must keep their sign.
        // ASSERT ends the test at the first wrong word instead of printing up to 200,000 of them.
        ASSERT_EQ(std::memcmp(&v, &expected, sizeof v), 0) << w << " " << v << " " << expected;
    }
    // Too large for a double: refused, not infinite.
    double v = 0.0;
    EXPECT_FALSE(parse_decimal("1e309", v));
    EXPECT_FALSE(parse_decimal(std::string(400, '9'), v));
    EXPECT_FALSE(parse_decimal("-1e309", v));
    EXPECT_FALSE(parse_decimal("1e99999999999999999999999", v));
    // 1e-401 times 1e800 is 1e399, too large although the digits before the exponent are tiny.
    EXPECT_FALSE(parse_decimal("0." + std::string(400, '0') + "1e+800", v));
    // Nearly 1e400 times 1e-80 is about 1e320, still above the largest double, about 1.8e308. A
    // negative exponent alone does not make a word acceptable.
    EXPECT_FALSE(parse_decimal(std::string(400, '9') + "e-80", v));
    // A word refused leaves the value as it was.
    v = 3.0;
    // Both ways of refusal are tried: a well-formed word that is too large, and one that is no
    // decimal at all. Callers can therefore keep a default in the variable across a failed read.
    EXPECT_FALSE(parse_decimal("1e309", v));
    EXPECT_FALSE(parse_decimal("nan", v));
    EXPECT_EQ(v, 3.0);
}

}  // namespace
