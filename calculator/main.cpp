// cpropep: chemical-equilibrium rocket performance of a propellant mixture.
//
//   cpropep -f <deck>
//       deck mode: solves the problems of the deck and prints the report;
//   cpropep --grid [--model=<model>] [--all] <ratios> <pressures> <area ratio>
//                  <fuel name> <fuel number> <oxidiser number>
//       grid mode: solves a whole grid of frozen (or shifting) problems and
//       prints one line of four numbers (or, with --all, every result) per
//       point;
//   cpropep --describe <number>...
//       what the propellants of these numbers are, as JSON lines;
//   cpropep --version, cpropep --help
// (see modes.h). The data files "thermo.dat" and "propellants.csv" are read
// from the folder that holds the executable.
//
// Exit status: 0 after a successful calculation; 2 for a bad command line,
// deck or data file; 3 when a problem has no solution; 1 when the output
// cannot be written; 4 when memory runs out. Every failure prints one line
// on standard error and nothing on standard output.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "input_files.h"
#include "modes.h"

namespace {

constexpr char kHelp[] =
    "Usage: cpropep -f <deck>\n"
    "       cpropep --grid [--model=frozen|throat|shifting] [--all] <ratios> <pressures>\n"
    "                      <area ratio> <fuel name> <fuel number> <oxidiser number>\n"
    "       cpropep --describe <propellant number>...\n"
    "       cpropep --version | --help\n"
    "\n"
    "Chemical-equilibrium rocket performance of a propellant mixture.\n"
    "\n"
    "  -f <deck>        solve the problems of the deck (FR: frozen at the chamber,\n"
    "                   EQ: shifting equilibrium) and print the report\n"
    "  --grid ...       a whole grid of problems: <ratios> grams of oxidiser against\n"
    "                   10 g of fuel, <pressures> in psi; one line per point (ratio\n"
    "                   outer): Isp (s), C* (m/s), Cf, exit pressure (atm)\n"
    "    --model=frozen   frozen at the chamber composition (the default)\n"
    "    --model=throat   frozen at the throat: equilibrium up to it (FR with\n"
    "                     +freeze_at throat)\n"
    "    --model=shifting shifting equilibrium\n"
    "    --all            every result of a point on its line, not only the four\n"
    "  --describe N...  the propellants of these numbers of propellants.csv (name,\n"
    "                   formula, enthalpy, components), and the digests of the data\n"
    "                   files, as JSON lines\n"
    "  --version        the version, and the size and CRC-32 of each data file\n"
    "  --help           this text\n"
    "\n"
    "The data files thermo.dat and propellants.csv are read from the folder of the\n"
    "executable. Exit status: 0 success; 1 output not written; 2 bad command line,\n"
    "deck or data file; 3 no solution or a result refused by its checks; 4 out of\n"
    "memory.\n";

[[noreturn]] void usage(const std::string& why) {
    die(kExitInput,
        "cpropep: " + why +
            " (usage: cpropep -f <deck> | cpropep --grid [--model=<model>] [--all] <ratios> "
            "<pressures> <area ratio> <fuel name> <fuel number> <oxidiser number> | cpropep "
            "--describe <number>... | cpropep --version | cpropep --help)");
}

int run_main(int argc, char** argv) {
    const char* argv0 = argc > 0 ? argv[0] : "cpropep";
    if (argc < 2)
        usage("no arguments");
    const std::string option = argv[1];
    if (option == "-f") {
        if (argc != 3)
            usage("-f takes one deck file");
        return run_deck_mode(executable_folder(argv0), argv[2]);
    }
    if (option == "--help" || option == "-h") {
        if (argc != 2)
            usage("--help takes no arguments");
        std::fputs(kHelp, stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : kExitOutput;
    }
    if (option == "--version") {
        if (argc != 2)
            usage("--version takes no arguments");
        return run_version_mode(executable_folder(argv0));
    }
    if (option == "--describe")
        return run_describe_mode(executable_folder(argv0),
                                 std::vector<std::string>(argv + 2, argv + argc));
    if (option == "--grid")
        return run_grid_mode(executable_folder(argv0),
                             std::vector<std::string>(argv + 2, argv + argc));
    usage("unknown option \"" + option + "\"");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run_main(argc, argv);
    } catch (const std::bad_alloc&) {
        write_out_of_memory();
        return kExitMemory;
    }
}
