// The calculator as the run folder's grid script "runcp".
//
// The table tool starts "./runcp <ratios> <pressures> <area ratio> <fuel name>
// <fuel number> <oxidiser number>" through the command processor for every
// default-mode table, and the grid script hands its arguments to
//
//     <its own folder>/cpropep/cpropep --grid ARGS...
//
// where its own folder is the part of the name it was started by up to the
// last '/' ("." when the name holds none). The run folder's runcp is a copy
// of the calculator itself: when that calculator is this same program (the
// same build, told by the build id the linker writes into both), it runs the
// grid in this process, with the data files of that calculator's folder,
// exactly as the calculator started there would, and saves a program start
// per table. Any other calculator (another build, a stand-in) is started in
// its place, with the same arguments and environment; its exit status is the
// script's. A calculator that cannot be started: one line on standard error
// and exit status 127 when it is missing, 126 when it is there but cannot be
// run, as a shell's exec.
#pragma once

#include <string>
#include <vector>

// Whether argv0, the name the program was started by, names the grid
// script: its last part is "runcp".
bool started_as_grid_script(const char* argv0);

// Runs the grid script with the program's arguments. When the calculator
// beside it is this program, returns grid_mode(its data folder, ending in
// '/', and the grid arguments); otherwise replaces the process with that
// calculator, or returns 127 or 126 when it cannot be started.
int run_grid_script(int argc, char** argv,
                    int (*grid_mode)(const std::string& data_folder,
                                     const std::vector<std::string>& args));
