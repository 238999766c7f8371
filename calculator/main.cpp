// cpropep: chemical-equilibrium rocket performance of a propellant mixture.
//
//   cpropep -f <deck>
//       deck mode: solves the problems of the deck and prints the report;
//   cpropep --grid <ratios> <pressures> <area ratio> <fuel name> <fuel number> <oxidiser number>
//       grid mode: solves a whole grid of frozen problems and prints one
//       line of four numbers per point
// (see modes.h). The data files "thermo.dat" and "propellants.csv" are read
// from the folder that holds the executable.
//
// Exit status: 0 after a successful calculation; 2 for a bad command line,
// deck or data file; 3 when a problem has no solution; 1 when the output
// cannot be written; 4 when memory runs out. Every failure prints one line
// on standard error and nothing on standard output.
#include <new>
#include <string>
#include <vector>

#include "input_files.h"
#include "modes.h"

namespace {

[[noreturn]] void usage(const std::string& why) {
    die(kExitInput,
        "cpropep: " + why +
            " (usage: cpropep -f <deck> | cpropep --grid <ratios> <pressures> <area ratio> "
            "<fuel name> <fuel number> <oxidiser number>)");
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
