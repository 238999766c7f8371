// The calculator report parser: parse_data_return, getstr and getnum, fed
// from strings.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <ostream>
#include <string>

#include "calc_run.h"
#include "perf_table.h"

namespace {

// Feeds parse_data_return whole reports through in-memory streams, and getstr and getnum single
// lines. A report case sets the global fuel name first, then compares the four results, the count
// of missing ones, the exact standard error text and the name left behind. The name and its flag
// outlive a call, so a test has to set them before it parses; one test relies on that lifetime and
// parses three reports in a row.
struct report_case {
    const char* what;
    const char* name_before;  // fuel_long_name before the report (nullptr: none)
    std::string report;
    double Isp, Cs, Cf, Ep;
    int missing;
    std::string err;
    const char* name_after;  // fuel_long_name after it (nullptr: none)
};

// A result is the number after the line's last blank, so these lines give Isp 210.25 and not 1.5,
// and Ep 0.5 out of three pressures.
const char* const full_values =
    "Isp/g (s)      1.5  210.25\n"
    "C* (m/s)       1490.5\n"
    "Cf             1.25\n"
    "Pressure (atm) 20.4  11.7  0.5\n";

// Isp/g counts anywhere on a line, the other keywords only at its beginning, and a line holding
// Isp/g is not tried for the others. The three lines after the composition heading are searched
// for the fuel name; NITROUS OXIDE is stored but not announced. The name is cut out in place: "Cf
// HTPB  x 2" becomes "Cf  HTPB", whose last blank precedes no number, so Cf is 0 and missing.
// Lines are read in pieces of at most 255 characters, so the Cf after 255 letters begins a piece
// and counts.
const report_case report_cases[] = {
    {"full report with composition", nullptr,
     std::string("Propellant composition\n"
                 "Code  Name                 mol     Mass (g)\n"
                 "1032  NITROUS OXIDE        0.2272  10.0000\n"
                 "7     HTPB (binder)        0.0013  10.0000\n")
         + full_values,
     210.25, 1490.5, 1.25, 0.5, 0, "t: Using HTPB (binder) as the fuel\n", "HTPB (binder)"},
    {"empty report", nullptr, "", 0, 0, 0, 0, 4,
     "t: missing Isp from cpropep return data\nt: missing Cs from cpropep return data\n"
     "t: missing Cf from cpropep return data\nt: missing Ep from cpropep return data\n",
     nullptr},
    {"keywords only where they count", "set",
     "xC* 1\n C* 1\nxCf 1\n Cf 2\n Pressure 3\nxPressure 4\nvac Isp/g here 7\n", 7, 0, 0, 0, 3,
     "t: missing Cs from cpropep return data\nt: missing Cf from cpropep return data\n"
     "t: missing Ep from cpropep return data\n",
     "set"},
    {"last line of a kind counts", "set", "Cf 9\nIsp/g 1\nIsp/g 2\nC* 3\nC* 4\nPressure 5\nCf 6\n",
     2, 4, 6, 5, 0, "", "set"},
    {"blank before the line end gives 0", "set", "Isp/g 1\nC* 2\nCf 1.5 \nPressure 3\n", 1, 2, 0, 3,
     1, "t: missing Cf from cpropep return data\n", "set"},
    {"no blank on the line gives 0", "set", "Isp/g 1\nC*2\nCf 1\nPressure 3\n", 1, 0, 1, 3, 1,
     "t: missing Cs from cpropep return data\n", "set"},
    {"zero counts as missing", "set", "Isp/g 0.0\nC* 2\nCf 1\nPressure 3\n", 0, 2, 1, 3, 1,
     "t: missing Isp from cpropep return data\n", "set"},
    {"Isp/g line also beginning with C*", "set", "C* Isp/g 5\nCf 1\nPressure 3\n", 5, 0, 1, 3, 1,
     "t: missing Cs from cpropep return data\n", "set"},
    {"name already taken: heading ignored, no announcement", "HTPB",
     std::string("Propellant composition\nCode  Name  x\n7     PARAFFIN  x\n") + full_values,
     210.25, 1490.5, 1.25, 0.5, 0, "", "HTPB"},
    {"name at the line's end keeps its line end", nullptr,
     std::string("Propellant composition\nCode  Name  Mass\n1032  NITROUS OXIDE  1\n"
                 "7     PARAFFIN\n")
         + full_values,
     210.25, 1490.5, 1.25, 0.5, 0, "t: Using PARAFFIN\n as the fuel\n", "PARAFFIN\n"},
    {"every one of the three lines may announce", nullptr,
     std::string("Propellant composition\n1  A  x\n2  B  x\n3  C  x\n4  D  x\n") + full_values,
     210.25, 1490.5, 1.25, 0.5, 0,
     "t: Using A as the fuel\nt: Using B as the fuel\nt: Using C as the fuel\n", "C"},
    {"line without a name field clears the name", nullptr,
     std::string("Propellant composition\n7     HTPB  x\nno name here\nfiller\n") + full_values,
     210.25, 1490.5, 1.25, 0.5, 0, "t: Using HTPB as the fuel\n", nullptr},
    {"Name and NITROUS OXIDE lines are skipped whole", nullptr,
     "Propellant composition\nCf  Name  Cf 5\nCf  NITROUS OXIDE  Cf 6\nCf  NITROUS OXIDE  Cf 8\n"
     "Cf 7\n",
     0, 0, 7, 0, 3,
     "t: missing Isp from cpropep return data\nt: missing Cs from cpropep return data\n"
     "t: missing Ep from cpropep return data\n",
     "NITROUS OXIDE"},
    {"the name's terminator cuts the line before the result tests", nullptr,
     "Propellant composition\nCode  Name  x\n1032  NITROUS OXIDE  x\nCf  HTPB  x 2\n"
     "Isp/g 1\nC* 2\nPressure 3\n",
     1, 2, 0, 3, 1, "t: Using HTPB as the fuel\nt: missing Cf from cpropep return data\n", "HTPB"},
    {"continuation piece of an over-long line", "set",
     std::string(255, 'a') + "Cf 2.5\nIsp/g 1\nC* 2\nPressure 3\n", 1, 2, 2.5, 3, 0, "", "set"},
    {"last line without line end", "set", "Isp/g 1\nC* 2\nCf 1\nPressure 3 4", 1, 2, 1, 4, 0, "",
     "set"},
};

// Shown in test names and failures: the case's description.
void PrintTo(const report_case& c, std::ostream* os) { *os << c.what; }

class ParseDataReturn : public ::testing::TestWithParam<report_case> {};

TEST_P(ParseDataReturn, Report) {
    const report_case& c = GetParam();
    fuel_name name = {};
    if (c.name_before != nullptr) {
        snprintf(name.text, sizeof name.text, "%s", c.name_before);
        name.set = 1;
    }
    // The stream is a copy of the text: the parser may write into its line.
    std::string text = c.report;
    FILE* f = fmemopen(text.empty() ? nullptr : &text[0], text.size(), "r");
    if (text.empty())
        f = fmemopen(nullptr, 1, "r");
    ASSERT_NE(f, nullptr);
    perf_point p = {1, 2, 3, -1, -1, -1, -1};
    testing::internal::CaptureStderr();
    int missing = parse_data_return("t", f, &p, &name);
    std::string err = testing::internal::GetCapturedStderr();
    fclose(f);

    EXPECT_EQ(missing, c.missing);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(p.Isp, c.Isp);
    EXPECT_EQ(p.Cs, c.Cs);
    EXPECT_EQ(p.Cf, c.Cf);
    EXPECT_EQ(p.Ep, c.Ep);
    EXPECT_EQ(p.OF, 1);
    EXPECT_EQ(p.CP, 2);
    EXPECT_EQ(p.NZR, 3);
    if (c.name_after == nullptr) {
        EXPECT_EQ(name.set, 0);
    } else {
        EXPECT_EQ(name.set, 1);
        EXPECT_STREQ(name.text, c.name_after);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseDataReturn, ::testing::ValuesIn(report_cases),
                         [](const ::testing::TestParamInfo<report_case>& i) {
                             return "case" + std::to_string(i.index);
                         });

// The name taken in the first report is a copy that outlives its line
// buffer: a second report neither searches for the heading nor announces.
TEST(ParseDataReturnRun, AnnouncesOncePerRun) {
    fuel_name name = {};
    std::string report = std::string(
                             "Propellant composition\nCode  Name  x\n"
                             "1032  NITROUS OXIDE  x\n7     HTPB  x\n")
                         + full_values;
    std::string err;
    for (int k = 0; k < 3; k++) {
        std::string text = report;
        FILE* f = fmemopen(&text[0], text.size(), "r");
        ASSERT_NE(f, nullptr);
        perf_point p = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse_data_return("t", f, &p, &name), 0);
        err += testing::internal::GetCapturedStderr();
        fclose(f);
    }
    EXPECT_EQ(err, "t: Using HTPB as the fuel\n");
    EXPECT_STREQ(name.text, "HTPB");
}

struct getstr_case {
    const char* line;
    const char* name;  // nullptr: none
};

TEST(GetStr, Cases) {
    // The name starts after the first run of two or more blanks and ends before the next two
    // blanks or at the end of the string, line end included. Single blanks belong to the name, so
    // "a  b c  d" gives "b c", and tabs do not separate. Without two blanks in a row there is no
    // name, while "ab  " has an empty one.
    const getstr_case cases[] = {
        {"7     HTPB  0.1  10\n", "HTPB"},
        {"  x", "x"},
        {"a  b c  d", "b c"},
        {"a  b c d\n", "b c d\n"},
        {"ab  ", ""},
        {"a b c", nullptr},
        {"a\t\tb", nullptr},
        {"a\t\tb  c", "c"},
        {"", nullptr},
        {"a   b  c", "b"},
        {"a  b ", "b "},
    };
    for (const getstr_case& c : cases) {
        // getstr ends the name by writing into the line, so it gets a writable copy and not the
        // literal.
        char line[64];
        snprintf(line, sizeof line, "%s", c.line);
        char* got = getstr(line);
        if (c.name == nullptr) {
            EXPECT_EQ(got, nullptr) << c.line;
        } else {
            ASSERT_NE(got, nullptr) << c.line;
            EXPECT_STREQ(got, c.name) << c.line;
            // The result points into the caller's line and is valid only as long as that buffer
            // is; whoever keeps the name has to copy it.
            EXPECT_GE(got, line);
            EXPECT_LT(got, line + sizeof line);
        }
    }
}

TEST(GetNum, Cases) {
    // Conversion starts after the last blank and stops at the first character that is no part of a
    // number: "1e3x" gives 1000 and "2\t7" gives 2. A blank just before the line end leaves
    // nothing to convert, so the result is 0.
    EXPECT_EQ(getnum("Pressure 20.4 11.7 0.5\n"), 0.5);
    EXPECT_EQ(getnum("Cf 1.5 \n"), 0.0);
    EXPECT_EQ(getnum("C* 1e3x\n"), 1000.0);
    EXPECT_EQ(getnum("Cf\t1.5\n"), 0.0);  // a tab is no blank: no blank, so 0
    EXPECT_EQ(getnum("Cf 2\t7\n"), 2.0);
    EXPECT_EQ(getnum("Isp/g 210.25"), 210.25);
}

}  // namespace
