// perf_table: the table driver: the run state, the operating-point grid,
// the result table and the table file.
#ifndef PERF_TABLE_H
#define PERF_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include "perf_table/reader.h"
#include "perf_table/units.h"

// One grid point's record: seven IEEE 754 binary64 values, in file order.
// The layout is the reader's pt_point (perf_table/reader.h); the tool keeps
// its own field names, checked against it below.
struct perf_point {
    double OF;   // oxidiser-to-fuel mass ratio, OFvector[i]
    double CP;   // chamber pressure, psi, CPvector[j]
    double NZR;  // nozzle (supersonic) area ratio, from the command line
    double Isp;  // specific impulse, as the calculator reports it
    double Cs;   // characteristic velocity C*, feet per second
    double Cf;   // thrust coefficient, as reported
    double Ep;   // exit pressure, as reported
};

enum {
    OF_COUNT = PT_OF_COUNT,         // ratios in OFvector
    CP_COUNT = PT_CP_COUNT,         // pressures in CPvector
    POINT_COUNT = PT_RECORD_COUNT,  // 425 records in data
    RECORD_BYTES = PT_RECORD_BYTES,
    TABLE_BYTES = PT_TABLE_BYTES,  // 23,800 bytes in the file
    FUEL_LONG_NAME_SIZE = 256
};

static_assert(sizeof(double) == 8, "binary64 reals required");
static_assert(sizeof(perf_point) == sizeof(pt_point), "perf_point must be the reader's record");
static_assert(offsetof(perf_point, OF) == offsetof(pt_point, of)
                  && offsetof(perf_point, CP) == offsetof(pt_point, cp)
                  && offsetof(perf_point, NZR) == offsetof(pt_point, nzr)
                  && offsetof(perf_point, Isp) == offsetof(pt_point, isp)
                  && offsetof(perf_point, Cs) == offsetof(pt_point, cs)
                  && offsetof(perf_point, Cf) == offsetof(pt_point, cf)
                  && offsetof(perf_point, Ep) == offsetof(pt_point, ep),
              "perf_point fields must lie where the reader's do");
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the table file is written straight from memory: little-endian host required"
#endif

// Feet in a metre: 1/0.3048 rounded to the nearest binary64.
#define FEET_PER_METRE PT_FEET_PER_METRE

// The grid, constant and built in: the reader's pt_of_values and pt_cp_values.
inline const double (&OFvector)[OF_COUNT] = pt_of_values;
inline const double (&CPvector)[CP_COUNT] = pt_cp_values;

// The fuel's name as the calculator spells it, taken from its report: a
// copy of the text, never a pointer into a line buffer; set is 0 for "none".
struct fuel_name {
    int set;
    char text[FUEL_LONG_NAME_SIZE];
};

// The expansion a table is made for (--model): frozen at the chamber
// composition (the default), frozen at the throat, shifting equilibrium.
enum table_model { MODEL_FROZEN, MODEL_THROAT, MODEL_SHIFTING };

// The further values of each point with every result (--all), in the
// order of the calculator's grid line with every result (the text of its
// report's rows): temperature, molar mass, Cp, gamma, sound speed and
// condensed mass fraction at chamber, throat and exit, the exit's Mach
// number and vacuum Isp.
enum { EXTRA_COUNT = 20 };

// The run state and the result table: one per run, owned by the driver and
// handed to every function that reads or fills them.
struct run_context {
    const char* myname;            // invocation name, prefix of every message
    int exec_mode;                 // 1 when "-e" was given: per-point sweep
    int32_t fuel_cpropep;          // calculator number of the fuel
    int32_t nitrous_cpropep;       // calculator number of the oxidiser
    fuel_name fuel_long_name;      // the fuel's name as the calculator spells it
    perf_point data[POINT_COUNT];  // record of (i, j) is data[i * CP_COUNT + j]
    int model;                     // table_model, from --model
    const char* oxidiser_name;     // the oxidiser's fuel table row: "nitrous" or --oxidiser
    int all_results;               // --all: extra is filled
    double extra[POINT_COUNT][EXTRA_COUNT];
};

// The model's name on the command line and in the notes ("frozen",
// "throat", "shifting").
const char* model_name(int model);

// Writes the usage line and ends the process with exit status 1.
[[noreturn]] void usage(const char* myname);

// The area ratio argument: the whole text must be a number (leading white space
// allowed), finite and at least 1. Returns 0 and sets *nzr, or returns 1.
int nzr_parse(const char* text, double* nzr);

// The area ratio as the calculator is given it: printed with six decimals
// ("%f", as in the deck and the grid script's arguments) and read back.
double nzr_as_given(double nzr);

// Whether the four results of a point may go into the table: finite, as
// read and as stored (C* in feet per second; cs_read is C* as read). Writes
// one line naming the first that may not, with source (what gave it), the
// point and the value. Returns 1 when they may, 0 when not.
int results_finite(const run_context* run, const perf_point* p, double cs_read, const char* source);

// The whole run: command line to table file. Returns the exit status 0, or
// ends the process with exit status 1 after its messages.
int perf_table_main(int argc, char** argv);

#endif
