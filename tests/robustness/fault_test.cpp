// Fault injection, end to end: the built perf_table in temporary run folders
// meets a grid script or a calculator that dies, lies or floods it, a fuel
// table that cannot be read or is garbage, and output paths it cannot
// write. Every failure must end with the tool's own messages, exit status 1
// and the existing table file untouched, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "robust_util.h"

namespace {

using pt_robust::exists;
using pt_robust::read_file;
using pt_robust::run_result;
using pt_robust::temp_dir;
using pt_robust::write_file;

const char* const fuel_csv =
    "fuel,N,A,K,Density,cpropep\n"
    "htpb,0,0,0,930,2\n"
    "nitrous,0,0,0,785,1\n";

const std::string usage_line = "Usage: perf_table <output file> <NZR> <fuel>\n";
const std::string closing =
    "\n\tcpropep input file is cpro.input\n\tcpropep directory is ./cpropep\n";
const std::string grid_cmd =
    "./runcp \" 10 15 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90 95 100 105 110 120 150 200 "
    "1000\" \" 30 50 75 100 125 150 175 200 250 300 350 400 450 500 600 700 800\" 5.000000 "
    "'htpb' 2 1";
const std::string cannot_parse = "perf_table: cannot parse return from: " + grid_cmd + "\n";

std::string missing(const char* which) {
    return std::string("perf_table: missing ") + which + " from cpropep return data\n";
}
const std::string all_missing = missing("Isp") + missing("Cs") + missing("Cf") + missing("Ep");

// Reproducible bytes, none of them in `avoid`.
std::string garbage(size_t n, unsigned seed, const std::string& avoid = "") {
    std::string bytes;
    unsigned x = seed;
    while (bytes.size() < n) {
        x = x * 1103515245u + 12345u;
        char c = (char)(x >> 16 & 0xff);
        if (avoid.find(c) == std::string::npos)
            bytes.push_back(c);
    }
    return bytes;
}

// An older table file in the run folder, which no failed run may change.
const std::string old_table = garbage(23800 + 200, 7);

// A grid script that prints every point's four numbers: 1 2 3 4.
const char* const good_runcp =
    "#!/bin/sh\n"
    "touch ran\n"
    "i=0\n"
    "while [ $i -lt 425 ]; do echo 1 2 3 4; i=$((i + 1)); done\n";

// One run folder: fuel.csv, the old table out.tab, and fixtures as asked.
struct run_folder {
    temp_dir dir;
    explicit run_folder(const std::string& fuel = fuel_csv) {
        write_file(dir / "fuel.csv", fuel);
        write_file(dir / "out.tab", old_table);
    }
    void runcp(const std::string& script) { write_file(dir / "runcp", script, 0755); }
    void cpropep(const std::string& script) {
        mkdir((dir / "cpropep").c_str(), 0755);
        write_file(dir / "cpropep/cpropep", script, 0755);
    }
    // The real grid script and calculator (linked: the calculator finds its
    // data files beside its executable).
    void real_calculator() {
        write_file(dir / "runcp", read_file(RUNCP_EXE), 0755);
        mkdir((dir / "cpropep").c_str(), 0755);
        if (symlink(CPROPEP_EXE, (dir / "cpropep/cpropep").c_str()) != 0)
            abort();
    }
    run_result tool(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"perf_table"};
        argv.insert(argv.end(), args.begin(), args.end());
        return pt_robust::run_in(dir.path, PERF_TABLE_EXE, argv, 120);
    }
    std::string file(const std::string& name) { return read_file(dir / name); }
    bool has(const std::string& name) { return exists(dir / name); }
};

// The table of 425 points that all got 1 2 3 4 (C* in feet per second).
std::string flat_table(double nzr) {
    const double ratios[25] = {1.0,  1.5,  2.0,  2.5,  3.0,  3.5,  4.0,  4.5, 5.0,
                               5.5,  6.0,  6.5,  7.0,  7.5,  8.0,  8.5,  9.0, 9.5,
                               10.0, 10.5, 11.0, 12.0, 15.0, 20.0, 100.0};
    const double pressures[17] = {30,  50,  75,  100, 125, 150, 175, 200, 250,
                                  300, 350, 400, 450, 500, 600, 700, 800};
    std::string t;
    for (double r : ratios) {
        for (double p : pressures) {
            const double rec[7] = {r, p, nzr, 1, 2 * 3.2808398950131235, 3, 4};
            t.append(reinterpret_cast<const char*>(rec), sizeof rec);
        }
    }
    return t;
}

// ---------------------------------------------------------------------------
// The grid script dies, stops short or prints words.

TEST(GridScriptFaults, EveryShortOrBrokenOutputFailsTheRun) {
    struct {
        const char* what;
        std::string script;
        std::string err;  // the script's own message, if any, comes first
        bool shell_may_add;
    } cases[] = {
        {"exits at once", "#!/bin/sh\nexit 0\n", cannot_parse, false},
        {"exits at once with a status and a message",
         "#!/bin/sh\necho 'runcp: no calculator here' >&2\nexit 3\n",
         "runcp: no calculator here\n" + cannot_parse, false},
        {"prints one point", "#!/bin/sh\necho 1 2 3 4\n", cannot_parse, false},
        {"prints words after some numbers",
         "#!/bin/sh\necho 1 2 3 4 1 2 3 4\necho cpropep: no solution at this point\n", cannot_parse,
         false},
        {"prints a point short of one number", "#!/bin/sh\necho 1 2 3 4\necho 1 2 3\n",
         cannot_parse, false},
        // The command processor may report the killed script in words of
        // its own before the tool's message.
        {"is killed half way",
         "#!/bin/sh\ni=0\nwhile [ $i -lt 212 ]; do echo 1 2 3 4; i=$((i + 1)); done\n"
         "kill -KILL $$\n",
         cannot_parse, true},
    };
    for (const auto& c : cases) {
        run_folder f;
        f.runcp(c.script);
        run_result r = f.tool({"out.tab", "5", "htpb"});
        EXPECT_TRUE(r.exited(1)) << c.what << ": " << r.how();
        if (c.shell_may_add)
            EXPECT_TRUE(r.err.size() >= c.err.size()
                        && r.err.compare(r.err.size() - c.err.size(), c.err.size(), c.err) == 0
                        && r.err.find("perf_table") == r.err.size() - c.err.size())
                << c.what << ":\n"
                << r.err;
        else
            EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_TRUE(f.file("out.tab") == old_table) << c.what;
    }
}

// ---------------------------------------------------------------------------
// The calculator is killed in the middle of its report.

const std::string canned_report =
    "Propellant composition\n"
    "Code  Name           Moles   Grams  Formula\n"
    "1     NITROUS OXIDE  0.2272  10     N 2 O 1\n"
    "2     HTPB           0.0013  10     C 7.337 H 10.982 O 0.058\n"
    "\n"
    "Frozen expansion at the chamber composition\n"
    "                      Chamber  Throat  Exit\n"
    "Pressure (atm)        20.41    11.72   0.3571\n"
    "Isp/g (s)                      120.1   210.5\n"
    "C* (m/s)                               1520.25\n"
    "Cf                             0.62    1.358\n";

size_t after(const std::string& what) {
    size_t at = canned_report.find(what);
    if (at == std::string::npos)
        abort();
    return at + what.size();
}

TEST(CalculatorFaults, KilledInTheMiddleOfItsReport) {
    const std::string using_htpb = "perf_table: Using HTPB as the fuel\n";
    const std::string killed = "perf_table: cpropep terminated abnormally\n" + closing;
    struct {
        const char* what;
        size_t cut;  // bytes of the report written before the kill
        std::string err;
    } cases[] = {
        {"before anything", 0, all_missing + killed},
        {"inside the composition, before the fuel's line", after("Grams  Formula\n"),
         all_missing + killed},
        {"after the exit pressure", after("0.3571\n"),
         using_htpb + missing("Isp") + missing("Cs") + missing("Cf") + killed},
        {"in the middle of the specific impulse", after("120.1   21"),
         using_htpb + missing("Cs") + missing("Cf") + killed},
        {"before the last line end", canned_report.size() - 1, using_htpb + killed},
    };
    for (const auto& c : cases) {
        run_folder f;
        f.cpropep("#!/bin/sh\nhead -c " + std::to_string(c.cut) + " report\nkill -KILL $$\n");
        write_file(f.dir / "cpropep/report", canned_report);
        run_result r = f.tool({"-e", "out.tab", "5", "htpb"});
        EXPECT_TRUE(r.exited(1)) << c.what << ": " << r.how();
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_TRUE(f.file("out.tab") == old_table) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Reports of garbage, and lines far longer than the parser's 255 characters.

TEST(ReportFaults, GarbageAndOverLongLines) {
    const std::string full = "Isp/g 1\nC* 2\nCf 3\nPressure 4\n";
    const std::string blanks(1000, ' ');
    struct {
        const char* what;
        std::string report;
        bool ok;          // the run succeeds with 1 2 3 4 at every point
        std::string err;  // when it fails
    } cases[] = {
        // No byte that could start a result line or form "Isp/g".
        {"binary garbage", garbage(4096, 11, "CPI"), false, all_missing + closing},
        {"binary garbage with NUL bytes, then a full report",
         garbage(4096, 12, "CPI") + "\n" + full, true, ""},
        {"a line of 100,000 characters, then a full report", std::string(100000, 'x') + "\n" + full,
         true, ""},
        // The number lies beyond the piece that holds the keyword: the
        // results are missing, not misread.
        {"each result 1,000 blanks after its keyword",
         "Isp/g" + blanks + "1\nC*" + blanks + "2\nCf" + blanks + "3\nPressure" + blanks + "4\n",
         false, all_missing + closing},
    };
    for (const auto& c : cases) {
        run_folder f;
        f.cpropep("#!/bin/sh\ncat report\n");
        write_file(f.dir / "cpropep/report", c.report);
        run_result r = f.tool({"-e", "out.tab", "5", "htpb"});
        if (c.ok) {
            EXPECT_TRUE(r.exited(0)) << c.what << ": " << r.how() << "\n" << r.err;
            EXPECT_EQ(r.err, "") << c.what;
            EXPECT_TRUE(f.file("out.tab") == flat_table(5)) << c.what;
        } else {
            EXPECT_TRUE(r.exited(1)) << c.what << ": " << r.how();
            EXPECT_EQ(r.err, c.err) << c.what;
            EXPECT_TRUE(f.file("out.tab") == old_table) << c.what;
        }
    }
}

// ---------------------------------------------------------------------------
// Output paths that cannot be written.

TEST(OutputFaults, PathThatCannotTakeTheTable) {
    struct {
        const char* what;
        const char* path;
        bool make_folder;    // out.tab replaced by a folder
        const char* reason;  // the perror line that follows the message
    } cases[] = {
        {"a folder", "out.tab", true, "Is a directory"},
        {"a folder, named with a trailing slash", "out.tab/", true, "Is a directory"},
        {"the existing table, named with a trailing slash", "out.tab/", false, "Not a directory"},
        {"a path through the existing table", "out.tab/new.tab", false, "Not a directory"},
        {"an empty name", "", false, "No such file or directory"},
    };
    for (const auto& c : cases) {
        run_folder f;
        f.runcp(good_runcp);
        if (c.make_folder) {
            unlink((f.dir / "out.tab").c_str());
            mkdir((f.dir / "out.tab").c_str(), 0755);
        }
        run_result r = f.tool({c.path, "5", "htpb"});
        EXPECT_TRUE(r.exited(1)) << c.what << ": " << r.how();
        EXPECT_EQ(r.err, std::string("perf_table: cannot open ") + c.path
                             + " for writing\nopen: " + c.reason + "\n")
            << c.what;
        EXPECT_FALSE(f.has("ran")) << c.what << ": the sweep started";
        if (c.make_folder)
            EXPECT_FALSE(f.has("out.tab/x")) << c.what;
        else
            EXPECT_TRUE(f.file("out.tab") == old_table) << c.what;
    }
}

// ---------------------------------------------------------------------------
// A fuel table that cannot be read, or is garbage.

struct fuel_fault {
    const char* what;
    std::function<void(run_folder&)> setup;
    std::string err;
};

void expect_fuel_faults(const std::vector<fuel_fault>& cases) {
    for (const auto& c : cases) {
        run_folder f;
        f.runcp(good_runcp);
        unlink((f.dir / "fuel.csv").c_str());
        c.setup(f);
        run_result r = f.tool({"out.tab", "5", "htpb"});
        EXPECT_TRUE(r.exited(1)) << c.what << ": " << r.how();
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_FALSE(f.has("ran")) << c.what << ": the sweep started";
        EXPECT_TRUE(f.file("out.tab") == old_table) << c.what;
    }
}

TEST(FuelTableFaults, UnreadableTable) {
    expect_fuel_faults({
        {"a folder named fuel.csv",
         [](run_folder& f) { mkdir((f.dir / "fuel.csv").c_str(), 0755); },
         "perf_table: read error\nread: Is a directory\nperf_table: csv read aborting\n"
             + usage_line},
        {"an endless stream of NUL bytes",
         [](run_folder& f) {
             if (symlink("/dev/zero", (f.dir / "fuel.csv").c_str()) != 0)
                 abort();
         },
         "perf_table: input line holds a NUL character\nperf_table: csv read aborting\n"
             + usage_line},
    });
}

// Permission bits do not stop root, who runs these tests in CI: there the
// folder named fuel.csv above stands in for an unreadable table.
TEST(FuelTableFaults, TableWithoutReadPermission) {
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: mode 000 does not stop reads";
    expect_fuel_faults({
        {"mode 000", [](run_folder& f) { write_file(f.dir / "fuel.csv", fuel_csv, 0); },
         "perf_table: cannot open data file fuel.csv for reading.\nopen: Permission denied\n"
             + usage_line},
    });
}

TEST(FuelTableFaults, BinaryGarbage) {
    // Garbage with no line end, comma, comment sign or NUL: one over-long line.
    const std::string run_on = garbage(1000, 21, std::string("\n\r,#\0", 5));
    // Garbage lines without NUL bytes: the first is taken for the heading.
    const std::string lines = garbage(64, 22, std::string("\n\r,#\0", 5)) + ",x\n"
                              + garbage(300, 23, std::string("\0", 1));
    // Garbage that begins with a comma-rich line of more than six fields.
    const std::string commas = "\xff,\xfe,\xfd,\xfc,\xfb,\xfa,\xf9,\xf8\n" + garbage(100, 24);
    const std::string heading = "fuel,N,A,K,Density,cpropep\n";
    auto file = [](const std::string& bytes) {
        return [bytes](run_folder& f) { write_file(f.dir / "fuel.csv", bytes); };
    };
    expect_fuel_faults({
        {"one over-long line", file(run_on),
         "perf_table: input line is longer than 256 chars\n  line begins: " + run_on.substr(0, 40)
             + "\nperf_table: csv read aborting\n" + usage_line},
        {"lines without NUL bytes", file(lines),
         "perf_table: bad column heading in data file fuel.csv\n\tExpected 'fuel' got '"
             + lines.substr(0, 64) + "' in column 0\n" + usage_line},
        {"more than six fields", file(commas),
         "perf_table: input line has more than 6 fields\n  first field is: \xff\n"
         "perf_table: csv read aborting\n"
             + usage_line},
        {"NUL bytes under a good heading",
         file(heading + std::string("htpb\0,1,1\n", 10) + garbage(200, 25)),
         "perf_table: input line holds a NUL character\nperf_table: csv read aborting\n"
             + usage_line},
        // The fuel's row comes before the garbage: the lookup of nitrous
        // meets it.
        {"garbage after the fuel's row",
         file(heading + "htpb,0,0,0,930,2\n" + std::string("\x01\x02\0\x03\n", 5)
              + "nitrous,0,0,0,785,1\n"),
         "perf_table: input line holds a NUL character\nperf_table: csv read aborting\n"
         "perf_table: cannot get cpropep linkage for nitrous\n"},
    });
}

// ---------------------------------------------------------------------------
// The real calculator refuses what the fuel table makes the tool ask of it.

// err is one line of the calculator's, beginning with start, then tail.
::testing::AssertionResult calculator_line_then(const std::string& err, const std::string& start,
                                                const std::string& tail) {
    if (err.size() <= tail.size() || err.compare(err.size() - tail.size(), tail.size(), tail) != 0)
        return ::testing::AssertionFailure() << "does not end with the tool's messages:\n" << err;
    const std::string head = err.substr(0, err.size() - tail.size());
    if (head.compare(0, start.size(), start) != 0 || head.find('\n') != head.size() - 1)
        return ::testing::AssertionFailure()
               << "not one calculator line beginning " << start << ":\n"
               << err;
    return ::testing::AssertionSuccess();
}

TEST(CalculatorFaults, FuelNumberUnknownToTheCalculator) {
    const std::string table =
        "fuel,N,A,K,Density,cpropep\nhtpb,0,0,0,930,99\nnitrous,0,0,0,785,1\n";
    const std::string cmd_99 = grid_cmd.substr(0, grid_cmd.size() - 3) + "99 1";
    {
        // Per-point runs: the calculator names the deck's line, then the
        // tool reports the run.
        run_folder f(table);
        f.real_calculator();
        run_result r = f.tool({"-e", "out.tab", "5", "htpb"});
        EXPECT_TRUE(r.exited(1)) << r.how();
        EXPECT_TRUE(calculator_line_then(
            r.err, "cpro.input:3: ",
            all_missing + "perf_table: cpropep returned abnormal status 2\n" + closing));
        EXPECT_TRUE(f.file("out.tab") == old_table);
    }
    {
        // The grid script: the calculator prints no number at all.
        run_folder f(table);
        f.real_calculator();
        run_result r = f.tool({"out.tab", "5", "htpb"});
        EXPECT_TRUE(r.exited(1)) << r.how();
        EXPECT_TRUE(calculator_line_then(
            r.err, "cpropep: ", "perf_table: cannot parse return from: " + cmd_99 + "\n"));
        EXPECT_TRUE(f.file("out.tab") == old_table);
    }
}

}  // namespace
