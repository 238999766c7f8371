// The grid script runcp: started by a name, it replaces itself with the grid
// mode of the calculator cpropep/cpropep in the folder of that name, with
// its own arguments and environment unchanged; a calculator that cannot be
// started gives one message and the statuses of a shell's exec (127
// missing, 126 not runnable).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using pt_test::read_file;
using pt_test::run_result;
using pt_test::temp_dir;
using pt_test::write_file;

// A calculator that records how it was called in "calc.args" in its working
// folder (its name, its parent's process id, the argument count, then each
// argument in brackets), prints a line on each stream and ends with STATUS.
std::string recording_calculator(const std::string& status) {
    return "#!/bin/sh\n"
           "{ printf '%s\\n' \"$0\" \"$PPID\" \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; "
           "done; }"
           " > calc.args\n"
           "echo '1 2 3 4'\n"
           "echo 'calculator: a note' >&2\n"
           "exit "
           + status + "\n";
}

// A run folder holding the built runcp and, unless calculator is empty,
// cpropep/cpropep with that text and mode.
struct folder {
    temp_dir dir;
    explicit folder(const std::string& calculator, mode_t mode = 0755) {
        write_file(dir / "runcp", read_file(RUNCP_EXE), 0755);
        if (!calculator.empty()) {
            mkdir((dir / "cpropep").c_str(), 0755);
            write_file(dir / "cpropep/cpropep", calculator, mode);
        }
    }
    // runcp started in folder cwd by the name argv0, with args.
    run_result run(const std::string& cwd, const std::string& argv0,
                   const std::vector<std::string>& args) {
        std::vector<std::string> argv = {argv0};
        argv.insert(argv.end(), args.begin(), args.end());
        return pt_test::run_in(cwd, dir / "runcp", argv);
    }
};

const std::vector<std::string> grid_args = {" 10 15 20", " 30 50", "5.000000", "htpb", "2", "1"};

std::string recorded(const std::string& name, const std::vector<std::string>& args) {
    std::string text = name + "\n" + std::to_string(getpid()) + "\n"
                       + std::to_string(args.size() + 1) + "\n[--grid]\n";
    for (const std::string& a : args)
        text += "[" + a + "]\n";
    return text;
}

TEST(Runcp, ReplacesItselfWithTheCalculatorsGridMode) {
    folder f(recording_calculator("0"));
    run_result r = f.run(f.dir.path, "./runcp", grid_args);
    EXPECT_TRUE(r.exited(0)) << r.how();
    EXPECT_EQ(r.out, "1 2 3 4\n");
    EXPECT_EQ(r.err, "calculator: a note\n");
    // The calculator's parent is this test: runcp left no process between.
    EXPECT_EQ(read_file(f.dir / "calc.args"), recorded("./cpropep/cpropep", grid_args));
}

TEST(Runcp, PassesEveryArgumentUnchanged) {
    folder f(recording_calculator("0"));
    const std::vector<std::string> odd = {"",   " ",     "it's \"$(x)\" `y`; z\\", "a\tb\nc", "*",
                                          "-e", "--grid"};
    run_result r = f.run(f.dir.path, "./runcp", odd);
    EXPECT_TRUE(r.exited(0)) << r.how();
    EXPECT_EQ(read_file(f.dir / "calc.args"), recorded("./cpropep/cpropep", odd));

    r = f.run(f.dir.path, "./runcp", {});
    EXPECT_TRUE(r.exited(0)) << r.how();
    EXPECT_EQ(read_file(f.dir / "calc.args"), recorded("./cpropep/cpropep", {}));
}

TEST(Runcp, EndsAsTheCalculatorEnds) {
    for (const char* status : {"1", "2", "3", "10", "255"}) {
        folder f(recording_calculator(status));
        run_result r = f.run(f.dir.path, "./runcp", grid_args);
        EXPECT_TRUE(r.exited(atoi(status))) << status << ": " << r.how();
        EXPECT_EQ(r.out, "1 2 3 4\n") << status;
    }
    folder f("#!/bin/sh\necho 1 2\nkill -KILL $$\n");
    run_result r = f.run(f.dir.path, "./runcp", grid_args);
    ASSERT_TRUE(r.signalled()) << r.how();
    EXPECT_EQ(WTERMSIG(r.wait_status), SIGKILL);
    EXPECT_EQ(r.out, "1 2\n");
    EXPECT_EQ(r.err, "");
}

TEST(Runcp, TheCalculatorGetsTheSameEnvironment) {
    folder f(
        "#!/bin/sh\nprintf '[%s]\\n' \"$RUNCP_TEST_PROBE\" \"${RUNCP_TEST_UNSET-unset}\" > "
        "calc.env\n");
    const char* probe = "a b\tc 'd' \"$(e)\"";
    ASSERT_EQ(setenv("RUNCP_TEST_PROBE", probe, 1), 0);
    unsetenv("RUNCP_TEST_UNSET");
    const run_result r = f.run(f.dir.path, "./runcp", grid_args);
    unsetenv("RUNCP_TEST_PROBE");
    EXPECT_TRUE(r.exited(0)) << r.how();
    EXPECT_EQ(read_file(f.dir / "calc.env"), "[" + std::string(probe) + "]\n[unset]\n");
}

// "./" repeated to at least `size` characters, then "runcp": the same
// program, by a name of about that length.
std::string long_name(std::size_t size) {
    std::string name;
    while (name.size() < size)
        name += "./";
    return name + "runcp";
}

// Names and argument lists of every size: a long name whose calculator's
// name still fits the system's limit, and more arguments than any grid has.
TEST(Runcp, LongNamesAndManyArguments) {
    folder f(recording_calculator("0"));
    const std::string name = long_name(4000);
    run_result r = f.run(f.dir.path, name, grid_args);
    EXPECT_TRUE(r.exited(0)) << r.how() << "\n" << r.err.substr(0, 200);
    EXPECT_EQ(read_file(f.dir / "calc.args"),
              recorded(name.substr(0, name.size() - 6) + "/cpropep/cpropep", grid_args));

    std::vector<std::string> many;
    for (int i = 0; i < 5000; ++i)
        many.push_back(std::to_string(i));
    r = f.run(f.dir.path, "./runcp", many);
    EXPECT_TRUE(r.exited(0)) << r.how();
    EXPECT_EQ(read_file(f.dir / "calc.args"), recorded("./cpropep/cpropep", many));
}

TEST(Runcp, FindsTheCalculatorInTheFolderOfItsName) {
    // Started from elsewhere by a full name: that folder's calculator, run
    // in the working folder.
    folder f(recording_calculator("0"));
    temp_dir elsewhere;
    run_result r = f.run(elsewhere.path, f.dir / "runcp", grid_args);
    EXPECT_TRUE(r.exited(0)) << r.how() << "\n" << r.err;
    EXPECT_EQ(read_file(elsewhere / "calc.args"), recorded(f.dir / "cpropep/cpropep", grid_args));

    // A name with no folder in it (found on the command path): the working
    // folder's calculator.
    r = f.run(f.dir.path, "runcp", grid_args);
    EXPECT_TRUE(r.exited(0)) << r.how();
    EXPECT_EQ(read_file(f.dir / "calc.args"), recorded("./cpropep/cpropep", grid_args));
}

TEST(Runcp, CalculatorThatCannotBeStarted) {
    {
        folder f("");
        run_result r = f.run(f.dir.path, "./runcp", grid_args);
        EXPECT_TRUE(r.exited(127)) << r.how();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "./runcp: cannot run ./cpropep/cpropep: No such file or directory\n");
    }
    {
        folder f(recording_calculator("0"), 0644);
        run_result r = f.run(f.dir.path, "./runcp", grid_args);
        EXPECT_TRUE(r.exited(126)) << r.how();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "./runcp: cannot run ./cpropep/cpropep: Permission denied\n");
        EXPECT_FALSE(pt_test::exists(f.dir / "calc.args"));
    }
    {
        // A name too long for the system: the calculator's is longer still.
        folder f(recording_calculator("0"));
        const std::string name = long_name(5000);
        run_result r = f.run(f.dir.path, name, grid_args);
        EXPECT_TRUE(r.exited(126)) << r.how();
        EXPECT_EQ(r.err, name + ": cannot run " + name.substr(0, name.size() - 6)
                             + "/cpropep/cpropep: File name too long\n");
        EXPECT_FALSE(pt_test::exists(f.dir / "calc.args"));
    }
    {
        // cpropep/cpropep is a folder.
        folder f("");
        mkdir((f.dir / "cpropep").c_str(), 0755);
        mkdir((f.dir / "cpropep/cpropep").c_str(), 0755);
        run_result r = f.run(f.dir.path, "./runcp", grid_args);
        EXPECT_TRUE(r.exited(126)) << r.how();
        EXPECT_EQ(r.err, "./runcp: cannot run ./cpropep/cpropep: Permission denied\n");
    }
}

// With the built calculator beside it, as in the run folder the build lays
// out, runcp is that calculator's grid mode: the same output, messages and
// status as the calculator started there, with the data of the
// calculator's own folder, found through links; and it runs no calculator
// that may not be run.
TEST(Runcp, TheCalculatorBesideItIsItsGridMode) {
    const std::string runcp = read_file(RUNCP_EXE);
    const std::string calculator = read_file(CPROPEP_EXE);
    const std::string data = CPROPEP_DATA_DIR;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool thermo, linked;
    };
    const Case cases[] = {
        {"a grid", grid_args, true, false},
        {"a grid, the calculator's folder a link", grid_args, true, true},
        {"bad arguments", {" 10 15", " 30", "5"}, true, false},
        {"no thermo.dat", grid_args, false, false},
    };
    for (const Case& c : cases) {
        temp_dir run, elsewhere;
        write_file(run / "runcp", runcp, 0755);
        const std::string folder = c.linked ? elsewhere / "calc" : run / "cpropep";
        mkdir(folder.c_str(), 0755);
        if (c.linked) {
            ASSERT_EQ(symlink(folder.c_str(), (run / "cpropep").c_str()), 0);
        }
        write_file(folder + "/cpropep", calculator, 0755);
        write_file(folder + "/propellants.csv", read_file(data + "/propellants.csv"));
        if (c.thermo)
            write_file(folder + "/thermo.dat", read_file(data + "/thermo.dat"));

        std::vector<std::string> direct = {"./cpropep/cpropep", "--grid"};
        direct.insert(direct.end(), c.args.begin(), c.args.end());
        const run_result want = pt_test::run_in(run.path, run / "cpropep/cpropep", direct);
        std::vector<std::string> argv = {"./runcp"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const run_result got = pt_test::run_in(run.path, run / "runcp", argv);
        EXPECT_EQ(got.wait_status, want.wait_status) << c.what << ": " << got.how();
        EXPECT_EQ(got.out, want.out) << c.what;
        EXPECT_EQ(got.err, want.err) << c.what;
        if (c.thermo && c.args.size() == 6) {
            EXPECT_TRUE(got.exited(0)) << c.what << ": " << got.how() << "\n" << got.err;
            EXPECT_EQ(std::count(got.out.begin(), got.out.end(), '\n'), 6) << c.what;
        } else {
            EXPECT_TRUE(got.exited(2)) << c.what << ": " << got.how();
        }
    }

    // The calculator, but not runnable: not run, as a shell's exec.
    temp_dir run;
    write_file(run / "runcp", runcp, 0755);
    mkdir((run / "cpropep").c_str(), 0755);
    write_file(run / "cpropep/cpropep", calculator, 0644);
    write_file(run / "cpropep/propellants.csv", read_file(data + "/propellants.csv"));
    write_file(run / "cpropep/thermo.dat", read_file(data + "/thermo.dat"));
    std::vector<std::string> argv = {"./runcp"};
    argv.insert(argv.end(), grid_args.begin(), grid_args.end());
    const run_result r = pt_test::run_in(run.path, run / "runcp", argv);
    EXPECT_TRUE(r.exited(126)) << r.how();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "./runcp: cannot run ./cpropep/cpropep: Permission denied\n");
}

TEST(Runcp, TheToolsDefaultModeThroughIt) {
    // perf_table starts ./runcp through the command processor with the fuel
    // name quoted; the calculator gets the six arguments as the tool made
    // them, and its 425 lines make the table.
    folder f(
        "#!/bin/sh\n"
        "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > "
        "calc.args\n"
        "i=0\n"
        "while [ $i -lt 425 ]; do echo 1 2 3 4; i=$((i + 1)); done\n");
    const std::string fuel = "it's $(x) `y`";
    write_file(f.dir / "fuel.csv",
               "fuel,N,A,K,Density,cpropep\n" + fuel + ",0,0,0,930,2\nnitrous,0,0,0,785,1\n");
    run_result r = pt_test::run_in(f.dir.path, PERF_TABLE_EXE, {"perf_table", "t.tab", "5", fuel});
    EXPECT_TRUE(r.exited(0)) << r.how() << "\n" << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(
        read_file(f.dir / "calc.args"),
        "7\n[--grid]\n"
        "[ 10 15 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90 95 100 105 110 120 150 200 1000]\n"
        "[ 30 50 75 100 125 150 175 200 250 300 350 400 450 500 600 700 800]\n"
        "[5.000000]\n["
            + fuel + "]\n[2]\n[1]\n");
    EXPECT_EQ(read_file(f.dir / "t.tab").size(), 425u * 56u);

    // Without a calculator: the missing program named on standard error,
    // then the tool's own failure, and no table.
    unlink((f.dir / "cpropep/cpropep").c_str());
    r = pt_test::run_in(f.dir.path, PERF_TABLE_EXE, {"perf_table", "u.tab", "5", fuel});
    EXPECT_TRUE(r.exited(1)) << r.how();
    const std::string want =
        "./runcp: cannot run ./cpropep/cpropep: No such file or directory\n"
        "perf_table: cannot parse return from: ./runcp \"";
    EXPECT_EQ(r.err.compare(0, want.size(), want), 0) << r.err;
    EXPECT_EQ(r.err.find('\n', want.size()), r.err.size() - 1) << r.err;
    EXPECT_FALSE(pt_test::exists(f.dir / "u.tab"));
}

}  // namespace
