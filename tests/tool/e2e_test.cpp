// End-to-end tests: the built perf_table run in temporary folders, with tiny
// shell scripts standing in for the grid script "./runcp" and for the
// calculator "./cpropep/cpropep".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>

#include <algorithm>
#include <string>
#include <vector>

#include "perf_table/reader.h"
#include "table_notes.h"
#include "test_util.h"

namespace {

using pt_test::exists;
using pt_test::read_file;
using pt_test::run_options;
using pt_test::run_result;
using pt_test::temp_dir;
using pt_test::write_file;

// The build supplies the path. It has to be absolute, because the tests that fork change to the
// temporary folder before execl, where a relative path would no longer lead to the program.
const char* const tool = PERF_TABLE_EXE;
const std::string usage_line = "Usage: perf_table <output file> <NZR> <fuel>\n";
// The scripts print C* in metres per second and the table stores feet per second. The digits are
// given in full because tables are compared bit for bit.
const double ft_per_m = 3.2808398950131235;
const double ratios[25] = {1.0, 1.5, 2.0, 2.5, 3.0, 3.5,  4.0,  4.5,  5.0,  5.5,  6.0,  6.5,  7.0,
                           7.5, 8.0, 8.5, 9.0, 9.5, 10.0, 10.5, 11.0, 12.0, 15.0, 20.0, 100.0};
// The inner loop: one ratio takes 17 records of 56 bytes, so the next ratio starts 952 bytes
// further on.
const double pressures[17] = {30,  50,  75,  100, 125, 150, 175, 200, 250,
                              300, 350, 400, 450, 500, 600, 700, 800};

// The last column is the number handed to the calculator, 7 for the fuel and 4 for nitrous. The
// names differ in case from the "htpb" and "nitrous" that the tool looks up, so tests on this
// table also need a lookup that ignores case.
const char* const fuel_csv =
    "# test fuels\n"
    "fuel,N,A,K,Density,cpropep\n"
    "HTPB,0.5,0.25,2,900,7\n"
    "Nitrous,1,1,1,1,4\n";

// The grid script's command for NZR 5 and the fuel htpb.
const std::string lists =
    "./runcp \" 10 15 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90 95 100 105 110 120 150 200 "
    "1000\" \" 30 50 75 100 125 150 175 200 250 300 350 400 450 500 600 700 800\"";
// The area ratio is written with six decimals, the fuel as typed inside single quotes, then the
// two numbers from fuel.csv. Error messages repeat this command, so the text must match to the
// character.
const std::string htpb_cmd = lists + " 5.000000 'htpb' 7 4";
// Ends the messages when a calculator run fails. It is absent when the deck cannot be opened or
// written and when the pipe cannot be made.
const std::string closing =
    "\n\tcpropep input file is cpro.input\n\tcpropep directory is ./cpropep\n";

// A grid script whose numbers identify each point: for ratio r (o = 10 r)
// and pressure p it prints Isp o*1000+p+0.25, C* p*10000+o+0.5, Cf o+1 and
// Ep p+0.125. It records its arguments in runcp.args. LAYOUT picks the line
// layout of the output.
std::string ident_runcp(const char* layout) {
    // The arguments are recorded and the two lists saved in ofs and cps before "set --" replaces
    // the positional parameters. The fractions are glued on as text since shell arithmetic is in
    // whole numbers: o = 10 and p = 30 print 10030.25, 300010.5, 11 and 30.125. As p stays below
    // 1000, no two points share an Isp, so a misplaced record shows.
    return std::string("#!/bin/sh\n"
                       "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; }"
                       " > runcp.args\n"
                       "ofs=$1 cps=$2\n"
                       "for o in $ofs; do\n"
                       "  for p in $cps; do\n"
                       "    set -- $((o * 1000 + p)).25 $((p * 10000 + o)).5 $((o + 1)) $p.125\n")
           + layout
           + "  done\n"
             "done\n";
}
const char* const per_point = "    echo \"$1 $2 $3 $4\"\n";
// Puts all 1700 numbers on a single line that has no line end.
const char* const one_line = "    printf '%s %s %s %s ' \"$1\" \"$2\" \"$3\" \"$4\"\n";
// Spreads the four numbers over several lines, with an empty line and a tab between the first two.
const char* const per_number =
    "    printf '%s\\n\\n\\t%s\\n%s\\n%s\\n' \"$1\" \"$2\" \"$3\" \"$4\"\n";

// A calculator printing the same numbers as ident_runcp, read back from the
// deck; it checks its call and exits 5 on a wrong one.
const char* const ident_cpropep =
    "#!/bin/sh\n"
    "[ \"$#\" = 2 ] && [ \"$1\" = -f ] && [ \"$2\" = cpro.input ] && [ \"${PWD##*/}\" = cpropep ]"
    " || exit 5\n"
    "exec awk -F'\\t' '\n"
    "/#nitrous$/ { split($2, g, \" \"); o = g[1] }\n"
    "/^\\+chamber_pressure / { split($0, c, \" \"); p = c[2] }\n"
    "END {\n"
    "  print \"Propellant composition\"\n"
    "  print \"Code  Name                 mol     Mass (g)\"\n"
    "  print \"1032  NITROUS OXIDE        0.2272  10.0000\"\n"
    "  print \"7     HTPB (binder)        0.0013  10.0000\"\n"
    "  printf \"Isp/g (s)  1.0  %d.25\\n\", o * 1000 + p\n"
    "  printf \"C* (m/s)  %d.5\\n\", p * 10000 + o\n"
    "  printf \"Cf  %d\\n\", o + 1\n"
    "  printf \"Pressure (atm)  20.0  %d.125\\n\", p\n"
    "}' cpro.input\n";

const char* const full_report = "Isp/g 1\nC* 2\nCf 3\nPressure 4\n";
// The same as printf's format text.
const char* const full_report_escaped = "Isp/g 1\\nC* 2\\nCf 3\\nPressure 4\\n";

// Appends the 8 bytes of v, lowest byte first, whatever the byte order of the machine. For 1.0,
// whose bits are 3FF0000000000000 in hex, that is six zero bytes, then F0 and 3F. memcpy takes the
// bits without breaking the aliasing rules.
void put_le(std::string* out, double v) {
    uint64_t bits;
    memcpy(&bits, &v, 8);
    for (int k = 0; k < 8; k++)
        out->push_back((char)(bits >> (8 * k) & 0xff));
}

// The table file the identifying fixtures must give.
std::string ident_table(double nzr) {
    // Builds the records in the order ratio, pressure, area ratio, Isp, C*, Cf, Ep. The formulas
    // must stay in step with ident_runcp and ident_cpropep, since same_table allows no rounding
    // difference.
    std::string t;
    for (double r : ratios) {
        for (double p : pressures) {
            double o = (double)lround(r * 10);
            put_le(&t, r);
            put_le(&t, p);
            put_le(&t, nzr);
            put_le(&t, o * 1000 + p + 0.25);
            // The sum is exact in a double and the multiplication rounds once. The tool has to
            // convert in the same single step to reach the same bits.
            put_le(&t, (p * 10000 + o + 0.5) * ft_per_m);
            put_le(&t, o + 1);
            put_le(&t, p + 0.125);
        }
    }
    return t;
}

// A table whose every point got the same four numbers.
std::string flat_table(double nzr, double isp, double cs, double cf, double ep) {
    std::string t;
    for (double r : ratios) {
        for (double p : pressures) {
            put_le(&t, r);
            put_le(&t, p);
            put_le(&t, nzr);
            put_le(&t, isp);
            // cs is given in metres per second, as a script prints it, and is the one argument
            // converted; the others are stored as passed.
            put_le(&t, cs * ft_per_m);
            put_le(&t, cf);
            put_le(&t, ep);
        }
    }
    return t;
}

// Undoes put_le, from the highest byte down. offset counts bytes, not fields, and needs eight
// bytes after it. The unsigned char cast keeps a byte of 0x80 or more from spreading its sign over
// the bits gathered so far.
double field_at(const std::string& t, size_t offset) {
    uint64_t bits = 0;
    double v;
    for (int k = 7; k >= 0; k--)
        bits = bits << 8 | (unsigned char)t[offset + (size_t)k];
    memcpy(&v, &bits, 8);
    return v;
}

// A run folder: fuel.csv and, as asked, the grid script and the calculator.
struct folder {
    temp_dir dir;
    // With nullptr the folder has no fuel.csv at all, which differs from an empty one; tests use
    // it where the lookup must fail or must not be reached.
    explicit folder(const char* fuel = fuel_csv) {
        if (fuel != nullptr)
            write_file(dir / "fuel.csv", fuel);
    }
    void runcp(const std::string& script) { write_file(dir / "runcp", script, 0755); }
    // The subfolder has to exist before the program is written into it, and 0755 lets the tool
    // execute the script.
    void cpropep(const std::string& script) {
        mkdir((dir / "cpropep").c_str(), 0755);
        write_file(dir / "cpropep/cpropep", script, 0755);
    }
    // args leaves out the program name, which is put in front here as argv[0]. A folder may be run
    // several times, and files from earlier runs stay in it.
    run_result run(const std::vector<std::string>& args, const run_options& opt = {}) {
        std::vector<std::string> argv = {"perf_table"};
        argv.insert(argv.end(), args.begin(), args.end());
        return pt_test::run_in(dir.path, tool, argv, opt);
    }
    std::string file(const std::string& name) { return read_file(dir / name); }
    bool has(const std::string& name) { return exists(dir / name); }
};

// What ident_runcp records of its arguments.
std::string runcp_args(const std::string& nzr, const std::string& fuel) {
    // The first line is the argument count and each argument stands in brackets, so the blank at
    // the start of each list shows, and an argument split in two would change both the count and
    // the lines.
    return "6\n[ 10 15 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90 95 100 105 110 120 150 200 "
           "1000]\n[ 30 50 75 100 125 150 175 200 250 300 350 400 450 500 600 700 800]\n["
           + nzr + "]\n[" + fuel + "]\n[7]\n[4]\n";
}

// Compares two table files, naming the first record and field that differ.
::testing::AssertionResult same_table(const std::string& got, const std::string& want) {
    // Equal sizes come first, because the loop below reads eight bytes at the same place in both
    // strings.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "size " << got.size() << ", want " << want.size();
    // Bytes are compared, not doubles, so 0 and -0 count as different. A difference at k = 1000 is
    // reported as record 17 (17 * 56 = 952) and field 6 (the remaining 48 / 8), which is Ep.
    for (size_t k = 0; k < got.size(); k += 8) {
        if (got.compare(k, 8, want, k, 8) != 0)
            return ::testing::AssertionFailure()
                   << "record " << k / 56 << " field " << k % 56 / 8 << ": " << field_at(got, k)
                   << ", want " << field_at(want, k);
    }
    return ::testing::AssertionSuccess();
}

// The fuel stays at 10 g, so grams is ten times the mixture ratio: 1000 g stands for ratio 100.
// The numbers +4 and +7 are those of fuel_csv, so tables with other numbers need another
// expectation. nzr is text because the deck must repeat its six decimals exactly.
std::string deck(int grams, int psi, const char* fuel, const char* nzr) {
    return std::string("Propellant\n+4\t") + std::to_string(grams) + " g\t#nitrous\n+7\t10 g\t#"
           + fuel + "\n\nFR\n+chamber_pressure " + std::to_string(psi)
           + " psi\n+supersonic_area_ratio " + nzr + "\n\n";
}

// ---------------------------------------------------------------------------
// Command line and driver.

TEST(CommandLine, WrongArgumentCountsGiveTheUsageLine) {
    // The tool takes three arguments, or "-e" and three more. {"-e", "out", "5"} therefore fails
    // though it has three words, and "-E" is no option, which leaves its row with four ordinary
    // arguments.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-e"},
        {"out", "5"},
        {"out", "5", "htpb", "x"},
        {"-e", "out", "5"},
        {"-e", "out", "5", "htpb", "x"},
        {"-E", "out", "5", "htpb"},
    };
    for (const auto& args : cases) {
        folder f;
        run_result r = f.run(args);
        EXPECT_TRUE(r.exited(1)) << args.size();
        EXPECT_EQ(r.err, usage_line);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(f.has("out"));
    }
}

// "-e" is an option just in first place; here it is the fuel. The table has a row of that name
// with number 7, so the lookup succeeds and the grid script, not the calculator, does the work.
TEST(CommandLine, DashEElsewhereIsAnOrdinaryArgument) {
    folder f("fuel,N,A,K,Density,cpropep\n-e,1,1,1,1,7\nnitrous,1,1,1,1,4\n");
    f.runcp(ident_runcp(per_point));
    run_result r = f.run({"out", "5", "-e"});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(f.file("runcp.args"), runcp_args("5.000000", "-e"));
    EXPECT_TRUE(same_table(f.file("out"), ident_table(5)));
}

TEST(CommandLine, BadAreaRatioStopsBeforeTheLookup) {
    // No fuel.csv: the check comes before the lookup and before the file.
    const char* bad[] = {"abc", "",   " ",   "5 ",  "5x",    "0.999",
                         "0",   "-5", "inf", "nan", "1e999", "5,0"};
    for (const char* nzr : bad) {
        folder f(nullptr);
        run_result r = f.run({"out", nzr, "htpb"});
        EXPECT_TRUE(r.exited(1)) << nzr;
        // With the lookup first, the message would be that fuel.csv cannot be opened. The list
        // covers text that is no number, values below 1, infinity, NaN and overflow; "5 " is
        // refused although GoodAreaRatios accepts " 5".
        EXPECT_EQ(r.err,
                  std::string("perf_table: bad nozzle area ratio '") + nzr + "'\n" + usage_line);
        EXPECT_FALSE(f.has("out")) << nzr;
    }
    folder f(nullptr);
    run_result r = f.run({"-e", "out", "abc", "htpb"});
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err, "perf_table: bad nozzle area ratio 'abc'\n" + usage_line);
}

// The text is read as a number and written out again with six decimals, so "1e2" reaches the
// script as 100.000000. The value 1 is the lowest one accepted, as 0.999 is refused above.
TEST(CommandLine, GoodAreaRatios) {
    struct {
        const char* text;
        double value;
        const char* arg;
    } cases[] = {{" 5", 5, "5.000000"},
                 {"1", 1, "1.000000"},
                 {"1e2", 100, "100.000000"},
                 {"40.5", 40.5, "40.500000"}};
    for (const auto& c : cases) {
        folder f;
        f.runcp(ident_runcp(per_point));
        run_result r = f.run({"out", c.text, "htpb"});
        EXPECT_TRUE(r.exited(0)) << c.text;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(same_table(f.file("out"), ident_table(c.value))) << c.text;
        EXPECT_NE(f.file("runcp.args").find(std::string("[") + c.arg + "]"), std::string::npos);
    }
}

TEST(Driver, FuelNotInTheTable) {
    folder f;
    f.runcp(ident_runcp(per_point));
    run_result r = f.run({"out", "5", "kerosene"});
    EXPECT_TRUE(r.exited(1));
    // The lookup's message and the usage line, then the rows of the table
    // (no row is near enough to "kerosene" to be offered).
    EXPECT_EQ(r.err, "perf_table: fuel \"kerosene\" is not found in fuel.csv\n" + usage_line
                         + "\tthe rows of fuel.csv: HTPB, Nitrous\n");
    EXPECT_FALSE(f.has("out"));
    EXPECT_FALSE(f.has("runcp.args"));
}

TEST(Driver, MisspeltFuelGetsTheNearestName) {
    // A letter changed, one left out, two swapped: each one edit from a row.
    for (const char* name : {"htpc", "htp", "htbp", "HTBP"}) {
        folder f;
        f.runcp(ident_runcp(per_point));
        run_result r = f.run({"out", "5", name});
        EXPECT_TRUE(r.exited(1)) << name;
        EXPECT_EQ(r.err, std::string("perf_table: fuel \"") + name + "\" is not found in fuel.csv\n"
                             + usage_line
                             + "\tdid you mean \"HTPB\"?\n\tthe rows of fuel.csv: HTPB, Nitrous\n")
            << name;
    }
}

TEST(Driver, NoNitrousRow) {
    folder f("fuel,N,A,K,Density,cpropep\nHTPB,0.5,0.25,2,900,7\n");
    f.runcp(ident_runcp(per_point));
    run_result r = f.run({"out", "5", "htpb"});
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err,
              "perf_table: fuel \"nitrous\" is not found in fuel.csv\n"
              "perf_table: cannot get cpropep linkage for nitrous\n"
              "\tthe rows of fuel.csv: HTPB\n");
    EXPECT_FALSE(f.has("out"));
}

TEST(Driver, NoFuelTable) {
    folder f(nullptr);
    run_result r = f.run({"out", "5", "htpb"});
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err,
              "perf_table: cannot open data file fuel.csv for reading.\n"
              "open: No such file or directory\n"
                  + usage_line
                  + "\tperf_table runs in its run folder: the folder that holds fuel.csv, runcp "
                    "and cpropep/ (a build makes one in build/run; cd there, or into an installed "
                    "one)\n");
    EXPECT_FALSE(f.has("out"));
}

// Headings are compared with regard to case, unlike fuel names. The column in the message counts
// from 0: fuel is column 0, so Density is column 4.
TEST(Driver, BadHeadingThenUsage) {
    folder f("fuel,N,A,K,density,cpropep\nHTPB,0.5,0.25,2,900,7\n");
    run_result r = f.run({"out", "5", "htpb"});
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err,
              "perf_table: bad column heading in data file fuel.csv\n"
              "\tExpected 'Density' got 'density' in column 4\n"
                  + usage_line);
}

// The unfinished last line is the nitrous row, which the run cannot do without, so dropping it
// would end in the error of NoNitrousRow.
TEST(Driver, FuelTableWhoseLastLineHasNoLineEnd) {
    folder f("fuel,N,A,K,Density,cpropep\nHTPB,0.5,0.25,2,900,7\nnitrous,1,1,1,1,4");
    f.runcp(ident_runcp(per_point));
    run_result r = f.run({"out", "5", "htpb"});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_table(f.file("out"), ident_table(5)));
}

TEST(Driver, CannotOpenTheOutputFile) {
    folder f;
    f.runcp(ident_runcp(per_point));
    run_result r = f.run({"nodir/out", "5", "htpb"});
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err,
              "perf_table: cannot open nodir/out for writing\nopen: No such file or directory\n");
    EXPECT_FALSE(f.has("runcp.args"));
}

TEST(Driver, NewFileModeIsReadWriteLessTheUmask) {
    // The results are 0666, 0644, 0600 and 0400. With the last, not even the owner may write the
    // finished file, so the tool has to write through a descriptor it already holds, not by
    // opening the file again.
    const mode_t masks[] = {0, 022, 077, 0266};
    for (mode_t m : masks) {
        folder f;
        f.runcp(ident_runcp(per_point));
        run_options opt;
        opt.umask_bits = m;
        run_result r = f.run({"out", "5", "htpb"}, opt);
        EXPECT_TRUE(r.exited(0)) << m;
        struct stat st;
        ASSERT_EQ(stat((f.dir / "out").c_str(), &st), 0);
        // 07777 keeps the permission bits and drops the file type that st_mode also holds.
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~m) << m;
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
}

TEST(Driver, ExistingFileKeepsItsMode) {
    folder f;
    f.runcp(ident_runcp(per_point));
    write_file(f.dir / "out", "old", 0600);
    run_options opt;
    // With a umask of 0 a new file would get 0666, so 0600 can come just from the old file.
    opt.umask_bits = 0;
    run_result r = f.run({"out", "5", "htpb"}, opt);
    EXPECT_TRUE(r.exited(0));
    struct stat st;
    ASSERT_EQ(stat((f.dir / "out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The file is cut to the table after a successful write.
TEST(Driver, LongerExistingFileIsCutToTheTable) {
    // The old file is shorter than, as long as, and longer than the 23,800 bytes of a table; in
    // the last case 6,200 old bytes have to go.
    for (size_t old_size : {size_t(100), size_t(23800), size_t(30000)}) {
        folder f;
        f.runcp(ident_runcp(per_point));
        write_file(f.dir / "out", std::string(old_size, 'Z'));
        run_result r = f.run({"out", "5", "htpb"});
        EXPECT_TRUE(r.exited(0));
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(same_table(f.file("out"), ident_table(5))) << old_size;
    }
}

TEST(Driver, FailedSweepLeavesAnExistingFileAsItWas) {
    folder f;
    // Three numbers do not even complete the first point, so the sweep fails with the output
    // already checked but nothing to put in it.
    f.runcp("#!/bin/sh\necho 1 2 3\n");
    write_file(f.dir / "out", std::string(30000, 'Z'));
    run_result r = f.run({"out", "5", "htpb"});
    EXPECT_TRUE(r.exited(1));
    EXPECT_TRUE(f.file("out") == std::string(30000, 'Z'));
}

TEST(Driver, WriteFailure) {
    folder f;
    f.runcp(ident_runcp(per_point));
    // On Linux this device opens normally and refuses each write with "No space left on device",
    // so the failure comes after a complete sweep.
    run_result r = f.run({"/dev/full", "5", "htpb"});
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err,
              "perf_table: could not write data to /dev/full\n"
              "write: No space left on device\n");
}

TEST(Driver, DeviceOutputIsNotCut) {
    folder f;
    f.runcp(ident_runcp(per_point));
    // A device has no length to set, and trying would fail. Exit status 0 and no message show that
    // the step is left out for anything but a regular file.
    run_result r = f.run({"/dev/null", "5", "htpb"});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.err, "");
}

// Started with standard streams closed (as by "2>&-", or by a daemon): a
// file the run opens must never stand in for standard error, or the fuel
// announcement would land in the table (or the deck).
TEST(Driver, ClosedStandardStreamsNeverReachTheTable) {
    // open returns the lowest free number. With 2 closed, the next file opened could become
    // descriptor 2 and receive whatever is written to standard error.
    const std::vector<int> closed_sets[] = {{2}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closed_sets) {
        const std::string what = "closed: " + std::to_string(closed.size()) + " streams";
        folder f;
        f.cpropep(ident_cpropep);
        // Forked by hand because the closing has to happen in the child between fork and exec. The
        // child leaves through _exit so that it runs none of the test program's exit handlers, and
        // 126 and 127 tell a failed set-up from the tool's own status 1.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(f.dir.path.c_str()) != 0)
                _exit(126);
            for (int fd : closed)
                close(fd);
            // The list of a variadic call needs a null pointer of pointer type at its end, hence
            // the cast.
            execl(tool, "perf_table", "-e", "out", "5", "htpb", (char*)nullptr);
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << ": " << status;
        EXPECT_TRUE(same_table(f.file("out"), ident_table(5))) << what;
        // The deck is checked as well as the table, since either could have been given descriptor
        // 2. The point is the last one: ratio 100 gives 1000 g, at 800 psi.
        EXPECT_EQ(f.file("cpropep/cpro.input"), deck(1000, 800, "htpb", "5.000000")) << what;
    }
}

// ---------------------------------------------------------------------------
// Default mode: the grid script.

TEST(GridScript, TableIdentifiesEachPoint) {
    folder f;
    f.runcp(ident_runcp(per_point));
    run_result r = f.run({"out", "5", "htpb"});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    // Six arguments: the two lists, the area ratio, the fuel as typed, the
    // two calculator numbers.
    EXPECT_EQ(f.file("runcp.args"), runcp_args("5.000000", "htpb"));
    std::string t = f.file("out");
    // 25 ratios * 17 pressures * 7 numbers * 8 bytes.
    ASSERT_EQ(t.size(), 23800u);
    EXPECT_TRUE(same_table(t, ident_table(5)));
    // Spot checks of the layout.
    EXPECT_EQ(field_at(t, 0), 1.0);
    EXPECT_EQ(field_at(t, 8), 30.0);
    // The second record starts at byte 56 and its pressure is the second number: pressure changes
    // fastest.
    EXPECT_EQ(field_at(t, 56 + 8), 50.0);
    // 952 = 17 * 56, the first record of the second ratio.
    EXPECT_EQ(field_at(t, 952), 1.5);
    EXPECT_EQ(field_at(t, 952 + 8), 30.0);
    EXPECT_EQ(field_at(t, 23800 - 56), 100.0);
    // The last record starts 56 bytes before the end, its pressure 8 bytes later.
    EXPECT_EQ(field_at(t, 23800 - 48), 800.0);
    // Isp is the fourth number, 24 bytes into the record: 15 * 1000 + 30 + 0.25 for ratio 1.5 at
    // 30.
    EXPECT_EQ(field_at(t, 952 + 24), 15030.25);
}

// Ties the tool's output to the library that reads it, so a change of layout in one of them alone
// fails here. 40.5 is exact both in binary and in six decimals, so no rounding enters.
TEST(GridScript, TheReaderTakesTheTable) {
    folder f;
    f.runcp(ident_runcp(per_point));
    ASSERT_TRUE(f.run({"out", "40.5", "htpb"}).exited(0));
    pt_table t;
    char error[256];
    ASSERT_EQ(pt_table_read((f.dir / "out").c_str(), &t, error, sizeof error), 0) << error;
    const std::string want = ident_table(40.5);
    for (int k = 0; k < PT_RECORD_COUNT; k++) {
        const pt_point& p = t.records[k];
        // This order is that of the file; the comparison maps field n to byte n * 8 of the record.
        const double fields[7] = {p.of, p.cp, p.nzr, p.isp, p.cs, p.cf, p.ep};
        for (int n = 0; n < 7; n++)
            EXPECT_EQ(fields[n], field_at(want, (size_t)k * 56 + (size_t)n * 8)) << k << " " << n;
    }
    pt_point p;
    // Looks a point up by its values instead of its position. Ratio 100 gives o = 1000, hence the
    // expected Isp of 1000800.25.
    ASSERT_EQ(pt_table_at(&t, 100, 800, &p), 0);
    EXPECT_EQ(p.isp, 1000 * 1000 + 800 + 0.25);
}

TEST(GridScript, LineLayoutDoesNotMatter) {
    // The numbers count just by their order: any run of blanks, tabs and line ends separates two
    // of them.
    for (const char* layout : {one_line, per_number}) {
        folder f;
        f.runcp(ident_runcp(layout));
        run_result r = f.run({"out", "5", "htpb"});
        EXPECT_TRUE(r.exited(0));
        EXPECT_TRUE(same_table(f.file("out"), ident_table(5)));
    }
}

TEST(GridScript, CstarOfOneIsStoredInFeet) {
    folder f;
    // 425 lines of four numbers are the 1700 needed. The words after them are no numbers and would
    // fail the run if reading went on.
    f.runcp(
        "#!/bin/sh\ni=0\nwhile [ $i -lt 425 ]; do echo 2 1 0 0; i=$((i + 1)); done\n"
        "echo not read\n");
    run_result r = f.run({"out", "5", "htpb"});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.err, "");
    std::string t = f.file("out");
    EXPECT_TRUE(same_table(t, flat_table(5, 2, 1, 0, 0)));  // zeros are stored, not missing
    // C* is the fifth number of a record, at byte 4 * 8 = 32; 1 m/s becomes the conversion factor
    // itself.
    EXPECT_EQ(field_at(t, 32), 3.2808398950131235);
}

TEST(GridScript, OutputEndingAfter1699Numbers) {
    folder f;
    // The loop counts from 1 and stops before 1700, one number short of 425 * 4, so just the Ep of
    // the last point is lacking.
    f.runcp("#!/bin/sh\ni=1\nwhile [ $i -lt 1700 ]; do echo $i; i=$((i + 1)); done\n");
    run_result r = f.run({"out", "5", "htpb"});
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err, "perf_table: cannot parse return from: " + htpb_cmd + "\n");
    // A failed run leaves the folder as it found it: no new empty table.
    EXPECT_FALSE(f.has("out"));
    EXPECT_EQ(pt_test::folder_names(f.dir.path), (std::vector<std::string>{"fuel.csv", "runcp"}));
}

TEST(GridScript, TokenThatIsNoNumber) {
    folder f;
    // The "x" stands where the third number of the third point belongs. It ends the reading: it is
    // neither skipped nor replaced by the 12 that follows.
    f.runcp("#!/bin/sh\necho 1 2 3 4 5 6 7 8\necho 9 10 x 12\necho 13 14 15 16\n");
    run_result r = f.run({"out", "5", "htpb"});
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err, "perf_table: cannot parse return from: " + htpb_cmd + "\n");
}

// A grid script that fails (an exit status other than 0, an end by a
// signal) or prints a number that is not finite gives no table, whatever
// else it printed; numbers beyond the 1,700th stay unread, even when the
// script is still writing them as the tool stops reading (SIGPIPE).
TEST(GridScript, FailedScriptOrNumbersThatAreNotFinite) {
    const std::string grid = "i=0\nwhile [ $i -lt 425 ]; do echo 1 2 3 4; i=$((i + 1)); done\n";
    const std::string after_one = "echo 1 2 3 4\n";
    const std::string rest = "i=0\nwhile [ $i -lt 423 ]; do echo 1 2 3 4; i=$((i + 1)); done\n";
    const struct {
        const char* what;
        std::string body;
        std::string err_end;  // "" for a run that succeeds
    } cases[] = {
        {"exit 3 after the grid", grid + "exit 3\n",
         "perf_table: the grid script ./runcp exited with status 3\n"},
        {"SIGSEGV after the grid", grid + "kill -SEGV $$\n",
         "perf_table: the grid script ./runcp exited with status 139\n"},
        {"nan", after_one + "echo 1 nan 3 4\n" + rest,
         "perf_table: the grid script ./runcp gave Cs nan at O/F 1 and 50 psi: not a finite "
         "number\n"},
        {"-inf", after_one + "echo 1 2 3 -inf\n" + rest,
         "perf_table: the grid script ./runcp gave Ep -inf at O/F 1 and 50 psi: not a finite "
         "number\n"},
        {"inf", "echo INF 2 3 4\n" + rest + after_one,
         "perf_table: the grid script ./runcp gave Isp inf at O/F 1 and 30 psi: not a finite "
         "number\n"},
        {"C* too large for feet", after_one + "echo 1 1e308 3 4\n" + rest,
         "perf_table: the grid script ./runcp gave Cs 1e+308 at O/F 1 and 50 psi: too large for "
         "the table\n"},
        {"more numbers than the pipe holds",
         grid + "i=0\nwhile [ $i -lt 20000 ]; do echo 9 9 9 9; i=$((i + 1)); done\n", ""},
    };
    for (const auto& c : cases) {
        folder f;
        f.runcp("#!/bin/sh\n" + c.body);
        write_file(f.dir / "out", "old table");
        run_result r = f.run({"out", "5", "htpb"});
        if (c.err_end.empty()) {
            EXPECT_TRUE(r.exited(0)) << c.what << ": " << r.how();
            EXPECT_EQ(r.err, "") << c.what;
            EXPECT_TRUE(same_table(f.file("out"), flat_table(5, 1, 2, 3, 4))) << c.what;
            continue;
        }
        EXPECT_TRUE(r.exited(1)) << c.what << ": " << r.how();
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.err_end.size())), c.err_end)
            << c.what;
        if (strcmp(c.what, "SIGSEGV after the grid") != 0) {
            EXPECT_EQ(r.err, c.err_end) << c.what;  // the shell reports the signal itself
        }
        EXPECT_EQ(f.file("out"), "old table") << c.what;
        EXPECT_EQ(pt_test::folder_names(f.dir.path),
                  (std::vector<std::string>{"fuel.csv", "out", "runcp"}))
            << c.what;
    }
}

TEST(GridScript, MissingScript) {
    folder f;
    run_result r = f.run({"out", "5", "htpb"});
    EXPECT_TRUE(r.exited(1));
    const std::string tail = "perf_table: cannot parse return from: " + htpb_cmd + "\n";
    // Guards the subtraction below, which would wrap round to a huge position if the message were
    // shorter than tail.
    ASSERT_GE(r.err.size(), tail.size());
    // Only the end is compared, because the wording of the shell's own message differs between
    // shells.
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_GT(r.err.size(), tail.size());  // the command processor's own complaint
}

TEST(GridScript, HostileFuelNameArrivesUnchanged) {
    const std::string name =
        " it's \"q\" $(touch inj1) `touch inj2`; touch inj3 | touch inj4 "
        "& \\ $HOME * '' ' ";
    // The name can be a field of fuel.csv because it has no comma and no "#", which would split it
    // or start a comment. Its blanks at both ends belong to the field and must match the argument.
    folder f(("fuel,N,A,K,Density,cpropep\n" + name + ",1,1,1,1,7\nnitrous,1,1,1,1,4\n").c_str());
    f.runcp(ident_runcp(per_point));
    run_result r = f.run({"out", "5", name});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.err, "");
    std::string args = f.file("runcp.args");
    EXPECT_EQ(args.substr(0, 2), "6\n");
    // The brackets show that the name came through as one argument, blanks and quotes included.
    EXPECT_NE(args.find("\n[5.000000]\n[" + name + "]\n[7]\n[4]\n"), std::string::npos) << args;
    // Each marker belongs to one way a shell could run part of the name: two command
    // substitutions, a semicolon and a pipe.
    for (const char* marker : {"inj1", "inj2", "inj3", "inj4"})
        EXPECT_FALSE(f.has(marker)) << marker;
    EXPECT_TRUE(same_table(f.file("out"), ident_table(5)));
}

TEST(GridScript, CommandTooLong) {
    // A single quote cannot stand as it is inside single quotes and takes several characters to
    // write, so this name grows well beyond 230 in the command. The run must refuse such a
    // command, not shorten it.
    const std::string name(230, '\'');
    folder f(("fuel,N,A,K,Density,cpropep\n" + name + ",1,1,1,1,7\nnitrous,1,1,1,1,4\n").c_str());
    f.runcp("#!/bin/sh\ntouch ran\n");
    run_result r = f.run({"out", "5", name});
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err, "perf_table: cmd line too long\n");
    EXPECT_FALSE(f.has("ran"));
    EXPECT_EQ(f.file("out"), "");
}

TEST(GridScript, CannotStartTheCommand) {
    // Descriptors 0 to 2 and the table file fill the limit of 4: no pipe.
    folder f;
    f.runcp("#!/bin/sh\ntouch ran\n");
    run_options opt;
    // Descriptors 0 to 3 are allowed, so the table's file can still be opened and the next request
    // fails.
    opt.nofile = 4;
    run_result r = f.run({"out", "5", "htpb"}, opt);
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err, "perf_table: cannot run: " + htpb_cmd + "\n");
    EXPECT_FALSE(f.has("ran"));
}

// ---------------------------------------------------------------------------
// Per-point mode: the calculator.

TEST(PerPoint, TableIdentifiesEachPointAndMatchesTheGridScript) {
    folder e;
    e.cpropep(ident_cpropep);
    run_result r = e.run({"-e", "out", "5", "htpb"});
    EXPECT_TRUE(r.exited(0));
    // The announcement comes once though 425 reports carry the same composition lines. Fixtures
    // whose reports lack those lines, such as ReportLargerThanThePipe, expect no announcement.
    EXPECT_EQ(r.err, "perf_table: Using HTPB (binder) as the fuel\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(same_table(e.file("out"), ident_table(5)));
    // The deck stays in place: the last point's.
    EXPECT_EQ(e.file("cpropep/cpro.input"), deck(1000, 800, "htpb", "5.000000"));

    folder s;
    s.runcp(ident_runcp(one_line));
    r = s.run({"out", "5", "htpb"});
    EXPECT_TRUE(r.exited(0));
    // Both fixtures print the same numbers, so the two modes must agree to the last byte.
    EXPECT_TRUE(same_table(s.file("out"), e.file("out")));
}

TEST(PerPoint, DeckOfTheFailingPoint) {
    folder f;
    // Points before this one succeed with a fixed report. At 25 g (ratio 2.5) and 300 psi the
    // script prints the deck in place of a report and exits 3, so the run has to stop in the
    // middle of the sweep with that deck on disk.
    f.cpropep(
        "#!/bin/sh\n"
        "if grep -q '^+chamber_pressure 300 psi$' cpro.input &&"
        " grep -q '\t25 g\t#nitrous$' cpro.input; then printf '%s' \"$(cat cpro.input)\"; exit 3; "
        "fi\n"
        "printf 'Isp/g 1\\nC* 2\\nCf 3\\nPressure 4\\n'\n");
    // An older, longer deck leaves nothing behind.
    write_file(f.dir / "cpropep/cpro.input", std::string(1000, 'J'));
    // The old deck has 1000 bytes, far more than a new one, so writing without cutting the file
    // first would leave a tail of J.
    run_result r = f.run({"-e", "out", "5", "htpb"});
    EXPECT_TRUE(r.exited(1));
    // The deck as written, with its comment naming the fuel as typed; it
    // also reaches the parser, which finds nothing in it.
    EXPECT_EQ(f.file("cpropep/cpro.input"), deck(25, 300, "htpb", "5.000000"));
    // The order is part of the check: the values missing from the report come first, then how the
    // calculator ended, then the two closing lines.
    EXPECT_EQ(r.err,
              "perf_table: missing Isp from cpropep return data\n"
              "perf_table: missing Cs from cpropep return data\n"
              "perf_table: missing Cf from cpropep return data\n"
              "perf_table: missing Ep from cpropep return data\n"
              "perf_table: cpropep returned abnormal status 3\n"
                  + closing);
    EXPECT_EQ(f.file("out"), "");
}

TEST(PerPoint, Failures) {
    struct {
        const char* what;
        const char* script;  // nullptr: folder without the program
        std::string err;
    } cases[] = {
        {"report without Cf", "#!/bin/sh\nprintf 'Isp/g 1\\nC* 2\\nPressure 4\\n'\n",
         "perf_table: missing Cf from cpropep return data\n" + closing},
        {"exit 3 after a full report",
         "#!/bin/sh\nprintf 'Isp/g 1\\nC* 2\\nCf 3\\nPressure 4\\n'\nexit 3\n",
         "perf_table: cpropep returned abnormal status 3\n" + closing},
        {"killed after a full report",
         "#!/bin/sh\nprintf 'Isp/g 1\\nC* 2\\nCf 3\\nPressure 4\\n'\nkill -KILL $$\n",
         "perf_table: cpropep terminated abnormally\n" + closing},
        {"killed before any report", "#!/bin/sh\nkill -TERM $$\n",
         "perf_table: missing Isp from cpropep return data\n"
         "perf_table: missing Cs from cpropep return data\n"
         "perf_table: missing Cf from cpropep return data\n"
         "perf_table: missing Ep from cpropep return data\n"
         "perf_table: cpropep terminated abnormally\n"
             + closing},
        {"exit status 10 of the program itself",
         "#!/bin/sh\nprintf 'Isp/g 1\\nC* 2\\nCf 3\\nPressure 4\\n'\nexit 10\n",
         "perf_table: couldn't chdir to ./cpropep for cpropep\n" + closing},
        {"folder without the program", nullptr,
         "perf_table: missing Isp from cpropep return data\n"
         "perf_table: missing Cs from cpropep return data\n"
         "perf_table: missing Cf from cpropep return data\n"
         "perf_table: missing Ep from cpropep return data\n"
         "perf_table: could not exec cpropep in ./cpropep\n"
             + closing},
        {"Isp that is not a number",
         "#!/bin/sh\nprintf 'Isp/g nan\\nC* 2\\nCf 3\\nPressure 4\\n'\n",
         "perf_table: cpropep gave Isp nan at O/F 1 and 30 psi: not a finite number\n" + closing},
        {"infinite exit pressure",
         "#!/bin/sh\nprintf 'Isp/g 1\\nC* 2\\nCf 3\\nPressure 1 inf\\n'\n",
         "perf_table: cpropep gave Ep inf at O/F 1 and 30 psi: not a finite number\n" + closing},
        {"C* too large for feet", "#!/bin/sh\nprintf 'Isp/g 1\\nC* 1e308\\nCf 3\\nPressure 4\\n'\n",
         "perf_table: cpropep gave Cs 1e+308 at O/F 1 and 30 psi: too large for the table\n"
             + closing},
        {"program not executable", "", std::string()},
    };
    for (auto& c : cases) {
        folder f;
        if (c.script == nullptr) {
            mkdir((f.dir / "cpropep").c_str(), 0755);
        } else if (*c.script == '\0') {
            f.cpropep(full_report);
            chmod((f.dir / "cpropep/cpropep").c_str(), 0644);
            c.err =
                "perf_table: missing Isp from cpropep return data\n"
                "perf_table: missing Cs from cpropep return data\n"
                "perf_table: missing Cf from cpropep return data\n"
                "perf_table: missing Ep from cpropep return data\n"
                "perf_table: could not exec cpropep in ./cpropep\n"
                + closing;
        } else {
            f.cpropep(c.script);
        }
        run_result r = f.run({"-e", "out", "5", "htpb"});
        EXPECT_TRUE(r.exited(1)) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(f.file("out"), "") << c.what;
        // The first point's deck stays in place.
        EXPECT_EQ(f.file("cpropep/cpro.input"), deck(10, 30, "htpb", "5.000000")) << c.what;
    }
}

// The calculator opens the deck by its name: a deck put in its place or
// written over by another program while the calculator runs (here by the
// stand-in calculator itself) fails the run, however alike its contents.
TEST(PerPoint, DeckReplacedOrWrittenOverWhileTheCalculatorRuns) {
    const struct {
        const char* what;
        const char* change;
    } cases[] = {
        {"replaced by a copy of itself", "cp cpro.input x && mv x cpro.input\n"},
        {"replaced by another deck", "printf 'Propellant\\n' > x && mv x cpro.input\n"},
        {"written over", "printf 'Propellant\\n' > cpro.input\n"},
        {"removed", "rm cpro.input\n"},
    };
    for (const auto& c : cases) {
        folder f;
        // The change at the third point only.
        f.cpropep(std::string("#!/bin/sh\nn=$(cat count 2>/dev/null || echo 0)\n"
                              "echo $((n + 1)) > count\n"
                              "if [ \"$n\" = 2 ]; then\n")
                  + c.change + "fi\nprintf '" + "Isp/g 1\\nC* 2\\nCf 3\\nPressure 4\\n'\n");
        write_file(f.dir / "out", "old table");
        run_result r = f.run({"-e", "out", "5", "htpb"});
        EXPECT_TRUE(r.exited(1)) << c.what << ": " << r.how();
        EXPECT_EQ(r.err,
                  "perf_table: the deck ./cpropep/cpro.input was replaced or written over while "
                  "cpropep ran: its results may be another deck's\n"
                      + closing)
            << c.what;
        EXPECT_TRUE(f.file("out") == "old table") << c.what;
        EXPECT_EQ(f.file("cpropep/count"), "3\n") << c.what;  // no run after it
    }
}

TEST(PerPoint, NoCalculatorFolder) {
    folder f;
    run_result r = f.run({"-e", "out", "5", "htpb"});
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err,
              "perf_table: cannot open ./cpropep/cpro.input for writing\n"
              "open: No such file or directory\n");
    EXPECT_EQ(pt_test::folder_names(f.dir.path), std::vector<std::string>{"fuel.csv"});
}

TEST(PerPoint, DeckWriteFailure) {
    folder f;
    f.cpropep("#!/bin/sh\ntouch ran\n");
    // Opening the deck follows the link, so the open succeeds and the write fails as on a full
    // disk.
    ASSERT_EQ(symlink("/dev/full", (f.dir / "cpropep/cpro.input").c_str()), 0);
    run_result r = f.run({"-e", "out", "5", "htpb"});
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err,
              "perf_table: could not write ./cpropep/cpro.input\n"
              "write: No space left on device\n");
    // The calculator runs inside cpropep, so its marker would appear there. It must not start on a
    // deck that was not written whole.
    EXPECT_FALSE(f.has("cpropep/ran"));
}

TEST(PerPoint, ReportLargerThanThePipe) {
    // 256 KiB of chatter before the results: read to the end before the wait.
    folder f;
    // A pipe holds 64 KiB by default on Linux. Were the tool to wait for the exit first, the
    // script would block on the full pipe and neither would go on. fold leaves a last piece of 44
    // characters without a line end, so the printf starts with one to put "Isp/g" at the start of
    // a line.
    f.cpropep(
        "#!/bin/sh\nhead -c 262144 /dev/zero | tr '\\0' 'x' | fold -w 100\n"
        "printf '\\nIsp/g 1\\nC* 2\\nCf 3\\nPressure 4\\n'\n");
    run_result r = f.run({"-e", "out", "5", "htpb"});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_table(f.file("out"), flat_table(5, 1, 2, 3, 4)));
}

TEST(PerPoint, HostileFuelNameReachesTheDeckUnchanged) {
    const std::string name = "it's $(touch inj1) `touch inj2`; touch inj3";
    folder f(("fuel,N,A,K,Density,cpropep\n" + name + ",1,1,1,1,7\nnitrous,1,1,1,1,4\n").c_str());
    // Exit 3 ends the sweep at its first point, so the deck to compare is that of 10 g and 30 psi.
    f.cpropep("#!/bin/sh\nexit 3\n");
    run_result r = f.run({"-e", "out", "5", name});
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(f.file("cpropep/cpro.input"), deck(10, 30, name.c_str(), "5.000000"));
    // Both folders are searched, because a command run from the name could have started in the run
    // folder or in the calculator's.
    for (const char* marker :
         {"inj1", "inj2", "inj3", "cpropep/inj1", "cpropep/inj2", "cpropep/inj3"})
        EXPECT_FALSE(f.has(marker)) << marker;
}

TEST(PerPoint, CalculatorRunsWithNoSignalBlocked) {
    // The tool blocks every signal while it starts each calculator run; the
    // calculator itself must get the tool's own mask, with none blocked.
    // (The stand-in is an awk program: the shell clears its mask at start.)
    folder f;
    f.cpropep(
        "#!/usr/bin/awk -f\n"
        "BEGIN {\n"
        "  while ((getline l < \"/proc/self/status\") > 0) if (l ~ /^SigBlk:/) print l >> "
        "\"blocked\"\n"
        "  print \"Isp/g 1\"; print \"C* 2\"; print \"Cf 3\"; print \"Pressure 4\"\n"
        "}\n");
    run_result r = f.run({"-e", "out", "5", "htpb"});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.err, "");
    // One line per run, each the same.
    const std::string blocked = f.file("cpropep/blocked");
    const std::string none = "SigBlk:\t0000000000000000\n";
    EXPECT_EQ(blocked.size(), 425 * none.size());
    EXPECT_EQ(blocked.substr(0, none.size()), none);
    std::string want;
    for (int k = 0; k < 425; k++)
        want += none;
    EXPECT_TRUE(blocked == want);
}

TEST(PerPoint, CalculatorRunsOnTheToolsProcessors) {
    // The tool keeps itself on one processor during a sweep; the calculator
    // must still get every processor the tool was allowed.
    folder f;
    f.cpropep(
        "#!/usr/bin/awk -f\n"
        "BEGIN {\n"
        "  while ((getline l < \"/proc/self/status\") > 0)\n"
        "    if (l ~ /^Cpus_allowed_list:/) print l >> \"cpus\"\n"
        "  print \"Isp/g 1\"; print \"C* 2\"; print \"Cf 3\"; print \"Pressure 4\"\n"
        "}\n");
    std::string own;
    {
        std::ifstream status("/proc/self/status");
        std::string l;
        while (std::getline(status, l))
            if (l.rfind("Cpus_allowed_list:", 0) == 0)
                own = l + "\n";
    }
    ASSERT_NE(own, "");
    run_result r = f.run({"-e", "out", "5", "htpb"});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.err, "");
    std::string want;
    for (int k = 0; k < 425; k++)
        want += own;
    EXPECT_TRUE(f.file("cpropep/cpus") == want) << own << f.file("cpropep/cpus").substr(0, 80);
}

TEST(PerPoint, OnlyTheCalculatorsOutputHoldsTheReportPipe) {
    // Another descriptor of the pipe left open in the calculator (either
    // end) would keep the report from ending when the calculator ends.
    folder f;
    // Both ends of a pipe show the same name in /proc, so comparing the names with that of
    // descriptor 1 finds a stray read end as well as a stray write end. Numbers that match are
    // gathered after a blank, which gives " 1" when standard output is the only one.
    f.cpropep(
        "#!/bin/sh\nout=$(readlink /proc/$$/fd/1) same=\n"
        "for d in /proc/$$/fd/*; do\n"
        "  [ \"$(readlink \"$d\")\" = \"$out\" ] && same=\"$same ${d##*/}\"\n"
        "done\n"
        "echo \"$same\" >> pipe_fds\n"
        "printf 'Isp/g 1\\nC* 2\\nCf 3\\nPressure 4\\n'\n");
    run_result r = f.run({"-e", "out", "5", "htpb"});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.err, "");
    std::string want;
    for (int k = 0; k < 425; k++)
        want += " 1\n";
    // The message shows the first 40 characters, enough for several runs.
    EXPECT_TRUE(f.file("cpropep/pipe_fds") == want) << f.file("cpropep/pipe_fds").substr(0, 40);
}

TEST(PerPoint, LongestDeckIsWrittenWhole) {
    // The longest fuel name a fuel table holds and an area ratio of 301
    // digits make a deck of 640 bytes.
    const std::string name(240, 'q');
    folder f(("fuel,N,A,K,Density,cpropep\n" + name + ",1,1,1,1,7\nnitrous,1,1,1,1,4\n").c_str());
    f.cpropep("#!/bin/sh\nexit 3\n");
    // As a fixed-point number 1e300 has 301 digits, a point and six decimals, 308 characters in
    // all.
    run_result r = f.run({"-e", "out", "1e300", name});
    EXPECT_TRUE(r.exited(1));
    // 400 bytes hold those 308 characters and the NUL.
    char nzr[400];
    snprintf(nzr, sizeof nzr, "%f", 1e300);
    const std::string want = deck(10, 30, name.c_str(), nzr);
    // Checks the test's own sum: 240 for the name, 308 for the area ratio and 92 for the fixed
    // text, which includes the 10 g and the 30 psi.
    EXPECT_EQ(want.size(), 640u);
    EXPECT_EQ(f.file("cpropep/cpro.input"), want);
}

TEST(PerPoint, CannotCreateThePipe) {
    // Descriptors 0 to 2 and the table file leave one under the limit of 5:
    // the deck opens, the pipe does not.
    folder f;
    f.cpropep(std::string("#!/bin/sh\ntouch ran\n"));
    run_options opt;
    // Numbers 0 to 4 are allowed: three standard streams, the table's file and the deck. A pipe
    // needs two more.
    opt.nofile = 5;
    run_result r = f.run({"-e", "out", "5", "htpb"}, opt);
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err,
              "perf_table: cannot create pipe to talk to cpropep\n"
              "pipe: Too many open files\n");
    EXPECT_FALSE(f.has("cpropep/ran"));
}

// ---------------------------------------------------------------------------
// The table replaced whole or not at all.

// The names a run may leave in a folder besides the ones it was given: none
// of them a temporary file.
::testing::AssertionResult no_temporary_file(const std::string& dir) {
    for (const std::string& n : pt_test::folder_names(dir)) {
        // Searching backwards from position 0 can match just at the start, so this asks whether
        // the name begins with the prefix.
        if (n.rfind(".perf_table.", 0) == 0)
            return ::testing::AssertionFailure() << "left behind: " << n;
    }
    return ::testing::AssertionSuccess();
}

TEST(Replace, FullDiskLeavesTheOldTableAndSaysWhy) {
    // The file-size limit stands in for a full disk: the table's write stops
    // at 20,480 bytes, the next one fails with the reason.
    for (bool exec : {false, true}) {
        folder f;
        f.runcp(ident_runcp(per_point));
        f.cpropep(ident_cpropep);
        // The old content is neither empty nor as long as a table, so a partly written, emptied or
        // replaced file cannot be mistaken for it.
        const std::string old(3092, 'O');
        write_file(f.dir / "old.tab", old);
        run_options opt;
        // Below the table's 23,800 bytes, so the first write is cut short and the rest cannot
        // follow. The error "File too large" is returned just where SIGXFSZ is ignored;
        // FileSizeLimitLeavesNoTemporaryFile covers the default action.
        opt.fsize = 20480;
        std::vector<std::string> args = {"old.tab", "5", "htpb"};
        if (exec)
            args.insert(args.begin(), "-e");
        run_result r = f.run(args, opt);
        EXPECT_TRUE(r.exited(1)) << exec << ": " << r.how();
        // In per-point mode the fuel is announced during the sweep, ahead of the write error.
        EXPECT_EQ(r.err, std::string(exec ? "perf_table: Using HTPB (binder) as the fuel\n" : "")
                             + "perf_table: could not write data to old.tab\n"
                               "write: File too large\n");
        EXPECT_TRUE(f.file("old.tab") == old) << exec;
        EXPECT_TRUE(no_temporary_file(f.dir.path)) << exec;
    }
}

TEST(Replace, FailedRunsLeaveTheFolderAsTheyFoundIt) {
    // A nullptr leaves that program out. Between them the rows make each mode fail once through a
    // program that misbehaves and once through one that is not there.
    struct {
        const char* what;
        const char* runcp;
        const char* cpropep;
        bool exec;
    } cases[] = {
        {"grid script stops short", "#!/bin/sh\necho 1 2 3\n", nullptr, false},
        {"grid script missing", nullptr, nullptr, false},
        {"calculator fails", nullptr, "#!/bin/sh\nexit 3\n", true},
        {"calculator missing", nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        // Each failure is tried without and with an old table, since the run must neither leave a
        // new file nor touch an old one.
        for (bool existing : {false, true}) {
            folder f;
            if (c.runcp != nullptr)
                f.runcp(c.runcp);
            if (c.cpropep != nullptr)
                f.cpropep(c.cpropep);
            else if (c.exec)
                mkdir((f.dir / "cpropep").c_str(), 0755);
            if (existing)
                write_file(f.dir / "nf.tab", std::string(30000, 'Z'), 0640);
            // Listed after the fixtures are in place and before the run. The deck that a failed
            // per-point run leaves lies one level down, in cpropep, and does not count here.
            std::vector<std::string> before = pt_test::folder_names(f.dir.path);
            std::vector<std::string> args = {"nf.tab", "5", "htpb"};
            if (c.exec)
                args.insert(args.begin(), "-e");
            run_result r = f.run(args);
            EXPECT_TRUE(r.exited(1)) << c.what;
            EXPECT_EQ(pt_test::folder_names(f.dir.path), before) << c.what << " " << existing;
            if (existing) {
                EXPECT_TRUE(f.file("nf.tab") == std::string(30000, 'Z')) << c.what;
            }
        }
    }
}

TEST(Replace, SymbolicLinkStaysAndItsTargetIsReplaced) {
    // The link's text is kept for comparison after the run. A relative link is resolved from the
    // folder it lies in, so link and target agree except in the row that goes through "hop".
    struct {
        const char* link;    // what the link out.tab holds
        const char* target;  // the file it reaches, from the folder
        bool target_exists;
    } cases[] = {
        {"tables/real.tab", "tables/real.tab", true},
        {"tables/real.tab", "tables/real.tab", false},  // dangling: the target is made
        {"hop", "tables/real.tab", true},               // a link to a link
    };
    for (const auto& c : cases) {
        folder f;
        f.runcp(ident_runcp(per_point));
        mkdir((f.dir / "tables").c_str(), 0755);
        if (c.target_exists)
            write_file(f.dir / c.target, "old", 0640);
        // Builds the chain out.tab to hop to tables/real.tab, so following a single link would not
        // reach the file.
        if (strcmp(c.link, "hop") == 0) {
            ASSERT_EQ(symlink("tables/real.tab", (f.dir / "hop").c_str()), 0);
        }
        ASSERT_EQ(symlink(c.link, (f.dir / "out.tab").c_str()), 0);
        run_options opt;
        opt.umask_bits = 022;
        run_result r = f.run({"out.tab", "5", "htpb"}, opt);
        EXPECT_TRUE(r.exited(0)) << c.link << ": " << r.err;
        char buf[256];
        ssize_t n = readlink((f.dir / "out.tab").c_str(), buf, sizeof buf);
        ASSERT_GT(n, 0) << "out.tab is no longer a link";
        // readlink adds no terminating NUL, so the string is made from the length it returned.
        EXPECT_EQ(std::string(buf, (size_t)n), c.link);
        EXPECT_TRUE(same_table(f.file(c.target), ident_table(5))) << c.link;
        struct stat st;
        // lstat looks at the target's own entry, so a link put in its place would fail the test
        // for a regular file.
        ASSERT_EQ(lstat((f.dir / c.target).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // An existing target keeps its 0640; a new one gets 0666 less the umask 022, which is
        // 0644.
        EXPECT_EQ(st.st_mode & 07777, c.target_exists ? 0640u : 0644u) << c.link;
        EXPECT_TRUE(no_temporary_file(f.dir / "tables"));
    }
}

TEST(Replace, PipeIsWrittenDirectly) {
    folder f;
    f.runcp(ident_runcp(per_point));
    ASSERT_EQ(mkfifo((f.dir / "fifo").c_str(), 0644), 0);
    // The reader has to run alongside: opening a fifo for writing blocks until someone opens it
    // for reading, and cat ends when the tool closes its end.
    pt_test::started_run reader(f.dir.path, "/bin/sh", {"sh", "-c", "cat fifo > got"});
    run_result r = f.run({"fifo", "5", "htpb"});
    run_result rr = reader.wait();
    EXPECT_TRUE(r.exited(0)) << r.err;
    EXPECT_TRUE(rr.exited(0));
    // A regular file renamed over the fifo would leave the reader without these bytes, so the
    // content proves the direct write.
    EXPECT_TRUE(same_table(f.file("got"), ident_table(5)));
    EXPECT_TRUE(no_temporary_file(f.dir.path));
}

// The table to standard output through its name, /dev/stdout or
// /dev/fd/1, when standard output is a pipe ("perf_table /dev/stdout 5 htpb
// | perf_view -"): written directly into the pipe.
TEST(Replace, PipeNamedThroughDevStdoutIsWrittenDirectly) {
    for (const char* name : {"/dev/stdout", "/dev/fd/1"}) {
        folder f;
        f.runcp(ident_runcp(per_point));
        // The pipeline's exit status is that of cat, so the tool's own is saved in a file. Its
        // messages go to another file, which keeps them out of the table bytes in the pipe.
        const std::string command = std::string("{ '") + tool + "' " + name
                                    + " 5 htpb 2>err; echo $? >status; } | cat >got";
        pt_test::started_run run(f.dir.path, "/bin/sh", {"sh", "-c", command});
        EXPECT_TRUE(run.wait().exited(0));
        EXPECT_EQ(f.file("status"), "0\n") << name << ": " << f.file("err");
        EXPECT_TRUE(same_table(f.file("got"), ident_table(5))) << name;
        EXPECT_TRUE(no_temporary_file(f.dir.path)) << name;
    }
}

// SIGINT, SIGTERM or SIGHUP at any moment of a run: the run ends by that
// signal (or has finished), no temporary file stays, and the old table is
// either untouched or wholly the new one.
TEST(Replace, InterruptAtAnyMomentLeavesNoTemporaryFile) {
    // While the grid script runs: the old table stays.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        folder f;
        // The marker tells the test that the sweep has begun; the sleep then keeps it there long
        // enough for the signal to arrive in the middle.
        f.runcp("#!/bin/sh\ntouch started\nexec sleep 30\n");
        write_file(f.dir / "out", "old");
        pt_test::started_run run(f.dir.path, tool, {"perf_table", "out", "5", "htpb"});
        // Waits up to 1000 * 10 ms = 10 s, and the assertion after it keeps a slow start from
        // being taken for a result.
        for (int k = 0; k < 1000 && !f.has("started"); k++)
            usleep(10000);
        ASSERT_TRUE(f.has("started"));
        kill(run.pid, sig);
        run_result r = run.wait();
        // The run must end by the signal itself and not by an ordinary exit, so that a calling
        // shell can see it was interrupted.
        EXPECT_TRUE(r.signalled() && WTERMSIG(r.wait_status) == sig) << r.how();
        EXPECT_EQ(f.file("out"), "old");
        EXPECT_TRUE(no_temporary_file(f.dir.path)) << sig;
    }

    // At moments spread over a whole run with a fast grid script.
    std::string numbers;
    for (int k = 0; k < 425; k++)
        numbers += "1 2 3 4\n";
    // What a finished run writes, with C* = 2 converted to feet. Along with "old" it is the one
    // content accepted below.
    const std::string whole = flat_table(5, 1, 2, 3, 4);
    int finished = 0, killed = 0;
    for (int k = 0; k < 40; k++) {
        folder f;
        write_file(f.dir / "numbers", numbers);
        f.runcp("#!/bin/sh\nexec cat numbers\n");
        write_file(f.dir / "out", "old");
        pt_test::started_run run(f.dir.path, tool, {"perf_table", "out", "5", "htpb"});
        // The delay grows by 250 microseconds a round, from 0 to 9.75 ms, so the signal falls on
        // different stages of the run, from its start onwards.
        usleep((useconds_t)(k * 250));
        kill(run.pid, k % 2 ? SIGTERM : SIGINT);
        run_result r = run.wait();
        // A run that ends before its signal arrives is no failure; exit status 1 is, because a
        // signal must not turn into an ordinary error.
        if (r.exited(0))
            finished++;
        else if (r.signalled())
            killed++;
        else
            ADD_FAILURE() << k << ": " << r.how() << " " << r.err;
        const std::string out = f.file("out");
        EXPECT_TRUE(out == "old" || out == whole) << k << ": " << out.size() << " bytes";
        EXPECT_TRUE(no_temporary_file(f.dir.path)) << k;
    }
    // If no round was interrupted, the delays no longer fall inside the run and the loop has shown
    // nothing.
    EXPECT_GT(killed, 0);
}

// The same signal sent again while the first is being taken (as timeout(1)
// does: to the program, then to its process group), at moments spread over
// whole runs (the temporary file exists only while the table is written and
// flushed): the second must not end the run before the first has removed
// the temporary file.
TEST(Replace, RepeatedSignalLeavesNoTemporaryFile) {
    std::string numbers;
    for (int k = 0; k < 425; k++)
        numbers += "1 2 3 4\n";
    const std::string whole = flat_table(5, 1, 2, 3, 4);
    folder f;
    write_file(f.dir / "numbers", numbers);
    f.runcp("#!/bin/sh\nexec cat numbers\n");
    int killed = 0;
    for (int k = 0; k < 300; k++) {
        write_file(f.dir / "out", "old");
        pt_test::started_run run(f.dir.path, tool, {"perf_table", "out", "5", "htpb"});
        usleep((useconds_t)(k % 100 * 60));
        for (int n = 0; n < 4; n++)
            kill(run.pid, k % 2 ? SIGTERM : SIGINT);
        run_result r = run.wait();
        killed += r.signalled();
        EXPECT_TRUE(r.signalled() || r.exited(0)) << k << ": " << r.how();
        const std::string out = f.file("out");
        EXPECT_TRUE(out == "old" || out == whole) << k << ": " << out.size() << " bytes";
        if (!no_temporary_file(f.dir.path)) {
            ADD_FAILURE() << "run " << k << ": " << no_temporary_file(f.dir.path).message();
            break;
        }
    }
    EXPECT_GT(killed, 0);
}

// The temporary file is made only once the sweep is done: a run killed
// during its sweep, where no handler runs (SIGKILL), leaves none. One left
// by a run that was killed while writing (named after its process, which is
// gone) is removed by the next run in that folder; those of live processes,
// and every other name, stay.
TEST(Replace, TemporaryFileOnlyWhileTheTableIsWritten) {
    for (bool exec : {false, true}) {
        folder f;
        f.runcp(
            "#!/bin/sh\nls -a tables > seen\ni=0\nwhile [ $i -lt 425 ]; do echo 1 2 3 4; "
            "i=$((i + 1)); done\n");
        f.cpropep("#!/bin/sh\nls -a ../tables > ../seen\nprintf '"
                  + std::string(full_report_escaped) + "'\n");
        mkdir((f.dir / "tables").c_str(), 0755);
        run_result r = f.run(exec ? std::vector<std::string>{"-e", "tables/out", "5", "htpb"}
                                  : std::vector<std::string>{"tables/out", "5", "htpb"});
        EXPECT_TRUE(r.exited(0)) << r.how() << r.err;
        EXPECT_TRUE(no_temporary_file(f.dir / "tables"));
        // What the grid script or the last calculator run saw: no temporary file.
        EXPECT_EQ(f.file("seen").find(".perf_table."), std::string::npos) << f.file("seen");

        // Killed during its sweep: nothing left.
        f.runcp("#!/bin/sh\ntouch started\nexec sleep 30\n");
        f.cpropep("#!/bin/sh\ntouch ../started\nexec sleep 30\n");
        pt_test::started_run run(
            f.dir.path, tool,
            exec ? std::vector<std::string>{"perf_table", "-e", "tables/out", "5", "htpb"}
                 : std::vector<std::string>{"perf_table", "tables/out", "5", "htpb"});
        for (int k = 0; k < 1000 && !f.has("started"); k++)
            usleep(10000);
        ASSERT_TRUE(f.has("started"));
        kill(run.pid, SIGKILL);
        run.wait();
        EXPECT_TRUE(no_temporary_file(f.dir / "tables")) << exec;
        unlink((f.dir / "started").c_str());
    }

    // Left by processes that are gone (a pid beyond any the system gives, and
    // that of a child reaped here), by a live one (this test's), and names
    // that only look alike.
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    const std::string gone = ".perf_table." + std::to_string(child) + ".Ab3dE9";
    const std::string alive = ".perf_table." + std::to_string(getpid()) + ".Ab3dE9";
    const std::vector<std::string> stay = {alive,
                                           ".perf_table.Ab3dE9",
                                           ".perf_table.999999999.Ab3dE",
                                           ".perf_table.999999999.Ab3dE9x",
                                           ".perf_table.0999999999.Ab3dE9",
                                           ".perf_table.999999999.Ab-dE9",
                                           "perf_table.999999999.Ab3dE9",
                                           ".perf_table.999999999.Ab3dE9.tab"};
    folder f;
    f.runcp(ident_runcp(per_point));
    mkdir((f.dir / "tables").c_str(), 0755);
    write_file(f.dir / ("tables/" + gone), "partial");
    write_file(f.dir / "tables/.perf_table.999999999.zzzzzz", "partial");
    mkdir((f.dir / "tables/.perf_table.999999998.folder").c_str(), 0755);
    ASSERT_EQ(symlink("../fuel.csv", (f.dir / "tables/.perf_table.999999997.linked").c_str()), 0);
    for (const std::string& n : stay)
        write_file(f.dir / ("tables/" + n), "kept");
    run_result r = f.run({"tables/out", "5", "htpb"});
    EXPECT_TRUE(r.exited(0)) << r.how() << r.err;
    std::vector<std::string> want = stay;
    want.push_back(".perf_table.999999997.linked");
    want.push_back(".perf_table.999999998.folder");
    want.push_back("out");
    want.push_back("out.json");  // the table's notes
    std::sort(want.begin(), want.end());
    EXPECT_EQ(pt_test::folder_names(f.dir / "tables"), want);
    EXPECT_EQ(f.file("fuel.csv"), fuel_csv);
}

// Standard error a pipe that nobody reads any more (as in "perf_table ... 2>&1
// | head -1" once head has gone): the first message ends the run by
// SIGPIPE, and no temporary file stays.
TEST(Replace, MessageToAClosedPipeLeavesNoTemporaryFile) {
    // One row per mode. The grid script that prints nothing draws the parse error after its output
    // ends; the per-point row draws the announcement while the sweep is still going on.
    const struct {
        const char* what;
        bool per_point;  // the message comes mid-sweep (the fuel announcement)
    } cases[] = {{"grid script printing nothing", false}, {"per-point sweep", true}};
    for (const auto& c : cases) {
        folder f;
        if (c.per_point)
            f.cpropep(ident_cpropep);
        else
            f.runcp("#!/bin/sh\nexit 0\n");
        write_file(f.dir / "out", "old");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Closed before the fork, so neither process holds a read end and the tool's first write
        // to the pipe raises SIGPIPE.
        close(fds[0]);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(f.dir.path.c_str()) != 0)
                _exit(126);
            dup2(fds[1], 2);
            // An ignored signal stays ignored across exec. Setting the default makes the result
            // independent of how the test program was started.
            signal(SIGPIPE, SIG_DFL);
            if (c.per_point)
                execl(tool, "perf_table", "-e", "out", "5", "htpb", (char*)nullptr);
            else
                execl(tool, "perf_table", "out", "5", "htpb", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << c.what << ": " << status;
        EXPECT_EQ(f.file("out"), "old") << c.what;
        EXPECT_TRUE(no_temporary_file(f.dir.path)) << c.what;
    }
}

// A file-size limit below the table's size (ulimit -f), with SIGXFSZ at its
// default action: the write ends the run by that signal, and neither a
// partial temporary file nor a new table stays.
TEST(Replace, FileSizeLimitLeavesNoTemporaryFile) {
    std::string numbers;
    for (int k = 0; k < 425; k++)
        numbers += "1 2 3 4\n";
    folder f;
    write_file(f.dir / "numbers", numbers);
    f.runcp("#!/bin/sh\nexec cat numbers\n");
    write_file(f.dir / "out", "old");
    // The limit is set in the child so that it does not bind the test program. The script inherits
    // it too but writes to a pipe, where it has no effect.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit rl;
        if (chdir(f.dir.path.c_str()) != 0 || getrlimit(RLIMIT_FSIZE, &rl) != 0)
            _exit(126);
        // 10,240 bytes is less than half a table. Lowering just the soft limit is always
        // permitted.
        rl.rlim_cur = 10240;
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            _exit(126);
        // With the signal ignored the write would return an error instead, the case tested in
        // FullDiskLeavesTheOldTableAndSaysWhy.
        signal(SIGXFSZ, SIG_DFL);
        execl(tool, "perf_table", "out", "5", "htpb", (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_EQ(f.file("out"), "old");
    EXPECT_TRUE(no_temporary_file(f.dir.path));
}

TEST(Replace, OutputThatIsOneOfTheRunsOwnFiles) {
    struct {
        const char* path;
        const char* own;  // as the message names it
        bool exec;
        const char* make;  // "hard": a hard link to fuel.csv; "sym": a link to runcp
    } cases[] = {
        {"fuel.csv", "fuel.csv", false, nullptr},
        {"./fuel.csv", "fuel.csv", true, nullptr},
        {"runcp", "./runcp", false, nullptr},
        {"runcp", "./runcp", true, nullptr},
        {"cpropep/cpropep", "./cpropep/cpropep", true, nullptr},
        {"cpropep/thermo.dat", "./cpropep/thermo.dat", false, nullptr},
        {"cpropep/../cpropep/propellants.csv", "./cpropep/propellants.csv", true, nullptr},
        {"cpropep/cpro.input", "./cpropep/cpro.input", true, nullptr},
        {"link.tab", "fuel.csv", false, "hard"},
        {"sym.tab", "./runcp", true, "sym"},
        {"perf_table", "./perf_table", false, nullptr},
        {"./perf_view", "./perf_view", false, nullptr},
        {"perf_view", "./perf_view", true, nullptr},
    };
    for (const auto& c : cases) {
        folder f;
        f.runcp(ident_runcp(per_point));
        f.cpropep(ident_cpropep);
        write_file(f.dir / "cpropep/thermo.dat", "thermo");
        write_file(f.dir / "cpropep/propellants.csv", "propellants");
        write_file(f.dir / "cpropep/cpro.input", "deck");
        write_file(f.dir / "perf_table", "the tool", 0755);
        write_file(f.dir / "perf_view", "the viewer", 0755);
        if (c.make != nullptr && strcmp(c.make, "hard") == 0) {
            ASSERT_EQ(link((f.dir / "fuel.csv").c_str(), (f.dir / c.path).c_str()), 0);
        }
        if (c.make != nullptr && strcmp(c.make, "sym") == 0) {
            ASSERT_EQ(symlink("runcp", (f.dir / c.path).c_str()), 0);
        }
        const std::vector<std::string> names = {"fuel.csv",
                                                "runcp",
                                                "cpropep/cpropep",
                                                "cpropep/thermo.dat",
                                                "cpropep/propellants.csv",
                                                "cpropep/cpro.input",
                                                "perf_table",
                                                "perf_view"};
        std::vector<std::string> before;
        for (const auto& n : names)
            before.push_back(f.file(n));
        std::vector<std::string> args = {c.path, "5", "htpb"};
        if (c.exec)
            args.insert(args.begin(), "-e");
        run_result r = f.run(args);
        EXPECT_TRUE(r.exited(1)) << c.path;
        EXPECT_EQ(r.err, std::string("perf_table: output file ") + c.path + " is the run's own "
                             + c.own + ": name another output file\n");
        for (size_t k = 0; k < names.size(); k++)
            EXPECT_TRUE(f.file(names[k]) == before[k]) << c.path << ": " << names[k];
        EXPECT_FALSE(f.has("runcp.args")) << c.path;
    }

    // The program itself, from another folder than the run's.
    {
        folder f;
        f.runcp(ident_runcp(per_point));
        mkdir((f.dir / "bin").c_str(), 0755);
        write_file(f.dir / "bin/perf_table", read_file(tool), 0755);
        const std::string before = f.file("bin/perf_table");
        run_result r = pt_test::run_in(f.dir.path, f.dir / "bin/perf_table",
                                       {"perf_table", "bin/perf_table", "5", "htpb"});
        EXPECT_TRUE(r.exited(1));
        EXPECT_EQ(r.err,
                  "perf_table: output file bin/perf_table is the run's own program: name another "
                  "output file\n");
        EXPECT_TRUE(f.file("bin/perf_table") == before);
        EXPECT_FALSE(f.has("runcp.args"));
    }

    // The deck before any run has made it.
    folder f;
    f.cpropep(ident_cpropep);
    run_result r = f.run({"-e", "cpropep/cpro.input", "5", "htpb"});
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err,
              "perf_table: output file cpropep/cpro.input is the run's own "
              "./cpropep/cpro.input: name another output file\n");
    EXPECT_FALSE(f.has("cpropep/cpro.input"));
}

// The table records the area ratio that the calculator was given: the
// six-decimal text of the deck and the grid script's argument.
TEST(Replace, TableRecordsTheAreaRatioTheCalculatorWasGiven) {
    // Six decimals round the value: 40.123456789 becomes 40.123457, and 1.0000001 becomes 1.
    struct {
        const char* arg;
        const char* given;
    } cases[] = {{"5.0000005", "5.000000"},
                 {"5.0000006", "5.000001"},
                 {"1.0000001", "1.000000"},
                 {"40.123456789", "40.123457"}};
    for (const auto& c : cases) {
        folder s;
        s.runcp(ident_runcp(per_point));
        run_result r = s.run({"out", c.arg, "htpb"});
        EXPECT_TRUE(r.exited(0)) << c.arg;
        EXPECT_EQ(s.file("runcp.args"), runcp_args(c.given, "htpb")) << c.arg;
        // The expected number is read back from the rounded text. Storing the typed 5.0000006
        // instead of 5.000001 would differ in its low bits and fail.
        EXPECT_TRUE(same_table(s.file("out"), ident_table(strtod(c.given, nullptr)))) << c.arg;

        folder e;
        e.cpropep(ident_cpropep);
        r = e.run({"-e", "out", c.arg, "htpb"});
        EXPECT_TRUE(r.exited(0)) << c.arg;
        EXPECT_EQ(e.file("cpropep/cpro.input"), deck(1000, 800, "htpb", c.given)) << c.arg;
        EXPECT_TRUE(same_table(e.file("out"), s.file("out"))) << c.arg;
    }
}

// ---------------------------------------------------------------------------
// Per-point sweeps side by side in one run folder.

// A calculator like ident_cpropep whose numbers also carry the fuel number
// of the deck it read (Cf is 100 times the fuel number plus the grams of
// nitrous over 10): a table made from another run's decks shows it. It
// reads the deck twice and fails on a deck that changed in between.
const char* const fuel_cpropep =
    "#!/bin/sh\n"
    "d=$(cat cpro.input)\n"
    "[ \"$d\" = \"$(cat cpro.input)\" ] || { echo torn deck >&2; exit 4; }\n"
    "printf '%s\\n' \"$d\" | exec awk -F'\\t' '\n"
    "/#nitrous$/ { split($2, g, \" \"); o = g[1] }\n"
    "NR == 3 { f = substr($1, 2) }\n"
    "/^\\+chamber_pressure / { split($0, c, \" \"); p = c[2] }\n"
    "END {\n"
    "  printf \"Isp/g (s)  1.0  %d.25\\n\", o * 1000 + p\n"
    "  printf \"C* (m/s)  %d.5\\n\", p * 10000 + o\n"
    "  printf \"Cf  %d\\n\", f * 100 + o / 10\n"
    "  printf \"Pressure (atm)  20.0  %d.125\\n\", p\n"
    "}'\n";

// The table expected from fuel_cpropep, with an area ratio of 5. Just Cf tells the fuels apart:
// ratio 1 gives 501 for fuel 5 and 601 for fuel 6, so a point calculated from the other run's deck
// is named by same_table as a difference in field 5.
std::string fuel_table_of(int fuel_number) {
    std::string t;
    for (double r : ratios) {
        for (double p : pressures) {
            double o = (double)(int)(r * 10);
            put_le(&t, r);
            put_le(&t, p);
            put_le(&t, 5);
            put_le(&t, o * 1000 + p + 0.25);
            put_le(&t, (p * 10000 + o + 0.5) * ft_per_m);
            // The cast drops the fraction as awk's %d does: 15 g over 10 counts as 1, so ratio 1.5
            // gives the same Cf as ratio 1.
            put_le(&t, fuel_number * 100 + (double)(int)(o / 10));
            put_le(&t, p + 0.125);
        }
    }
    return t;
}

// The numbers 5 and 6 are what fuel_table_of is called with, so they must change together.
const char* const two_fuels =
    "fuel,N,A,K,Density,cpropep\n"
    "pmma,0,0,0,1180,5\n"
    "hdpe,0,0,0,950,6\n"
    "nitrous,0,0,0,785,1\n";

TEST(PerPointSideBySide, SecondRunWaitsForTheFirst) {
    folder f(two_fuels);
    f.cpropep(fuel_cpropep);
    // Another sweep holds the deck.
    int fd = open((f.dir / "cpropep/cpro.input").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Plays the part of a running sweep: the tool takes its turn through a lock on the deck file,
    // and this one is exclusive.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    pt_test::started_run run(f.dir.path, tool, {"perf_table", "-e", "b.tab", "5", "hdpe"});
    const std::string waiting =
        "perf_table: waiting for another run in this folder to finish with ./cpropep/cpro.input\n";
    // Waits up to 10 s for the message, which shows that the run has met the lock and not merely
    // started slowly.
    for (int k = 0; k < 1000 && run.err_so_far() != waiting; k++)
        usleep(10000);
    EXPECT_EQ(run.err_so_far(), waiting);
    // Gives a run that prints the message but goes on regardless the time to write a deck, which
    // the next check would see.
    usleep(100000);
    EXPECT_EQ(f.file("cpropep/cpro.input"), "");  // it has not written a deck
    // The lock has been held up to this point; from here the run must carry on without help and
    // complete its sweep.
    close(fd);
    run_result r = run.wait();
    EXPECT_TRUE(r.exited(0)) << r.err;
    // The same text as before, so the waiting is announced once and not repeated at each try.
    EXPECT_EQ(r.err, waiting);
    EXPECT_TRUE(same_table(f.file("b.tab"), fuel_table_of(6)));
}

TEST(PerPointSideBySide, OverlappingRunsEachMakeTheirOwnTable) {
    // Pairs started together, different fuels and the same fuel.
    struct {
        const char* fuel_a;
        const char* fuel_b;
    } pairs[] = {{"pmma", "hdpe"}, {"pmma", "pmma"}, {"hdpe", "pmma"}};
    // The pairs share one folder, deck and calculator, which is what makes them compete.
    folder f(two_fuels);
    f.cpropep(fuel_cpropep);
    for (const auto& p : pairs) {
        // A table from the pair before could be the right one by chance and hide a run that wrote
        // nothing.
        unlink((f.dir / "a.tab").c_str());
        unlink((f.dir / "b.tab").c_str());
        pt_test::started_run a(f.dir.path, tool, {"perf_table", "-e", "a.tab", "5", p.fuel_a});
        pt_test::started_run b(f.dir.path, tool, {"perf_table", "-e", "b.tab", "5", p.fuel_b});
        // Both runs were started before either is waited for, so they overlap. Which one gets the
        // deck first is open, so their messages are shown on failure but not compared.
        run_result ra = a.wait(), rb = b.wait();
        EXPECT_TRUE(ra.exited(0)) << p.fuel_a << " " << ra.how() << ": " << ra.err;
        EXPECT_TRUE(rb.exited(0)) << p.fuel_b << " " << rb.how() << ": " << rb.err;
        // Each table is checked against its own fuel, 5 for pmma and 6 for hdpe. For the pair with
        // equal fuels mixed decks would not show in Cf, but a deck changed between the script's
        // two reads still ends that run with an error.
        EXPECT_TRUE(
            same_table(f.file("a.tab"), fuel_table_of(strcmp(p.fuel_a, "pmma") == 0 ? 5 : 6)))
            << p.fuel_a << " and " << p.fuel_b;
        EXPECT_TRUE(
            same_table(f.file("b.tab"), fuel_table_of(strcmp(p.fuel_b, "pmma") == 0 ? 5 : 6)))
            << p.fuel_a << " and " << p.fuel_b;
    }
}

// ---------------------------------------------------------------------------
// Options before the three arguments: help, version, model, oxidiser, every
// result; the notes beside the table.

const char* const options_fuel_csv =
    "fuel,N,A,K,Density,cpropep\n"
    "HTPB,0.5,0.25,2,900,7\n"
    "Nitrous,1,1,1,1,4\n"
    "lox,0,0,0,1141,158\n";

TEST(Options, HelpAndVersionOnStandardOutput) {
    folder f(nullptr);  // no fuel table needed
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{option}, {"-e", option}, {option, "out", "5", "htpb"}}) {
            run_result r = f.run(args);
            EXPECT_TRUE(r.exited(0)) << r.how();
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(f.has("out"));
            if (std::string(option) == "--version") {
                EXPECT_EQ(r.out.rfind("perf_table ", 0), 0u) << r.out;
            } else {
                for (const char* word :
                     {"-e", "--model=", "frozen", "shifting", "throat",
                      "--oxidiser=", "--all=", "--help", "--version", "<output file> <NZR> <fuel>"})
                    EXPECT_NE(r.out.find(word), std::string::npos) << word;
            }
        }
    }
}

TEST(Options, UnknownOrBadOptionsNameThemselvesThenTheUsageLine) {
    const struct {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        {{"--frozen", "out", "5", "htpb"},
         "perf_table: unknown option '--frozen' (perf_table --help lists the options)\n"},
        {{"-e", "--all", "out", "5", "htpb"},
         "perf_table: unknown option '--all' (perf_table --help lists the options)\n"},
        {{"--oxidiser=", "out", "5", "htpb"},
         "perf_table: unknown option '--oxidiser=' (perf_table --help lists the options)\n"},
        {{"--model=equilibrium", "out", "5", "htpb"},
         "perf_table: unknown model 'equilibrium' (frozen, throat or shifting)\n"},
    };
    for (const auto& c : cases) {
        folder f;
        f.runcp(ident_runcp(per_point));
        run_result r = f.run(c.args);
        EXPECT_TRUE(r.exited(1)) << r.how();
        EXPECT_EQ(r.err, c.first_line + usage_line);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(f.has("out"));
        EXPECT_FALSE(f.has("runcp.args"));
    }
    // Options only before the three arguments: after them, or after "--",
    // an argument beginning with -- is an argument.
    folder f;
    f.runcp(ident_runcp(per_point));
    EXPECT_TRUE(f.run({"out", "5", "htpb", "--all=x.csv"}).exited(1));
    run_result r = f.run({"--", "--out", "5", "htpb"});
    EXPECT_TRUE(r.exited(0)) << r.err;
    EXPECT_TRUE(same_table(f.file("--out"), ident_table(5)));
}

TEST(Options, ThroatIsFrozenFromTheThroatInTheDeck) {
    folder f;
    f.cpropep(
        "#!/bin/sh\ncp cpro.input ../last.input\n"
        "printf 'Isp/g (s)  1  2\\nC* (m/s)  3\\nCf  4\\nPressure (atm)  5  6\\n'\n");
    run_result r = f.run({"-e", "--model=throat", "out", "5", "htpb"});
    EXPECT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(f.file("last.input"),
              "Propellant\n+4\t1000 g\t#nitrous\n+7\t10 g\t#htpb\n\nFR\n+freeze_at throat\n"
              "+chamber_pressure 800 psi\n+supersonic_area_ratio 5.000000\n\n");
    EXPECT_TRUE(same_table(f.file("out"), flat_table(5, 2, 3, 4, 6)));
}

// The grid script gets a model other than the default, and the wish for
// every result, before its six arguments, so that a script that knows only
// the six fails; the oxidiser travels as its number.
TEST(Options, ModelOxidiserAndAllReachTheGridScriptBeforeItsSixArguments) {
    const std::string six_lox =
        "[ 10 15 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90 95 100 105 110 120 150 200 1000]\n"
        "[ 30 50 75 100 125 150 175 200 250 300 350 400 450 500 600 700 800]\n[5.000000]\n"
        "[htpb]\n[7]\n[158]\n";
    const struct {
        std::vector<std::string> options;
        std::string args;
    } cases[] = {
        {{"--model=frozen"}, runcp_args("5.000000", "htpb")},
        {{"--model=shifting"},
         "7\n[--model=shifting]\n" + runcp_args("5.000000", "htpb").substr(2)},
        {{"--oxidiser=lox"}, "6\n" + six_lox},
        {{"--model=shifting", "--oxidiser=LOX"}, "7\n[--model=shifting]\n" + six_lox},
        {{"--model=throat"}, "7\n[--model=throat]\n" + runcp_args("5.000000", "htpb").substr(2)},
    };
    // The identifying script, taught to pass over the options.
    std::string knows_options = ident_runcp(per_point);
    knows_options.replace(knows_options.find("ofs=$1"), 0,
                          "while [ \"${1#--}\" != \"$1\" ]; do shift; done\n");
    for (const auto& c : cases) {
        folder f(options_fuel_csv);
        f.runcp(knows_options);
        std::vector<std::string> args = c.options;
        for (const char* a : {"out", "5", "htpb"})
            args.push_back(a);
        run_result r = f.run(args);
        EXPECT_TRUE(r.exited(0)) << r.err;
        EXPECT_EQ(f.file("runcp.args"), c.args);
        EXPECT_TRUE(same_table(f.file("out"), ident_table(5)));
    }
    // A grid script that knows only the six arguments takes the option for
    // its ratio list: its output is not the table's, and the run fails.
    folder f(options_fuel_csv);
    f.runcp(
        "#!/bin/sh\n[ \"$#\" = 6 ] || { echo \"runcp: 6 arguments, got $#\" >&2; exit 2; }\n"
        "exec echo 1 2 3 4\n");
    run_result r = f.run({"--model=shifting", "out", "5", "htpb"});
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err.rfind("runcp: 6 arguments, got 7\nperf_table: cannot parse return from: "
                          "./runcp --model=shifting \" 10 15",
                          0),
              0u)
        << r.err;
    EXPECT_FALSE(f.has("out"));
}

// The per-point deck: EQ for shifting, the oxidiser's row name as its
// comment; the fuel announced is the fuel, not the oxidiser's line.
TEST(Options, PerPointDeckOfTheModelAndOxidiserAndTheFuelAnnounced) {
    folder f(options_fuel_csv);
    f.cpropep(
        "#!/bin/sh\ncp cpro.input ../last.input\n"
        "echo 'Propellant composition'\n"
        "echo 'Code  Name           Moles'\n"
        "echo '158   LIQUID OXYGEN  1'\n"
        "echo '7     HTPB           1'\n"
        "printf 'Isp/g (s)  1  2\\nC* (m/s)  3\\nCf  4\\nPressure (atm)  5  6\\n'\n");
    run_result r = f.run({"-e", "--model=shifting", "--oxidiser=lox", "out", "5", "htpb"});
    EXPECT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(r.err, "perf_table: Using HTPB as the fuel\n");
    EXPECT_EQ(f.file("last.input"),
              "Propellant\n+158\t1000 g\t#lox\n+7\t10 g\t#htpb\n\nEQ\n+chamber_pressure 800 "
              "psi\n+supersonic_area_ratio 5.000000\n\n");
    EXPECT_TRUE(same_table(f.file("out"), flat_table(5, 2, 3, 4, 6)));
}

// The grid script's --all line: the four results, then twenty more values.
std::string all_runcp() {
    return "#!/bin/sh\n[ \"$1\" = --all ] || exit 9\n"
           "k=0\nwhile [ $k -lt 425 ]; do\n"
           "  echo 1 2 3 4 $k 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23.5\n"
           "  k=$((k + 1))\ndone\n";
}

TEST(Options, AllWritesEveryResultWithTheNotesFacts) {
    folder f(options_fuel_csv);
    f.runcp(all_runcp());
    run_result r = f.run({"--all=every.csv", "out", "5", "htpb"});
    EXPECT_TRUE(r.exited(0)) << r.err;
    EXPECT_TRUE(same_table(f.file("out"), flat_table(5, 1, 2, 3, 4)));
    std::istringstream in(f.file("every.csv"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    size_t facts = 0;
    while (facts < lines.size() && lines[facts].rfind("# ", 0) == 0)
        facts++;
    ASSERT_EQ(lines.size(), facts + 426);
    EXPECT_EQ(lines[0].rfind("# table: out, 23800 bytes, CRC-32 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "# fuel: htpb, propellant 7");
    EXPECT_EQ(lines[2], "# oxidiser: nitrous, propellant 4");
    EXPECT_EQ(lines[3], "# model: frozen (frozen at the chamber composition)");
    EXPECT_EQ(lines[4], "# area ratio: 5");
    EXPECT_EQ(lines[facts],
              "OF,CP (psi),NZR,Isp (s),Cs (ft/s),Cf,Ep (atm),T chamber (K),T throat (K),T exit "
              "(K),M chamber (g/mol),M throat (g/mol),M exit (g/mol),Cp chamber (kJ/(kg K)),Cp "
              "throat (kJ/(kg K)),Cp exit (kJ/(kg K)),gamma chamber,gamma throat,gamma exit,a "
              "chamber (m/s),a throat (m/s),a exit (m/s),condensed chamber (kg/kg),condensed "
              "throat (kg/kg),condensed exit (kg/kg),Mach exit,vacuum Isp (s)");
    EXPECT_EQ(lines[facts + 1],
              "1,30,5,1,6.56167979,3,4,0,5,6,7,8,9,10,11,12,13,14,15,16,17,18,"
              "19,20,21,22,23.5");
    EXPECT_EQ(lines[facts + 425].substr(0, 27), "100,800,5,1,6.56167979,3,4,");
    // A grid script that ignores --all prints four numbers a point: refused.
    folder g(options_fuel_csv);
    g.runcp(ident_runcp(per_point));
    EXPECT_TRUE(g.run({"--all=every.csv", "out", "5", "htpb"}).exited(1));
    EXPECT_FALSE(g.has("out"));
    EXPECT_FALSE(g.has("every.csv"));
    EXPECT_FALSE(g.has("out.json"));
    // Never the table itself, nor one of the run's own files.
    for (const char* all : {"--all=out", "--all=fuel.csv"}) {
        folder h(options_fuel_csv);
        h.runcp(all_runcp());
        run_result bad = h.run({all, "out", "5", "htpb"});
        EXPECT_TRUE(bad.exited(1)) << all;
        EXPECT_FALSE(h.has("out"));
        EXPECT_EQ(h.file("fuel.csv"), options_fuel_csv);
    }
}

// Notes or a file of every result that cannot be written are refused before
// the sweep, in both modes: no grid script or calculator run, nothing made,
// an existing table as it was.
TEST(Notes, UnwritableNotesOrResultsFileRefusedBeforeTheSweep) {
    const struct {
        const char* what;
        const char* folder;  // made in the run folder first, or null
        const char* all;     // the --all option, or null
        const char* err;
    } cases[] = {
        {"notes name a folder", "out.json", nullptr,
         "perf_table: cannot write the table's notes out.json: Is a directory\n"},
        {"results file in a missing folder", nullptr, "--all=nowhere/every.csv",
         "perf_table: cannot write nowhere/every.csv: No such file or directory\n"},
        {"results file names a folder", "every", "--all=every",
         "perf_table: cannot write every: Is a directory\n"},
    };
    for (const auto& c : cases) {
        for (bool exec : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (exec ? " -e" : ""));
            folder f(options_fuel_csv);
            f.runcp("#!/bin/sh\ntouch started\nexit 3\n");
            f.cpropep("#!/bin/sh\ntouch ../started\nexit 3\n");
            if (c.folder != nullptr)
                mkdir((f.dir / c.folder).c_str(), 0755);
            write_file(f.dir / "out", "old table");
            const std::vector<std::string> before = pt_test::folder_names(f.dir.path);
            std::vector<std::string> args = {"out", "5", "htpb"};
            if (c.all != nullptr)
                args.insert(args.begin(), c.all);
            if (exec)
                args.insert(args.begin(), "-e");
            run_result r = f.run(args);
            EXPECT_TRUE(r.exited(1)) << r.how() << r.err;
            EXPECT_EQ(r.err, c.err);
            EXPECT_FALSE(f.has("started"));
            EXPECT_EQ(pt_test::folder_names(f.dir.path), before);
            EXPECT_EQ(f.file("out"), "old table");
        }
    }
}

TEST(Notes, BesideATableInAFileAndNotBesideADevice) {
    folder f;
    f.runcp(ident_runcp(per_point));
    run_result r = f.run({"out", "5.0000004", "htpb"});
    EXPECT_TRUE(r.exited(0)) << r.err;
    const std::string table = f.file("out");
    ASSERT_TRUE(f.has("out.json"));
    const std::string notes = f.file("out.json");
    char crc[16];
    snprintf(crc, sizeof crc, "%08x", crc32_of(table.data(), table.size()));
    for (const std::string& part :
         {std::string("\"table\": {\"file\": \"out\", \"bytes\": 23800, \"crc32\": \"") + crc
              + "\"}",
          std::string("\"model\": {\"name\": \"frozen\""), std::string("\"area_ratio\": 5,"),
          std::string("\"area_ratio_given\": \"5.0000004\""),
          std::string("\"fuel\": {\"name\": \"htpb\", \"fuel_csv\": {\"N\": 0.5, \"A\": 0.25, "
                      "\"K\": 2, \"Density\": 900, \"cpropep\": 7}"),
          std::string("\"oxidiser\": {\"name\": \"nitrous\""),
          std::string("{\"name\": \"Cs\", \"offset\": 32, \"unit\": \"ft/s\""),
          std::string("\"made_utc\": \"2")})
        EXPECT_NE(notes.find(part), std::string::npos) << part << "\n" << notes;
    // Without the calculator's list the notes say why they lack the propellants.
    EXPECT_NE(notes.find("\"propellants_error\": \"./cpropep/propellants.csv cannot be read\""),
              std::string::npos);
    // A table written to a device has no notes (nor any file beside it).
    run_result dev = f.run({"/dev/null", "5", "htpb"});
    EXPECT_TRUE(dev.exited(0)) << dev.err;
    EXPECT_FALSE(exists("/dev/null.json"));
}

TEST(Notes, TheCalculatorsRowsOfTheFuelAndABlendsComponents) {
    folder f("fuel,N,A,K,Density,cpropep\nwax,0,0,0,900,312\nnitrous,0,0,0,785,1\n");
    f.runcp(ident_runcp(per_point));
    f.cpropep("#!/bin/sh\nexit 1\n");
    write_file(f.dir / "cpropep/propellants.csv",
               "number,name,formula,dhf_kj_mol,density\n"
               "# a comment\n"
               "1,NITROUS OXIDE,N 2 O 1,81.6,0.785\n"
               "3,PARAFFIN WAX,C 32 H 66,-938.07,0.9\n"
               "10, ALUMINIUM ,AL 1,0,2.7\n"
               "312,PARAFFIN WAX 80% + ALUMINIUM 20%,blend 3 80% 10 20%,,1.038\n");
    run_result r = f.run({"out", "5", "wax"});
    EXPECT_TRUE(r.exited(0)) << r.err;
    const std::string notes = f.file("out.json");
    for (const char* part :
         {"\"propellant\": {\"number\":312,\"name\":\"PARAFFIN WAX 80% + ALUMINIUM 20%\","
          "\"formula\":\"blend 3 80% 10 20%\",\"enthalpy_kj_mol\":null,\"components\":["
          "{\"number\":3,\"name\":\"PARAFFIN WAX\",\"mass_fraction\":0.8,\"formula\":\"C 32 H "
          "66\",\"enthalpy_kj_mol\":-938.07},{\"number\":10,\"name\":\"ALUMINIUM\","
          "\"mass_fraction\":0.2,\"formula\":\"AL 1\",\"enthalpy_kj_mol\":0}]}",
          "\"propellant\": {\"number\":1,\"name\":\"NITROUS OXIDE\",\"formula\":\"N 2 O "
          "1\",\"enthalpy_kj_mol\":81.6,",
          "\"fuel: wax, propellant 312 PARAFFIN WAX 80% + ALUMINIUM 20% (blend 3 80% 10 20%: "
          "PARAFFIN WAX 80% (C 32 H 66, -938.07 kJ/mol), ALUMINIUM 20% (AL 1, 0 kJ/mol))\"",
          "{\"path\": \"./cpropep/propellants.csv\", \"bytes\": "})
        EXPECT_NE(notes.find(part), std::string::npos) << part << "\n" << notes;
    EXPECT_EQ(notes.find("propellants_error"), std::string::npos);
}

}  // namespace
