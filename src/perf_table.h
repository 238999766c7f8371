// perf_table: the table driver: the program-wide run state, the
// operating-point grid, the result table and the table file.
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

// The result table: record of (i, j) is data[i * CP_COUNT + j].
extern perf_point data[POINT_COUNT];

// Program-wide run state.
extern const char* myname;       // invocation name, prefix of every message
extern int exec_mode;            // 1 when "-e" was given: per-point sweep
extern int32_t fuel_cpropep;     // calculator number of the fuel
extern int32_t nitrous_cpropep;  // calculator number of the oxidiser
// The fuel's name as the calculator spells it: a copy of the text,
// never a pointer into a line buffer; fuel_long_name_set is 0 for "none".
extern char fuel_long_name[FUEL_LONG_NAME_SIZE];
extern int fuel_long_name_set;

// The expansion a table is made for (--model): frozen at the chamber
// composition (the default), frozen at the throat, shifting equilibrium.
enum table_model { MODEL_FROZEN, MODEL_THROAT, MODEL_SHIFTING };
extern int model;
// The fuel table's row of the oxidiser (--oxidiser): "nitrous" by default.
extern const char* oxidiser_name;
// Whether every result of each point is wanted (--all): then extra holds,
// for each record of data, the further values of the calculator's grid
// line with every result (the text of its report's rows): temperature,
// molar mass, Cp, gamma, sound speed and condensed mass fraction at chamber,
// throat and exit, the exit's Mach number and vacuum Isp.
enum { EXTRA_COUNT = 20 };
extern int all_results;
extern double extra[POINT_COUNT][EXTRA_COUNT];

// The model's name on the command line and in the notes ("frozen",
// "throat", "shifting").
const char* model_name(int m);

// Writes the usage line and ends the process with exit status 1.
[[noreturn]] void usage();

// The area ratio argument: the whole text must be a number (leading white space
// allowed), finite and at least 1. Returns 0 and sets *nzr, or returns 1.
int nzr_parse(const char* text, double* nzr);

// The area ratio as the calculator is given it: printed with six decimals
// ("%f", as in the deck and the grid script's arguments) and read back.
double nzr_as_given(double nzr);

#endif
