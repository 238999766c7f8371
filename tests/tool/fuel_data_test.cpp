// fuel_data on small fixture files "fuel.csv" in a temporary working folder.
#include <ctype.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fuel_data.h"
#include "test_util.h"

namespace {

const std::string long_heading = "fuel,N,A,K,Density,cpropep#" + std::string(240, '0') + "\n";

// One look-up and its outcome. err is compared as a whole, so it is empty where the look-up
// succeeds, and one message too many fails a case as surely as a missing one.
struct fuel_case {
    const char* what;
    const char* file;  // contents of fuel.csv, or nullptr for no file
    const char* name;  // the name asked for (nullptr: none given)
    int ret;
    std::string err;
    fuel_info want;  // compared when ret is 0
};

const fuel_case fuel_cases[] = {
    {"case ignored",
     "fuel,N,A,K,Density,cpropep\nHTPB,1,2,3,4,7\n",
     "htpb",
     0,
     "",
     {1, 2, 3, 4, 7}},
    {"trailing blank in the name asked for",
     "fuel,N,A,K,Density,cpropep\nHTPB,1,2,3,4,7\n",
     "htpb ",
     1,
     "t: fuel \"htpb \" is not found in fuel.csv\n",
     {}},
    {"blank in the row's name counts",
     "fuel,N,A,K,Density,cpropep\nHTPB ,1,2,3,4,7\n",
     "htpb",
     1,
     "t: fuel \"htpb\" is not found in fuel.csv\n",
     {}},
    {"values and trailing comment",
     "fuel,N,A,K,Density,cpropep\nX,0.5,0.25,2,900,17 # test\n",
     "x",
     0,
     "",
     {0.5, 0.25, 2, 900, 17}},
    {"first of two rows",
     "fuel,N,A,K,Density,cpropep\nX,1,1,1,1,1\nx,2,2,2,2,2\n",
     "X",
     0,
     "",
     {1, 1, 1, 1, 1}},
    {"non-numeric values give 0",
     "fuel,N,A,K,Density,cpropep\nX,abc,,1e1,.5x,9\n",
     "X",
     0,
     "",
     {0, 0, 10, 0.5, 9}},
    {"comments and blank lines around",
     "# fuels\n\nfuel,N,A,K,Density,cpropep#h\n\n# c\nX,1,2,3,4,5\n",
     "X",
     0,
     "",
     {1, 2, 3, 4, 5}},
    {"last row without line end",
     "fuel,N,A,K,Density,cpropep\nA,1,1,1,1,1\nX,1,2,3,4,5",
     "X",
     0,
     "",
     {1, 2, 3, 4, 5}},
    {"short matching row: no calculator number",
     "fuel,N,A,K,Density,cpropep\nX,0.5,2\n",
     "X",
     1,
     "t: fuel.csv line 2: bad calculator number '' for X: a whole number from 1 to 2147483647 "
     "is needed\n",
     {}},
    {"calculator number with blanks around it",
     "fuel,N,A,K,Density,cpropep\nX,1,2,3,4, 2147483647 \t# largest\n",
     "X",
     0,
     "",
     {1, 2, 3, 4, 2147483647}},
    {"heading with a leading blank",
     "fuel, N,A,K,Density,cpropep\nX,1,2,3,4,5\n",
     "X",
     1,
     "t: bad column heading in data file fuel.csv\n\tExpected 'N' got ' N' in column 1\n",
     {}},
    {"wrong case in heading",
     "Fuel,N,A,K,Density,cpropep\n",
     "X",
     1,
     "t: bad column heading in data file fuel.csv\n\tExpected 'fuel' got 'Fuel' in column 0\n",
     {}},
    {"blank before the heading row's comment",
     "fuel,N,A,K,Density,cpropep # c\nX,1,2,3,4,5\n",
     "X",
     1,
     "t: bad column heading in data file fuel.csv\n\tExpected 'cpropep' got 'cpropep ' in column "
     "5\n",
     {}},
    {"short heading row",
     "fuel,N,A\nX,1,2,3,4,5\n",
     "X",
     1,
     "t: bad column heading in data file fuel.csv\n\tExpected 'K' got nothing in column 3\n",
     {}},
    {"short heading row that differs early",
     "fuel,M\n",
     "X",
     1,
     "t: bad column heading in data file fuel.csv\n\tExpected 'N' got 'M' in column 1\n",
     {}},
    {"empty file", "", "X", 1, "t: data file fuel.csv is empty\n", {}},
    {"only comments and blank lines",
     "# nothing\n\n#   \n",
     "X",
     1,
     "t: data file fuel.csv is empty\n",
     {}},
    {"not found",
     "fuel,N,A,K,Density,cpropep\nA,1,1,1,1,1\n",
     "X",
     1,
     "t: fuel \"X\" is not found in fuel.csv\n",
     {}},
    {"seven fields before the row sought",
     "fuel,N,A,K,Density,cpropep\nA,1,1,1,1,1,1\nX,1,2,3,4,5\n",
     "X",
     1,
     "t: input line has more than 6 fields\n  first field is: A\nt: csv read aborting\n",
     {}},
    {"over-long heading row",
     long_heading.c_str(),
     "X",
     1,
     "t: input line is longer than 256 chars\n  line begins: "
     "fuel,N,A,K,Density,cpropep#0000000000000\n"
     "t: csv read aborting\n",
     {}},
    {"no file",
     nullptr,
     "X",
     1,
     "t: cannot open data file fuel.csv for reading.\nopen: No such file or directory\n",
     {}},
    {"no name given", "fuel,N,A,K,Density,cpropep\n", nullptr, 1, "t: no fuel specified\n", {}},
    {"calculator number: beyond 32 bits",
     "# fuels\n\nfuel,N,A,K,Density,cpropep\nA,1,1,1,1,1\nhtpb,0,0,0,930,4294967298\n",
     "HTPB",
     1,
     "t: fuel.csv line 5: bad calculator number '4294967298' for HTPB: a whole number from 1 to "
     "2147483647 is needed\n",
     {}},
    {"calculator number: beyond the largest",
     "# fuels\n\nfuel,N,A,K,Density,cpropep\nA,1,1,1,1,1\nhtpb,0,0,0,930,2147483648\n",
     "HTPB",
     1,
     "t: fuel.csv line 5: bad calculator number '2147483648' for HTPB: a whole number from 1 to "
     "2147483647 is needed\n",
     {}},
    {"calculator number: far beyond",
     "# fuels\n\nfuel,N,A,K,Density,cpropep\nA,1,1,1,1,1\nhtpb,0,0,0,930,99999999999999\n",
     "HTPB",
     1,
     "t: fuel.csv line 5: bad calculator number '99999999999999' for HTPB: a whole number from 1 "
     "to "
     "2147483647 is needed\n",
     {}},
    {"calculator number: trailing letters",
     "# fuels\n\nfuel,N,A,K,Density,cpropep\nA,1,1,1,1,1\nhtpb,0,0,0,930,2abc\n",
     "HTPB",
     1,
     "t: fuel.csv line 5: bad calculator number '2abc' for HTPB: a whole number from 1 to "
     "2147483647 is needed\n",
     {}},
    {"calculator number: not a number",
     "# fuels\n\nfuel,N,A,K,Density,cpropep\nA,1,1,1,1,1\nhtpb,0,0,0,930,q9\n",
     "HTPB",
     1,
     "t: fuel.csv line 5: bad calculator number 'q9' for HTPB: a whole number from 1 to "
     "2147483647 is needed\n",
     {}},
    {"calculator number: zero",
     "# fuels\n\nfuel,N,A,K,Density,cpropep\nA,1,1,1,1,1\nhtpb,0,0,0,930,0\n",
     "HTPB",
     1,
     "t: fuel.csv line 5: bad calculator number '0' for HTPB: a whole number from 1 to "
     "2147483647 is needed\n",
     {}},
    {"calculator number: negative",
     "# fuels\n\nfuel,N,A,K,Density,cpropep\nA,1,1,1,1,1\nhtpb,0,0,0,930,-3\n",
     "HTPB",
     1,
     "t: fuel.csv line 5: bad calculator number '-3' for HTPB: a whole number from 1 to "
     "2147483647 is needed\n",
     {}},
    {"calculator number: plus sign",
     "# fuels\n\nfuel,N,A,K,Density,cpropep\nA,1,1,1,1,1\nhtpb,0,0,0,930,+3\n",
     "HTPB",
     1,
     "t: fuel.csv line 5: bad calculator number '+3' for HTPB: a whole number from 1 to "
     "2147483647 is needed\n",
     {}},
    {"calculator number: fraction",
     "# fuels\n\nfuel,N,A,K,Density,cpropep\nA,1,1,1,1,1\nhtpb,0,0,0,930,2.5\n",
     "HTPB",
     1,
     "t: fuel.csv line 5: bad calculator number '2.5' for HTPB: a whole number from 1 to "
     "2147483647 is needed\n",
     {}},
    {"calculator number: exponent",
     "# fuels\n\nfuel,N,A,K,Density,cpropep\nA,1,1,1,1,1\nhtpb,0,0,0,930,1e3\n",
     "HTPB",
     1,
     "t: fuel.csv line 5: bad calculator number '1e3' for HTPB: a whole number from 1 to "
     "2147483647 is needed\n",
     {}},
    {"calculator number: blank inside",
     "# fuels\n\nfuel,N,A,K,Density,cpropep\nA,1,1,1,1,1\nhtpb,0,0,0,930,1 2\n",
     "HTPB",
     1,
     "t: fuel.csv line 5: bad calculator number '1 2' for HTPB: a whole number from 1 to "
     "2147483647 is needed\n",
     {}},
    {"calculator number: empty",
     "# fuels\n\nfuel,N,A,K,Density,cpropep\nA,1,1,1,1,1\nhtpb,0,0,0,930,\n",
     "HTPB",
     1,
     "t: fuel.csv line 5: bad calculator number '' for HTPB: a whole number from 1 to "
     "2147483647 is needed\n",
     {}},
};

// Shown in test names and failures: the case's description.
void PrintTo(const fuel_case& c, std::ostream* os) { *os << c.what; }

class FuelData : public ::testing::TestWithParam<fuel_case> {};

TEST_P(FuelData, Lookup) {
    const fuel_case& c = GetParam();
    pt_test::temp_dir dir;
    if (c.file != nullptr)
        pt_test::write_file(dir / "fuel.csv", c.file);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    fuel_info got = {-1, -1, -1, -1, -1};
    testing::internal::CaptureStderr();
    int ret = fuel_data("t", c.name, &got);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(chdir(old), 0);

    EXPECT_EQ(ret, c.ret);
    EXPECT_EQ(err, c.err);
    if (c.ret == 0) {
        EXPECT_EQ(got.N, c.want.N);
        EXPECT_EQ(got.A, c.want.A);
        EXPECT_EQ(got.K, c.want.K);
        EXPECT_EQ(got.Density, c.want.Density);
        EXPECT_EQ(got.cpropep, c.want.cpropep);
    }
}

// Test names may hold only letters, digits and underscores, so the index is used; the readable
// description comes from PrintTo.
INSTANTIATE_TEST_SUITE_P(Cases, FuelData, ::testing::ValuesIn(fuel_cases),
                         [](const ::testing::TestParamInfo<fuel_case>& i) {
                             return "case" + std::to_string(i.index);
                         });

// The heading row must be exactly the six headings in order: the row of
// them is accepted, and each heading in turn spelled in the other case, with
// a character more, or swapped with the one after it, is refused, naming the
// heading expected in that column.
TEST(FuelDataColumns, Headings) {
    const std::vector<std::string> want = {"fuel", "N", "A", "K", "Density", "cpropep"};
    ASSERT_EQ(want.size(), (size_t)FUEL_COLUMNS);
    pt_test::temp_dir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    // The lookup of X with this heading row: its status and messages.
    auto lookup = [&](const std::vector<std::string>& headings, std::string* err) {
        std::string row;
        for (const std::string& h : headings)
            row += (row.empty() ? "" : ",") + h;
        pt_test::write_file("fuel.csv", row + "\nX,1,2,3,4,5\n");
        fuel_info got = {};
        testing::internal::CaptureStderr();
        int ret = fuel_data("t", "X", &got);
        *err = testing::internal::GetCapturedStderr();
        return ret == 0 && got.cpropep == 5 ? 0 : ret;
    };
    std::string err;
    EXPECT_EQ(lookup(want, &err), 0);
    EXPECT_EQ(err, "");
    for (int c = 0; c < FUEL_COLUMNS; c++) {
        std::string other_case = want[c];
        for (char& ch : other_case)
            ch = (char)(islower((unsigned char)ch) ? toupper((unsigned char)ch)
                                                   : tolower((unsigned char)ch));
        std::vector<std::vector<std::string>> rows(c + 1 < FUEL_COLUMNS ? 3 : 2, want);
        rows[0][(size_t)c] = other_case;
        rows[1][(size_t)c] = want[c] + "s";
        if (rows.size() == 3)
            std::swap(rows[2][(size_t)c], rows[2][(size_t)c + 1]);
        for (const auto& row : rows) {
            EXPECT_EQ(lookup(row, &err), 1) << c;
            EXPECT_EQ(err, "t: bad column heading in data file fuel.csv\n\tExpected '" + want[c]
                               + "' got '" + row[(size_t)c] + "' in column " + std::to_string(c)
                               + "\n")
                << c;
        }
    }
    ASSERT_EQ(chdir(old), 0);
}

}  // namespace
