// The grid, the record layout, the area-ratio check and the grid-script
// command text.
#include <gtest/gtest.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <string>

#include "calc_run.h"
#include "perf_table.h"

namespace {

// Pins the constants and text formats that the tool shares with its table files and with the runcp
// script. The grid and layout tests fix the axis values, field offsets and byte order that stored
// records depend on. The parse test fixes which area ratios are accepted, and the command tests
// compare the built shell line character by character, then probe its length limit from both
// sides. No test runs the command or touches a file.
TEST(Grid, Ratios) {
    // Every ratio is a multiple of 0.5 and so exact in binary, which lets the loop compare without
    // a tolerance.
    const double want[OF_COUNT] = {1.0,  1.5,  2.0,  2.5,  3.0,  3.5,  4.0,  4.5, 5.0,
                                   5.5,  6.0,  6.5,  7.0,  7.5,  8.0,  8.5,  9.0, 9.5,
                                   10.0, 10.5, 11.0, 12.0, 15.0, 20.0, 100.0};
    for (int i = 0; i < OF_COUNT; i++)
        EXPECT_EQ(OFvector[i], want[i]) << i;
    EXPECT_EQ(&OFvector[0], &pt_of_values[0]);  // one grid for the tool and the reader
}

TEST(Grid, Pressures) {
    const double want[CP_COUNT] = {30,  50,  75,  100, 125, 150, 175, 200, 250,
                                   300, 350, 400, 450, 500, 600, 700, 800};
    for (int j = 0; j < CP_COUNT; j++)
        EXPECT_EQ(CPvector[j], want[j]) << j;
    EXPECT_EQ(&CPvector[0], &pt_cp_values[0]);
}

TEST(Layout, RecordAndTable) {
    // Seven 8-byte doubles with no padding: 7 * 8 = 56.
    EXPECT_EQ(sizeof(perf_point), 56u);
    EXPECT_EQ(offsetof(perf_point, OF), 0u);
    EXPECT_EQ(offsetof(perf_point, CP), 8u);
    EXPECT_EQ(offsetof(perf_point, NZR), 16u);
    EXPECT_EQ(offsetof(perf_point, Isp), 24u);
    EXPECT_EQ(offsetof(perf_point, Cs), 32u);
    EXPECT_EQ(offsetof(perf_point, Cf), 40u);
    EXPECT_EQ(offsetof(perf_point, Ep), 48u);
    // 25 ratios * 17 pressures = 425 records, and 425 * 56 = 23800 bytes.
    EXPECT_EQ(sizeof run_context::data, 23800u);
    EXPECT_EQ(POINT_COUNT, 425);
    // Little-endian binary64 in memory is the file's byte order.
    double one = 1.0;
    unsigned char b[8];
    memcpy(b, &one, 8);
    const unsigned char want[8] = {0, 0, 0, 0, 0, 0, 0xf0, 0x3f};
    EXPECT_EQ(memcmp(b, want, 8), 0);
}

TEST(NzrParse, Cases) {
    // Leading blanks pass but trailing ones fail, 1 is the lowest value accepted, and overflow,
    // infinity and NaN are refused.
    struct {
        const char* text;
        int ret;
        double value;
    } cases[] = {
        {"5", 0, 5},     {" 5", 0, 5},  {"\t40.5", 0, 40.5}, {"1", 0, 1},   {"1e2", 0, 100},
        {"abc", 1, 0},   {"", 1, 0},    {" ", 1, 0},         {"5 ", 1, 0},  {"5x", 1, 0},
        {"0.999", 1, 0}, {"0", 1, 0},   {"-5", 1, 0},        {"inf", 1, 0}, {"nan", 1, 0},
        {"1e999", 1, 0}, {"5,0", 1, 0},
    };
    for (const auto& c : cases) {
        // A sentinel that no accepted text yields, so the check below shows that a refusal leaves
        // the output untouched.
        double v = -1;
        EXPECT_EQ(nzr_parse(c.text, &v), c.ret) << "'" << c.text << "'";
        if (c.ret == 0)
            EXPECT_EQ(v, c.value) << c.text;
        else
            EXPECT_EQ(v, -1) << c.text;
    }
}

// Ratios are passed as ten times their value, so 1.5 becomes 15 and 100.0 becomes 1000; pressures
// are passed unscaled.
const std::string lists =
    "./runcp \" 10 15 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90 95 100 105 110 120 150 200 "
    "1000\" \" 30 50 75 100 125 150 175 200 250 300 350 400 450 500 600 700 800\"";

TEST(RunCommand, Text) {
    char cmd[CMD_SIZE];
    run_context run = {};
    run.fuel_cpropep = 7;
    run.nitrous_cpropep = 4;
    ASSERT_EQ(runcp_command(&run, cmd, 5.0, "HTPB"), 0);
    EXPECT_EQ(std::string(cmd), lists + " 5.000000 'HTPB' 7 4");
    EXPECT_EQ(lists.size(), 161u);

    // Only the single quote needs escaping: it closes the string, adds \' and reopens it. The
    // shell takes the other characters literally inside single quotes.
    ASSERT_EQ(runcp_command(&run, cmd, 40.125, "it's \"$(x)\" `y`; z\\"), 0);
    EXPECT_EQ(std::string(cmd), lists + " 40.125000 'it'\\''s \"$(x)\" `y`; z\\' 7 4");

    run.fuel_cpropep = -12;
    run.nitrous_cpropep = 2147483647;
    // An empty name must still appear as '', or the two numbers after it would shift one argument
    // left.
    ASSERT_EQ(runcp_command(&run, cmd, 1.0, ""), 0);
    EXPECT_EQ(std::string(cmd), lists + " 1.000000 '' -12 2147483647");
}

TEST(RunCommand, KeptWithinTheBuffer) {
    char cmd[CMD_SIZE];
    run_context run = {};
    run.fuel_cpropep = 7;
    run.nitrous_cpropep = 4;
    // 161 + " 5.000000 '" + name + "' 7 4" = 177 + name: at most 1,023.
    std::string fits(846, 'x');
    ASSERT_EQ(runcp_command(&run, cmd, 5.0, fits.c_str()), 0);
    EXPECT_EQ(strlen(cmd), 1023u);
    EXPECT_EQ(runcp_command(&run, cmd, 5.0, (fits + "x").c_str()), 1);
    // Each quote takes four characters.
    std::string quotes(211, '\''), one_more(212, '\'');
    // 211 * 4 + 2 = 846, the longest name that fits; 212 quotes need 848.
    ASSERT_EQ(runcp_command(&run, cmd, 5.0, (quotes + "xx").c_str()), 0);
    EXPECT_EQ(strlen(cmd), 1023u);
    EXPECT_EQ(runcp_command(&run, cmd, 5.0, one_more.c_str()), 1);
    // A huge area ratio prints over 300 digits.
    EXPECT_EQ(runcp_command(&run, cmd, 1e300, std::string(600, 'x').c_str()), 1);
    // 1e300 prints as 308 characters, giving 478 in all with a one-letter name but 1077 with 600
    // letters.
    EXPECT_EQ(runcp_command(&run, cmd, 1e300, "x"), 0);
}

}  // namespace
