// The calculator's two modes, each from its arguments and input files to
// its output and exit status:
//  - deck mode, "cpropep -f <deck>": solves the problems of the deck (see
//    deck.h) and prints the report (see report.h) on standard output;
//  - grid mode, "cpropep --grid <ratios> <pressures> <area ratio> <fuel name>
//    <fuel number> <oxidiser number>": solves a whole grid of frozen
//    problems and prints one line of four numbers per point (see
//    grid_mode.h).
// Both read the data files of data_folder, which ends in '/' (see
// input_files.h). A failure prints one line on standard error and nothing
// on standard output, and ends the process with its exit status.
#pragma once

#include <string>
#include <vector>

// The exit statuses (0 after a successful calculation).
constexpr int kExitOutput = 1;      // the output cannot be written
constexpr int kExitInput = 2;       // a bad command line, deck or data file
constexpr int kExitNoSolution = 3;  // a problem has no solution
constexpr int kExitMemory = 4;      // memory has run out

// Ends the process with the status after printing the message as one line
// on standard error.
[[noreturn]] void die(int status, const std::string& message);

// Writes the line for memory run out on standard error, allocating nothing.
void write_out_of_memory();

int run_deck_mode(const std::string& data_folder, const std::string& deck_path);

// "cpropep --describe <number>...": what the propellants of these numbers
// are, for the notes a table carries beside it, as JSON lines on standard
// output: first the calculator (its version and the digest of each data
// file), then one object per number, in order: number, name, formula text,
// enthalpy as fed (kJ/mol; null for a blend), molar mass (g/mol; null for a
// blend), enthalpy per kilogram, density, and its components (the rows a
// blend resolves into, each with its mass fraction; a row that is no blend
// is its own one component).
int run_describe_mode(const std::string& data_folder, const std::vector<std::string>& args);

// "cpropep --version": the version, and the size and CRC-32 of each data
// file (or why it cannot be read).
int run_version_mode(const std::string& data_folder);

int run_grid_mode(const std::string& data_folder, const std::vector<std::string>& args);
