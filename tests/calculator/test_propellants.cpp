/*
 * Tests the propellant list from its CSV text to the reactants given to the physics. Most tests
 * build or read a text, run it through parse_propellants into a PropellantTable, and then check
 * the rows or the exact error message. The tests of blends go on through propellant_components,
 * which turns a row into component rows with mass fractions, and one carries on into the deck and
 * grid front ends. Two tests change only blanks in the text and demand the same result from both
 * parses. Parsing has to come first, because components point at rows held in the table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "deck.h"
#include "grid_mode.h"
#include "propellants.h"
#include "thermo.h"

namespace {

// The element check handed to the parser. It sees symbols in upper case whatever the list's
// spelling, so upper-case comparison is enough. A false result does not fail the parse: the row is
// kept and marked unusable, and the refusal comes when the row is resolved.
bool chon(const std::string& s) { return s == "C" || s == "H" || s == "O" || s == "N"; }

const char* const kHeading = "number,name,formula,dhf_kj_mol,density\n";

TEST(Propellants, ReadsTheShippedList) {
    // The directory macro has to be a string literal, as it is joined to the file name at compile
    // time.
    std::ifstream in(CPROPEP_DATA_DIR "/propellants.csv");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    PropellantTable table;
    std::string error;
    ASSERT_TRUE(parse_propellants(text.str(), "propellants.csv", chon, table, error)) << error;
    // The numbers the fuel table names.
    const char* names[] = {"NITROUS OXIDE", "HTPB", "PARAFFIN WAX", "POLYETHYLENE",
                           "PMMA",          "ABS",  "ETHANOL",      "SORBITOL"};
    for (int n = 1; n <= 8; ++n) {
        const PropellantInfo* p = table.find(n);
        // An absent number gives a null pointer, so this is an ASSERT: the test must stop before
        // the name is read through it.
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(p->name, names[n - 1]);
    }
    const PropellantInfo* n2o = table.find(1);
    // The text keeps the count of 1 written out, as the formula is pairs of symbol and count: "N 2
    // O 1" gives the two entries N 2 and O 1.
    EXPECT_EQ(n2o->formula_text, "N 2 O 1");
    ASSERT_EQ(n2o->formula.size(), 2u);
    EXPECT_EQ(n2o->formula[0].symbol, "N");
    EXPECT_EQ(n2o->formula[0].count, 2.0);
    EXPECT_EQ(table.find(2)->formula_text, "C 7.337 H 10.982 O 0.058");
    // Number 9 is a gap in the shipped list, so a lookup there must give null and not a
    // neighbouring row.
    EXPECT_EQ(table.find(9), nullptr);
}

// The check here accepts any symbol, so no row can be marked unusable for its elements. What is
// left to fail is the list's own content, such as a blend that does not resolve.
TEST(Propellants, EveryShippedRowResolves) {
    std::ifstream in(CPROPEP_DATA_DIR "/propellants.csv");
    std::stringstream text;
    text << in.rdbuf();
    PropellantTable table;
    std::string error;
    ASSERT_TRUE(parse_propellants(
        text.str(), "propellants.csv", [](const std::string&) { return true; }, table, error))
        << error;
    int blends = 0;
    for (const PropellantInfo& p : table.rows) {
        std::vector<PropellantComponent> parts;
        ASSERT_TRUE(propellant_components(table, p, parts, error)) << error;
        double sum = 0.0;
        for (const PropellantComponent& c : parts)
            sum += c.fraction;
        // Fractions are divided by the sum of the percentages, so only rounding can move the total
        // from 1. The tolerance of 1e-15 is between four and five times the spacing of doubles
        // just above 1, which is about 2.2e-16.
        EXPECT_NEAR(sum, 1.0, 1e-15) << p.number;
        blends += p.is_blend() ? 1 : 0;
    }
    // Without a lower limit the test would still pass if blends stopped being recognised and were
    // read as plain rows.
    EXPECT_GE(blends, 10);
    // Nitrous oxide as a saturated liquid carries the name the table tool
    // expects of its oxidiser; 90% peroxide is peroxide and water.
    for (int n = 201; n <= 207; ++n)
        EXPECT_EQ(table.find(n)->name, "NITROUS OXIDE") << n;
    std::vector<PropellantComponent> parts;
    ASSERT_TRUE(propellant_components(table, *table.find(302), parts, error));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].row->formula_text, "H 2 O 2");
    // Exact comparison works because 90.0 / 100.0 rounds to the double nearest 0.9, which is also
    // what the literal gives.
    EXPECT_EQ(parts[0].fraction, 0.9);
    EXPECT_EQ(parts[1].row->formula_text, "H 2 O 1");
}

// The whole shipped list, and the same rows with a blank added before the
// last field of each, give the same table, row for row.
TEST(Propellants, ABlankBeforeTheLastFieldChangesNoRow) {
    std::ifstream in(CPROPEP_DATA_DIR "/propellants.csv");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    const std::string plain = text.str();
    std::string spaced;
    std::size_t rows = 0;
    // Walks the text one line at a time with the newline kept on the line, so joining the pieces
    // gives the text back unchanged apart from the added blanks.
    for (std::size_t pos = 0; pos < plain.size();) {
        std::size_t end = plain.find('\n', pos);
        // A last line without a newline runs to the end of the text. Stepping past the newline
        // otherwise is what moves pos on and ends the loop.
        end = end == std::string::npos ? plain.size() : end + 1;
        std::string line = plain.substr(pos, end - pos);
        const std::size_t comma = line.rfind(',');
        // Leaves comments, the heading and lines with fewer than two commas as they are. The line
        // has at least one character here, since pos is below the size, so line[0] can be read.
        if (line[0] != '#' && comma != std::string::npos && line.find(',') != comma
            && line.compare(0, 7, "number,") != 0) {
            // For example "1,X,C 1,0,0.785" becomes "1,X,C 1,0, 0.785".
            line.insert(comma + 1, " ");
            ++rows;
        }
        spaced += line;
        pos = end;
    }
    // Guards against an empty comparison: if the filter above matched few lines, the two texts
    // would be nearly the same and the test would prove little.
    ASSERT_GT(rows, 90u);
    PropellantTable a, b;
    std::string error;
    ASSERT_TRUE(parse_propellants(plain, "p.csv", chon, a, error)) << error;
    ASSERT_TRUE(parse_propellants(spaced, "p.csv", chon, b, error)) << error;
    // The sizes must agree before the loop, because b is indexed by positions in a.
    ASSERT_EQ(a.rows.size(), b.rows.size());
    for (std::size_t k = 0; k < a.rows.size(); ++k) {
        const PropellantInfo& x = a.rows[k];
        const PropellantInfo& y = b.rows[k];
        EXPECT_EQ(x.number, y.number);
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.formula_text, y.formula_text);
        ASSERT_EQ(x.formula.size(), y.formula.size()) << x.number;
        for (std::size_t e = 0; e < x.formula.size(); ++e) {
            EXPECT_EQ(x.formula[e].symbol, y.formula[e].symbol) << x.number;
            EXPECT_EQ(x.formula[e].count, y.formula[e].count) << x.number;
        }
        EXPECT_EQ(x.dhf_kj_mol, y.dhf_kj_mol) << x.number;
        EXPECT_EQ(x.density_g_cm3, y.density_g_cm3) << x.number;
        // The added blanks bring no new lines, so the recorded line numbers must agree too.
        EXPECT_EQ(x.line, y.line) << x.number;
        EXPECT_EQ(x.blend.size(), y.blend.size()) << x.number;
        // With chon, a row that uses another element carries its complaint here instead of failing
        // the parse, so the texts of those complaints are compared as well.
        EXPECT_EQ(x.unusable, y.unusable) << x.number;
    }
}

// Rows at the edges of what the list takes (numbers, names, formulas,
// decimals, blends, line ends), each read as it is and with a blank before
// it: the same table or the same message. Each at the text's end and far
// from it.
TEST(Propellants, ABlankBeforeARowChangesNothing) {
    // 48 characters is the longest name the list takes. Below it is used as it is and with one
    // more letter, which puts it just over the limit.
    const std::string name48(48, 'A');
    // Many of these rows are refused, and the test does not say which: it only asks that both
    // spellings fare alike. The numbers include 2147483648, one above the largest 32-bit signed
    // int, and the last two formulas hold 26 and 27 different elements.
    const char* const rows[] = {
        "1,X,C 1,0,1",
        "999999999,X,C 1,0,1",
        "1234567890,X,C 1,0,1",
        "2147483648,X,C 1,0,1",
        "007,X,C 1,0,1",
        "0,X,C 1,0,1",
        "1,X,C 1,0,1\r",
        "1,X,C 1,0,1\r\r",
        "1,X # note,C 1,0,1",
        "1,X,C 1,0,1 # note",
        "1,X,C 1,0,1# note",
        "1,A B,C 1,0,1",
        "1, A,C 1,0,1",
        "1,A ,C 1,0,1",
        "1,A  B,C 1,0,1",
        "1,A\tB,C 1,0,1",
        "1,a,C 1,0,1",
        "1,`{|}~ !\"$%&'()*+-./:;<=>?@[\\]^_,C 1,0,1",
        "1,X,C  1,0,1",
        "1,X,C 1  H 2,0,1",
        "1,X, C 1,0,1",
        "1,X,C 1 ,0,1",
        "1,X,C 1.5.2,0,1",
        "1,X,C .5,0,1",
        "1,X,C 5.,0,1",
        "1,X,C 0.0,0,1",
        "1,X,C 1e3,0,1",
        "1,X,C 123456789012345,0,1",
        "1,X,C 1234567890123456,0,1",
        "1,X,Ab 1 AB 1,0,1",
        "1,X,Ab 1 aB 2 c 3,0,1",
        "1,X,Abc 1,0,1",
        "1,X,C1,0,1",
        "1,X,C 1 H,0,1",
        "1,X,C 1,+1.5,1",
        "1,X,C 1,-0,1",
        "1,X,C 1,+,1",
        "1,X,C 1,-,1",
        "1,X,C 1,1e3,1",
        "1,X,C 1,,1",
        "1,X,C 1,0,0",
        "1,X,C 1,0,0.0",
        "1,X,C 1,0,1e-3",
        "1,X,C 1,0,.5",
        "1,X,C 1,0,5.",
        "1,X,C 1,0,1,",
        "1,X,C 1,0",
        "1,X,C 1,0,1 ",
        "1,X,C 1,0, 1",
        "1,X,blend 1 100%,,1",
        "1,X,C 1 H 2 O 3 N 4 B 5 F 6 K 7 S 8 P 9 I 1 U 2 W 3 V 4 Y 5 AL 6 MG 7 LI 8 BE 9 NA 1 "
        "CL 2 BR 3 TI 4 ZR 5 FE 6 CU 7 NI 8,0,1",
        "1,X,C 1 H 2 O 3 N 4 B 5 F 6 K 7 S 8 P 9 I 1 U 2 W 3 V 4 Y 5 AL 6 MG 7 LI 8 BE 9 NA 1 "
        "CL 2 BR 3 TI 4 ZR 5 FE 6 CU 7 NI 8 CO 9,0,1"};
    std::vector<std::string> texts;
    // The form without a newline ends right at the end of the text, and the form with one ends a
    // character before it. A row may be the last thing in the file in either way.
    for (const char* row : rows) {
        texts.push_back(std::string(row));
        texts.push_back(std::string(row) + "\n");
    }
    texts.push_back("1," + name48 + ",C 1,0,1\n");
    texts.push_back("1," + name48 + "A,C 1,0,1\n");
    // Names whose faults lie at the edges of 16 characters, and bytes
    // outside printable ASCII.
    const std::string name15(15, 'A'), name31(31, 'A');
    // With 15 letters first, the fault begins at index 15, the last of the first 16 characters. So
    // "  B" after them puts its two blanks at indexes 15 and 16, on both sides of the edge, while
    // "A  B" puts both just after it. The names with 31 letters do the same at index 32, and the
    // last four test total lengths of 48, 49, 63 and 80.
    for (const std::string& name :
         {name15 + " B", name15 + "  B", name15 + "A  B", name15 + " ", name31 + "  B",
          name31 + "A b", name31 + "A#", name15 + "\x7f", name15 + "A\xc3\x89", name31 + "A\t",
          std::string(47, 'A') + " ", std::string(46, 'A') + "  A", std::string(63, 'A'),
          std::string(80, 'A')})
        texts.push_back("1," + name + ",C 1,0,1\n");
    // The repeated number 1 is not on neighbouring lines, so the duplicate must be found across
    // the row between them.
    texts.push_back("1,A,C 1,0,1\n2,B,H 2,0,1\n1,C,O 2,0,1\n");
    // Mixes an empty line, a comment, a CR LF ending and a last row with no newline, all of which
    // must leave the line count right.
    texts.push_back("1,A,C 1,0,1\n\n# x\n2,B,H 2,0,1\r\n3,C,O 2,0,1");
    // Blends, after rows 2 and 3.
    const char* const blends[] = {
        "4,X,blend 2 80% 3 20%,,1",
        "4,X,blend 2 80% 3 19.5%,,1",
        "4,X,blend 2 100%,,1",
        "4,X,blend 2 100.0%,,1",
        "4,X,blend 2 100.5%,,1",
        "4,X,blend 2 0%,,1",
        "4,X,blend 2 0.0% 3 100%,,1",
        "4,X,blend 2 50% 2 50%,,1",
        "4,X,blend 4 100%,,1",
        "4,X,blend 2 100%,1.5,1",
        "4,X,blend 2 100% ,,1",
        "4,X,blend  2 100%,,1",
        "4,X,blend 2 1e2%,,1",
        "4,X,blend 02 100%,,1",
        "4,X,blend 9 100%,,1",
        "4,X,blend 2 100%,,1\r",
        "4,X,blend 2 33.333333333333% 3 66.666666666667%,,1",
        "4,X,blend 2 33.3333333% 3 66.6666666%,,1",
        "4,X,blend 2 60% 3 40%,,",
        "4,X,blend 1234567890 100%,,1",
        "4,X,blend 2 100,,1",
        "4,X,blend 2,,1",
        "4,X,blend,,1",
        "4,X,blend 2 100%%,,1",
        "4,X,blend 2 +100%,,1",
        "4,X,Blend 2 100%,,1",
        "4,X,blend 2 50% 3 50% # half,,1",
        "4,X,blend 2 50% 5 50%,,1\n5,Y,blend 3 100%,,2",
        "4,X,blend 2 50% 5 50%,,1\n5,Y,blend 4 100%,,2",
        "4,X,blend 2 10% 3 10% 5 10% 6 10% 7 10% 8 10% 9 10% 10 10% 11 10% 12 5% 13 5%,,1"};
    for (const char* row : blends)
        texts.push_back(std::string("2,A,C 1,0,1\n3,B,H 2,0,1\n") + row + "\n");
    // Each with a long comment after it: the rows then end far from the
    // text's end.
    const std::size_t near_the_end = texts.size();
    for (std::size_t k = 0; k < near_the_end; ++k)
        if (texts[k].back() == '\n')
            texts.push_back(texts[k] + "#" + std::string(80, '-') + "\n");
    for (const std::string& body : texts) {
        // The same rows with a blank before each.
        std::string spaced;
        for (std::size_t pos = 0; pos < body.size();) {
            std::size_t end = body.find('\n', pos);
            end = end == std::string::npos ? body.size() : end + 1;
            const std::string line = body.substr(pos, end - pos);
            // Comments and empty lines get no blank, so only data rows differ between the texts.
            // "2,A,C 1,0,1" becomes " 2,A,C 1,0,1".
            spaced += (line.empty() || line[0] == '#' || line[0] == '\n' ? "" : " ") + line;
            pos = end;
        }
        PropellantTable a, b;
        std::string error_a, error_b;
        // Accepting any symbol keeps the element check out of the comparison, so formulas are
        // judged by their form alone.
        auto any = [](const std::string&) { return true; };
        // The heading goes in front of both texts without a blank, so rows keep the same line
        // numbers and the messages can be compared whole.
        const bool ok_a = parse_propellants(kHeading + body, "p.csv", any, a, error_a);
        const bool ok_b = parse_propellants(kHeading + spaced, "p.csv", any, b, error_b);
        // Being refused is a valid outcome here; a difference between the two parses is the
        // failure. Both messages are printed because one of them is empty when only one side
        // fails.
        ASSERT_EQ(ok_a, ok_b) << body << ": " << error_a << " / " << error_b;
        EXPECT_EQ(error_a, error_b) << body;
        // Compared even when both parses fail, so what is left in the two tables after a refusal
        // must match as well.
        ASSERT_EQ(a.rows.size(), b.rows.size()) << body;
        for (std::size_t k = 0; k < a.rows.size(); ++k) {
            const PropellantInfo& x = a.rows[k];
            const PropellantInfo& y = b.rows[k];
            EXPECT_EQ(x.number, y.number) << body;
            EXPECT_EQ(x.name, y.name) << body;
            EXPECT_EQ(x.formula_text, y.formula_text) << body;
            ASSERT_EQ(x.formula.size(), y.formula.size()) << body;
            for (std::size_t e = 0; e < x.formula.size(); ++e) {
                EXPECT_EQ(x.formula[e].symbol, y.formula[e].symbol) << body;
                EXPECT_EQ(x.formula[e].count, y.formula[e].count) << body;
            }
            EXPECT_EQ(x.dhf_kj_mol, y.dhf_kj_mol) << body;
            EXPECT_EQ(x.density_g_cm3, y.density_g_cm3) << body;
            EXPECT_EQ(x.line, y.line) << body;
            ASSERT_EQ(x.blend.size(), y.blend.size()) << body;
            for (std::size_t e = 0; e < x.blend.size(); ++e) {
                EXPECT_EQ(x.blend[e].number, y.blend[e].number) << body;
                // The percentages are compared as stored in the row, before they are divided by
                // their sum.
                EXPECT_EQ(x.blend[e].percent, y.blend[e].percent) << body;
            }
        }
    }
}

TEST(Propellants, CommentsBlanksAndSpacing) {
    const std::string text = std::string("# list\n\n") + kHeading +
                             "  12 , LOX ,  O   2 , -12.979 , 1.141  # liquid oxygen\r\n"
                             "#13,GONE,C 1,0,1\n";
    PropellantTable table;
    std::string error;
    ASSERT_TRUE(parse_propellants(text, "p.csv", chon, table, error)) << error;
    // The row numbered 13 is commented out as a whole, so only LOX is left.
    ASSERT_EQ(table.rows.size(), 1u);
    const PropellantInfo& p = table.rows[0];
    EXPECT_EQ(p.number, 12);
    EXPECT_EQ(p.name, "LOX");
    // Blanks around a field are dropped and runs of them inside a formula shrink to one, so "  O
    // 2 " reads as "O 2". In a name two blanks in a row are an error instead, as the bad lists
    // below show.
    EXPECT_EQ(p.formula_text, "O 2");
    EXPECT_EQ(p.dhf_kj_mol, -12.979);
    EXPECT_EQ(p.density_g_cm3, 1.141);
    EXPECT_EQ(p.line, 4);
    // The mass comes from the caller, while the name and the enthalpy of formation come from the
    // row.
    const Reactant r = make_reactant(p, 3.0);
    EXPECT_EQ(r.name, "LOX");
    EXPECT_EQ(r.mass_g, 3.0);
    EXPECT_EQ(r.dhf_kj_mol, -12.979);
}

// One refused list and the whole message it must give. The message is compared in full, so any
// change of wording in the parser has to be made here too.
struct BadList {
    const char* text;
    const char* message;
};

// Has no state of its own; it only carries the parameter, so both parameterised tests run over the
// same lists.
class BadLists : public ::testing::TestWithParam<BadList> {};

TEST_P(BadLists, OneMessageNamingFileAndLine) {
    PropellantTable table;
    std::string error;
    EXPECT_FALSE(parse_propellants(GetParam().text, "p.csv", chon, table, error));
    EXPECT_EQ(error, GetParam().message);
}

// Repeats kHeading as a macro because the lists below join it to the next literal at compile time,
// which a pointer cannot do. The two texts have to stay the same.
#define HEAD "number,name,formula,dhf_kj_mol,density\n"

INSTANTIATE_TEST_SUITE_P(
    Propellants, BadLists,
    ::testing::Values(
        BadList{"", "p.csv:1: no heading row \"number,name,formula,dhf_kj_mol,density\""},
        BadList{"# only\n", "p.csv:1: no heading row \"number,name,formula,dhf_kj_mol,density\""},
        BadList{"number,name,formula,dhf,density\n",
                "p.csv:1: expected the heading \"number,name,formula,dhf_kj_mol,density\""},
        BadList{HEAD "1,N2O,N 2 O 1,81.6\n",
                "p.csv:2: expected 5 fields (number,name,formula,dhf_kj_mol,density), found 4"},
        BadList{HEAD "1,N2O,N 2 O 1,81.6,0.8,x\n",
                "p.csv:2: expected 5 fields (number,name,formula,dhf_kj_mol,density), found 6"},
        BadList{HEAD "x,N2O,N 2 O 1,81.6,0.8\n",
                "p.csv:2: bad number \"x\" (expected a whole number above 0)"},
        BadList{HEAD "1,A,C 1,0,1\n\n1,B,C 1,0,1\n", "p.csv:4: number 1 is already used on line 2"},
        BadList{HEAD "1,Nitrous,N 2 O 1,81.6,0.8\n", "p.csv:2: name \"Nitrous\" is not upper case"},
        BadList{HEAD "1,NITROUS  OXIDE,N 2 O 1,81.6,0.8\n",
                "p.csv:2: name \"NITROUS  OXIDE\" has two blanks in a row"},
        BadList{HEAD "1,,N 2 O 1,81.6,0.8\n", "p.csv:2: empty name"},
        BadList{HEAD "1,AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA,C 1,0,1\n",
                "p.csv:2: name is longer than 48 characters"},
        BadList{HEAD "1,X,,0,1\n", "p.csv:2: empty formula"},
        BadList{HEAD "1,X,N 2 O,0,1\n",
                "p.csv:2: formula \"N 2 O\" is not pairs of element and count"},
        BadList{HEAD "1,X,N2 O1,0,1\n",
                "p.csv:2: \"N2\" in formula \"N2 O1\" is not an element symbol"},
        BadList{HEAD "1,X,Nit 2,0,1\n",
                "p.csv:2: \"Nit\" in formula \"Nit 2\" is not an element symbol"},
        BadList{HEAD "1,X,N 1 n 1,0,1\n", "p.csv:2: element n given twice in the formula"},
        BadList{HEAD "1,X,N two,0,1\n",
                "p.csv:2: bad count \"two\" for N (expected a number above 0)"},
        BadList{HEAD "1,X,N 0,0,1\n", "p.csv:2: bad count \"0\" for N (expected a number above 0)"},
        BadList{HEAD "1,X,N 1 N 1,0,1\n", "p.csv:2: element N given twice in the formula"},
        BadList{HEAD "1,X,C 1,zero,1\n", "p.csv:2: bad dhf_kj_mol \"zero\" (expected a number)"},
        BadList{HEAD "1,X,C 1,0,-1\n", "p.csv:2: bad density \"-1\" (expected a number above 0)"},
        BadList{HEAD "1,X,C 1,0,\n", "p.csv:2: bad density \"\" (expected a number above 0)"},
        // Blends.
        BadList{HEAD "1,X,blend,,1\n",
                "p.csv:2: blend \"blend\" is not pairs of row number and percentage"},
        BadList{HEAD "1,X,blend 2 50% 3,,1\n",
                "p.csv:2: blend \"blend 2 50% 3\" is not pairs of row number and percentage"},
        BadList{HEAD "1,X,blend x 100%,,1\n",
                "p.csv:2: bad row number \"x\" in blend \"blend x 100%\" (expected a whole "
                "number above 0)"},
        BadList{HEAD "1,X,blend 2 100,,1\n",
                "p.csv:2: bad percentage \"100\" for row 2 (expected a number above 0 and at "
                "most 100, followed by %)"},
        BadList{HEAD "1,X,blend 2 0% 3 100%,,1\n",
                "p.csv:2: bad percentage \"0%\" for row 2 (expected a number above 0 and at "
                "most 100, followed by %)"},
        BadList{HEAD "1,X,blend 2 101%,,1\n",
                "p.csv:2: bad percentage \"101%\" for row 2 (expected a number above 0 and at "
                "most 100, followed by %)"},
        BadList{HEAD "1,X,blend 2 %,,1\n",
                "p.csv:2: bad percentage \"%\" for row 2 (expected a number above 0 and at "
                "most 100, followed by %)"},
        BadList{HEAD "2,A,C 1,0,1\n3,B,H 2,0,1\n4,X,blend 2 80% 3 19.5%,,1\n",
                "p.csv:4: blend percentages add up to 99.5, not 100"},
        BadList{HEAD "2,A,C 1,0,1\n4,X,blend 2 50% 2 50%,,1\n",
                "p.csv:3: row 2 given twice in the blend"},
        BadList{HEAD "2,A,C 1,0,1\n4,X,blend 2 50% 4 50%,,1\n",
                "p.csv:3: blend names its own row 4"},
        BadList{HEAD "2,A,C 1,0,1\n4,X,blend 2 100%,1.5,1\n",
                "p.csv:3: a blend's dhf_kj_mol must be empty (its enthalpy is that of its "
                "components), found \"1.5\""},
        BadList{HEAD "2,A,C 1,0,1\n4,X,blend 2 60% 9 40%,,1\n5,Y,C 1,0,1\n",
                "p.csv:3: blend names row 9, which is not in the list"},
        BadList{HEAD "2,A,C 1,0,1\n# a loop of three\n4,X,blend 2 50% 5 50%,,1\n"
                     "5,Y,blend 6 100%,,1\n6,Z,blend 2 10% 4 90%,,1\n",
                "p.csv:4: blend 4 contains itself (4 -> 5 -> 6 -> 4)"},
        BadList{HEAD "2,A,C 1,0,1\n3,W,blend 4 100%,,1\n4,X,blend 2 50% 5 50%,,1\n"
                     "5,Y,blend 4 100%,,1\n",
                "p.csv:4: blend 4 contains itself (4 -> 5 -> 4)"}));

// Whatever rows are wanted, a list is refused alike: every row is checked.
TEST_P(BadLists, RefusedAlikeWhenOnlySomeRowsAreWanted) {
    // Covers no wanted row, a single one, and several including 77, which is in none of the lists.
    // The fault often lies in a row that was not asked for, and an empty selection must not turn a
    // bad list into a good one.
    for (const std::vector<int>& wanted :
         {std::vector<int>{}, std::vector<int>{1}, std::vector<int>{2, 4, 77}}) {
        PropellantTable table;
        std::string error;
        EXPECT_FALSE(parse_propellants(GetParam().text, "p.csv", chon, wanted, table, error));
        EXPECT_EQ(error, GetParam().message);
    }
}

// Accepts any symbol, for tests where spelling matters and not which elements the data has.
bool any_element(const std::string&) { return true; }

TEST(Propellants, ElementSymbolsInAnyCase) {
    // Each spelling gives the data's upper-case symbol.
    for (const char* formula : {"AL 1 O 1", "Al 1 O 1", "al 1 o 1", "aL 1 O 1"}) {
        PropellantTable table;
        std::string error;
        const std::string text = std::string(kHeading) + "5,X," + formula + ",0,1\n";
        ASSERT_TRUE(parse_propellants(text, "p.csv", any_element, table, error)) << error;
        const PropellantInfo& p = table.rows[0];
        ASSERT_EQ(p.formula.size(), 2u) << formula;
        EXPECT_EQ(p.formula[0].symbol, "AL") << formula;
        EXPECT_EQ(p.formula[1].symbol, "O") << formula;
        // The stored text is rebuilt with upper-case symbols and does not keep the spelling of the
        // list.
        EXPECT_EQ(p.formula_text, "AL 1 O 1") << formula;
    }
    PropellantTable table;
    std::string error;
    // Duplicates are found after the change to upper case, so Al and AL count as one element.
    EXPECT_FALSE(parse_propellants(std::string(kHeading) + "5,X,Al 1 AL 2,0,1\n", "p.csv",
                                   any_element, table, error));
    EXPECT_EQ(error, "p.csv:2: element AL given twice in the formula");
}

// A list with a row the data cannot use: read, and refused only where used.
TEST(Propellants, UnknownElementRefusedWhenTheRowIsUsed) {
    const std::string text = std::string(kHeading) +
                             "1,NITROUS OXIDE,N 2 O 1,81.6,0.785\n"
                             "30,ALUMINIUM,Al 1,0,2.7\n"
                             "31,BLACK,blend 1 90% 30 10%,,1\n";
    PropellantTable table;
    std::string error;
    // Parsing succeeds although chon does not know Al, so one such row does not make the rest of
    // the list unusable.
    ASSERT_TRUE(parse_propellants(text, "p.csv", chon, table, error)) << error;
    std::vector<PropellantComponent> parts;
    EXPECT_TRUE(propellant_components(table, *table.find(1), parts, error)) << error;
    for (int number : {30, 31}) {
        EXPECT_FALSE(propellant_components(table, *table.find(number), parts, error)) << number;
        EXPECT_EQ(error, "p.csv:3: unknown element Al in formula \"Al 1\"") << number;
        // The successful call for row 1 had left a component in parts, so a failed call has to
        // clear it. For row 31 this also means that row 1, the good half of the blend, is not left
        // behind.
        EXPECT_TRUE(parts.empty());
    }
}

TEST(Propellants, BlendsResolveIntoTheirRows) {
    // 10 names 11 before it is defined; row 1 comes in directly and
    // through 11; 12 is a blend of one row.
    const std::string text = std::string(kHeading) +
                             "1,A,C 1,-10,1\n"
                             "10,MIX,blend 1 50% 11 50%,,1.2\n"
                             "2,B,H 2,-20,1\n"
                             "11,INNER,  blend  2 50%   1 50% ,,1\n"
                             "12,ALONE,blend 2 100%,,1\n";
    PropellantTable table;
    std::string error;
    ASSERT_TRUE(parse_propellants(text, "p.csv", chon, table, error)) << error;
    const PropellantInfo& mix = *table.find(10);
    EXPECT_TRUE(mix.is_blend());
    EXPECT_TRUE(mix.formula.empty());
    EXPECT_EQ(mix.formula_text, "blend 1 50% 11 50%");
    EXPECT_EQ(table.find(11)->formula_text, "blend 2 50% 1 50%");
    // A blend's enthalpy field is empty in the list and reads as 0. That is not a value to compute
    // with: the real enthalpies come from the component rows.
    EXPECT_EQ(mix.dhf_kj_mol, 0.0);
    EXPECT_EQ(mix.density_g_cm3, 1.2);
    EXPECT_FALSE(table.find(1)->is_blend());

    std::vector<PropellantComponent> parts;
    ASSERT_TRUE(propellant_components(table, mix, parts, error)) << error;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].row->number, 1);
    // Row 1 gives 0.5 directly and 0.5 * 0.5 = 0.25 through row 11, joined into one entry of 0.75;
    // row 2 gets the other 0.25. Components stand in the order they are first met, and these
    // fractions are exact in binary, so exact comparison holds.
    EXPECT_EQ(parts[0].fraction, 0.75);
    EXPECT_EQ(parts[1].row->number, 2);
    EXPECT_EQ(parts[1].fraction, 0.25);
    std::vector<Reactant> reactants;
    add_reactants(parts, 10.0, reactants);
    ASSERT_EQ(reactants.size(), 2u);
    EXPECT_EQ(reactants[0].name, "A");
    // The total mass is shared by fraction: 10 g * 0.75 = 7.5 g.
    EXPECT_EQ(reactants[0].mass_g, 7.5);
    EXPECT_EQ(reactants[0].dhf_kj_mol, -10.0);
    EXPECT_EQ(reactants[1].name, "B");
    EXPECT_EQ(reactants[1].mass_g, 2.5);

    ASSERT_TRUE(propellant_components(table, *table.find(12), parts, error));
    // parts held two components before this call, so the result must replace the old content and
    // not be added to it.
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].row->number, 2);
    EXPECT_EQ(parts[0].fraction, 1.0);
    // A row that is not a blend is its own single component.
    ASSERT_TRUE(propellant_components(table, *table.find(2), parts, error));
    ASSERT_EQ(parts.size(), 1u);
    // The component points at the table's own row and not at a copy, so the table must outlive the
    // components and must not be changed while they are in use.
    EXPECT_EQ(parts[0].row, table.find(2));
    EXPECT_EQ(parts[0].fraction, 1.0);
}

TEST(Propellants, PercentagesAreSharesOfTheirSum) {
    // Thirds written to six digits add up to 100 within the tolerance; the
    // shares are each percentage over that sum.
    const std::string text = std::string(kHeading) +
                             "1,A,C 1,0,1\n2,B,H 1,0,1\n3,C,O 1,0,1\n"
                             "4,THIRDS,blend 1 33.3333333% 2 33.3333333% 3 33.3333334%,,1\n";
    PropellantTable table;
    std::string error;
    ASSERT_TRUE(parse_propellants(text, "p.csv", chon, table, error)) << error;
    std::vector<PropellantComponent> parts;
    ASSERT_TRUE(propellant_components(table, *table.find(4), parts, error));
    ASSERT_EQ(parts.size(), 3u);
    // Added in the same order as in the blend, so that rounding falls the same way and the shares
    // can be compared exactly.
    const double sum = 33.3333333 + 33.3333333 + 33.3333334;
    EXPECT_EQ(parts[0].fraction, 33.3333333 / sum);
    EXPECT_EQ(parts[2].fraction, 33.3333334 / sum);
}

}  // namespace

namespace {

// A blend reaches the physics as the same reactants through a deck and
// through the grid mode, and a row the data cannot use is refused by both.
TEST(Propellants, DeckAndGridResolveABlendAlike) {
    const std::string text = std::string(kHeading) +
                             "1,NITROUS OXIDE,N 2 O 1,81.6,0.785\n"
                             "3,PARAFFIN WAX,C 32 H 66,-938.07,0.90\n"
                             "30,ALUMINIUM,AL 1,0,2.7\n"
                             "40,BLACK WAX,blend 3 98% 41 2%,,0.9\n"
                             "41,CARBON BLACK,C 1,0,1.8\n"
                             "42,ALUMINISED WAX,blend 3 80% 30 20%,,1.0\n";
    PropellantTable table;
    std::string error;
    ASSERT_TRUE(parse_propellants(text, "p.csv", chon, table, error)) << error;
    Deck deck;
    // The deck gives 25 g of row 1 and 10 g of row 40, with pressure 300 psi and area ratio 5, the
    // same figures that are passed to grid_problem below.
    ASSERT_TRUE(
        parse_deck("Propellant\n+1\t25 g\n+40\t10 g\n\nFR\n+chamber_pressure 300 psi\n"
                   "+supersonic_area_ratio 5\n",
                   "cpro.input", deck, error));
    std::vector<Problem> problems;
    ASSERT_TRUE(deck_problems(deck, "cpro.input", table, problems, error)) << error;
    std::vector<PropellantComponent> ox, fuel;
    ASSERT_TRUE(propellant_components(table, *table.find(1), ox, error));
    ASSERT_TRUE(propellant_components(table, *table.find(40), fuel, error));
    // No fuel mass is passed in. The equal masses checked below therefore need grid_problem to
    // take 10 g of fuel, as the deck does.
    const Problem grid = grid_problem(ox, fuel, 25.0, 300.0, 5.0);
    const std::vector<Reactant>& a = problems[0].reactants;
    const std::vector<Reactant>& b = grid.reactants;
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    const char* names[] = {"NITROUS OXIDE", "PARAFFIN WAX", "CARBON BLACK"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a[i].name, names[i]);
        EXPECT_EQ(b[i].name, names[i]);
        EXPECT_EQ(a[i].mass_g, b[i].mass_g) << i;
        EXPECT_EQ(a[i].dhf_kj_mol, b[i].dhf_kj_mol) << i;
        EXPECT_EQ(a[i].formula.size(), b[i].formula.size()) << i;
    }
    // The wax is 98% of 10 g, so 9.8 g. Both this and the 0.2 g of carbon black are written as
    // products, to round in the same way as the code under test.
    EXPECT_EQ(a[1].mass_g, 10.0 * 0.98);
    EXPECT_EQ(a[2].mass_g, 10.0 * (2.0 / 100.0));

    // Reading the deck succeeds, because it does not look rows up; the refusal comes from
    // deck_problems, which is given the table.
    ASSERT_TRUE(
        parse_deck("Propellant\n+1 25 g\n+42 10 g\n\nEQ\n+chamber_pressure 1 bar\n"
                   "+supersonic_area_ratio 2\n",
                   "cpro.input", deck, error));
    EXPECT_FALSE(deck_problems(deck, "cpro.input", table, problems, error));
    EXPECT_EQ(error, "cpro.input:3: p.csv:4: unknown element AL in formula \"AL 1\"");
    GridArgs args;
    // Leading blanks in the arguments are accepted. The fuel is row 42, the blend with the
    // unusable row, and the oxidiser is row 1.
    ASSERT_TRUE(parse_grid_args({" 10", " 300", "5", "alwax", "42", "1"}, args, error));
    std::string out;
    // An empty ThermoData will do here, as the status must report the propellant and not missing
    // thermodynamic data.
    EXPECT_EQ(run_grid(ThermoData(), table, args, 1, out, error), GridStatus::unknown_propellant);
    EXPECT_EQ(error, "p.csv:4: unknown element AL in formula \"AL 1\"");
    // A refused run must leave no partial output behind.
    EXPECT_EQ(out, "");
}

// The rows wanted, and the rows their blends name in turn, are read as the
// whole list reads them, in file order; no other row is kept.
TEST(Propellants, WantedRowsAreTheRowsOfTheWholeList) {
    std::ifstream in(CPROPEP_DATA_DIR "/propellants.csv");
    std::stringstream text;
    text << in.rdbuf();
    // The added rows need the shipped text to end in a newline and not to use their numbers. 9001
    // names 9002 before it is defined, and 9002 names two more rows, so the selection must follow
    // references over two levels.
    const std::string list = text.str() +
                             "9001,OUTER,blend 9002 50% 1 50%,,1\n"
                             "9002,INNER,blend 2 40% 3 60%,,1\n"
                             "9003,MYSTERY,Xx 1,0,1\n";
    // The symbol arrives in upper case, so the list's "Xx" is tested as "XX". The complaint still
    // quotes the spelling in the list.
    auto known = [](const std::string& s) { return s != "XX"; };
    PropellantTable all, some;
    std::string error;
    ASSERT_TRUE(parse_propellants(list, "propellants.csv", known, all, error)) << error;
    ASSERT_TRUE(
        parse_propellants(list, "propellants.csv", known, {9001, 9003, 123456, 7}, some, error))
        << error;
    // 9001 brings in 9002 and 1, and 9002 brings in 2 and 3. With 7 and 9003, which were asked for
    // directly, that makes seven rows, in file order and not in the order asked.
    const std::vector<int> kept = {1, 2, 3, 7, 9001, 9002, 9003};
    ASSERT_EQ(some.rows.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const PropellantInfo& p = some.rows[i];
        ASSERT_EQ(p.number, kept[i]);
        // The lookup must give the kept row itself, so it has to use positions among the kept rows
        // and not those in the full list.
        EXPECT_EQ(some.find(p.number), &p);
        const PropellantInfo& q = *all.find(p.number);
        EXPECT_EQ(p.name, q.name);
        EXPECT_EQ(p.formula_text, q.formula_text);
        // Line numbers still refer to the whole list, so later messages point at the right place
        // even though rows were left out.
        EXPECT_EQ(p.line, q.line);
        EXPECT_EQ(p.unusable, q.unusable);
        // Bit for bit.
        EXPECT_EQ(std::memcmp(&p.dhf_kj_mol, &q.dhf_kj_mol, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&p.density_g_cm3, &q.density_g_cm3, sizeof(double)), 0);
        ASSERT_EQ(p.formula.size(), q.formula.size());
        for (std::size_t k = 0; k < p.formula.size(); ++k) {
            EXPECT_EQ(p.formula[k].symbol, q.formula[k].symbol);
            EXPECT_EQ(std::memcmp(&p.formula[k].count, &q.formula[k].count, sizeof(double)), 0);
        }
        ASSERT_EQ(p.blend.size(), q.blend.size());
        for (std::size_t k = 0; k < p.blend.size(); ++k) {
            EXPECT_EQ(p.blend[k].number, q.blend[k].number);
            EXPECT_EQ(p.blend[k].percent, q.blend[k].percent);
        }
    }
    EXPECT_EQ(some.find(123456), nullptr);
    // Row 4 is in the file but was neither wanted nor named by a wanted blend, so it is absent
    // just like a number that does not exist.
    EXPECT_EQ(some.find(4), nullptr);
    // The stored complaint has no file or line; those are put in front when the row is resolved.
    EXPECT_EQ(some.find(9003)->unusable, "unknown element Xx in formula \"Xx 1\"");
    std::vector<PropellantComponent> a, b;
    ASSERT_TRUE(propellant_components(all, *all.find(9001), a, error)) << error;
    // Resolving in the smaller table shows that the rows needed by the blend were kept: half of
    // 9002 gives 0.2 of row 2 and 0.3 of row 3, and row 1 gives the other 0.5.
    ASSERT_TRUE(propellant_components(some, *some.find(9001), b, error)) << error;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].row->number, b[k].row->number);
        EXPECT_EQ(a[k].fraction, b[k].fraction);
    }
}

}  // namespace
