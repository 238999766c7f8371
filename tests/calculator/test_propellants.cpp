#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "propellants.h"

namespace {

bool chon(const std::string& s) { return s == "C" || s == "H" || s == "O" || s == "N"; }

const char* const kHeading = "number,name,formula,dhf_kj_mol,density\n";

TEST(Propellants, ReadsTheShippedList) {
    std::ifstream in(CPROPEP_DATA_DIR "/propellants.csv");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    PropellantTable table;
    std::string error;
    ASSERT_TRUE(parse_propellants(text.str(), "propellants.csv", chon, table, error)) << error;
    // The numbers the fuel table names.
    const char* names[] = {"NITROUS OXIDE", "HTPB", "PARAFFIN WAX", "POLYETHYLENE",
                           "PMMA", "ABS", "ETHANOL", "SORBITOL"};
    for (int n = 1; n <= 8; ++n) {
        const PropellantInfo* p = table.find(n);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(p->name, names[n - 1]);
    }
    const PropellantInfo* n2o = table.find(1);
    EXPECT_EQ(n2o->formula_text, "N 2 O 1");
    ASSERT_EQ(n2o->formula.size(), 2u);
    EXPECT_EQ(n2o->formula[0].symbol, "N");
    EXPECT_EQ(n2o->formula[0].count, 2.0);
    EXPECT_EQ(table.find(2)->formula_text, "C 7.337 H 10.982 O 0.058");
    EXPECT_EQ(table.find(9), nullptr);
}

TEST(Propellants, CommentsBlanksAndSpacing) {
    const std::string text = std::string("# list\n\n") + kHeading +
                             "  12 , LOX ,  O   2 , -12.979 , 1.141  # liquid oxygen\r\n"
                             "#13,GONE,C 1,0,1\n";
    PropellantTable table;
    std::string error;
    ASSERT_TRUE(parse_propellants(text, "p.csv", chon, table, error)) << error;
    ASSERT_EQ(table.rows.size(), 1u);
    const PropellantInfo& p = table.rows[0];
    EXPECT_EQ(p.number, 12);
    EXPECT_EQ(p.name, "LOX");
    EXPECT_EQ(p.formula_text, "O 2");
    EXPECT_EQ(p.dhf_kj_mol, -12.979);
    EXPECT_EQ(p.density_g_cm3, 1.141);
    EXPECT_EQ(p.line, 4);
    const Reactant r = make_reactant(p, 3.0);
    EXPECT_EQ(r.name, "LOX");
    EXPECT_EQ(r.mass_g, 3.0);
    EXPECT_EQ(r.dhf_kj_mol, -12.979);
}

struct BadList {
    const char* text;
    const char* message;
};

class BadLists : public ::testing::TestWithParam<BadList> {};

TEST_P(BadLists, OneMessageNamingFileAndLine) {
    PropellantTable table;
    std::string error;
    EXPECT_FALSE(parse_propellants(GetParam().text, "p.csv", chon, table, error));
    EXPECT_EQ(error, GetParam().message);
}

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
        BadList{HEAD "1,X,N 2 O,0,1\n", "p.csv:2: formula \"N 2 O\" is not pairs of element and count"},
        BadList{HEAD "1,X,N2 O1,0,1\n", "p.csv:2: \"N2\" in formula \"N2 O1\" is not an element symbol"},
        BadList{HEAD "1,X,n 2,0,1\n", "p.csv:2: \"n\" in formula \"n 2\" is not an element symbol"},
        BadList{HEAD "1,X,N two,0,1\n", "p.csv:2: bad count \"two\" for N (expected a number above 0)"},
        BadList{HEAD "1,X,N 0,0,1\n", "p.csv:2: bad count \"0\" for N (expected a number above 0)"},
        BadList{HEAD "1,X,N 1 N 1,0,1\n", "p.csv:2: element N given twice in the formula"},
        BadList{HEAD "1,X,Al 2 O 3,0,1\n", "p.csv:2: unknown element Al in formula \"Al 2 O 3\""},
        BadList{HEAD "1,X,C 1,zero,1\n", "p.csv:2: bad dhf_kj_mol \"zero\" (expected a number)"},
        BadList{HEAD "1,X,C 1,0,-1\n", "p.csv:2: bad density \"-1\" (expected a number above 0)"},
        BadList{HEAD "1,X,C 1,0,\n", "p.csv:2: bad density \"\" (expected a number above 0)"}));

}  // namespace
