// perf_table: the table driver: the program-wide run state, the
// operating-point grid, the result table and the table file.
#ifndef PERF_TABLE_H
#define PERF_TABLE_H

#include <stddef.h>
#include <stdint.h>

// One grid point's record: seven IEEE 754 binary64 values, in file order.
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
    OF_COUNT = 25,                      // ratios in OFvector
    CP_COUNT = 17,                      // pressures in CPvector
    POINT_COUNT = OF_COUNT * CP_COUNT,  // 425 records in data
    RECORD_BYTES = 56,
    TABLE_BYTES = POINT_COUNT * RECORD_BYTES,  // 23,800 bytes in the file
    FUEL_LONG_NAME_SIZE = 256
};

static_assert(sizeof(double) == 8, "binary64 reals required");
static_assert(sizeof(perf_point) == RECORD_BYTES, "perf_point must be 56 bytes");
static_assert(offsetof(perf_point, Ep) == 48, "perf_point fields must be packed");
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the table file is written straight from memory: little-endian host required"
#endif

// Feet in a metre: 1/0.3048 rounded to the nearest binary64.
#define FEET_PER_METRE 3.2808398950131235

// The grid, constant and built in.
extern const double OFvector[OF_COUNT];
extern const double CPvector[CP_COUNT];

// The result table: record of (i, j) is data[i * CP_COUNT + j].
extern perf_point data[POINT_COUNT];

// Program-wide run state.
extern const char *myname;      // invocation name, prefix of every message
extern int exec_mode;           // 1 when "-e" was given: per-point sweep
extern int32_t fuel_cpropep;    // calculator number of the fuel
extern int32_t nitrous_cpropep; // calculator number of the oxidiser
// The fuel's name as the calculator spells it: a copy of the text,
// never a pointer into a line buffer; fuel_long_name_set is 0 for "none".
extern char fuel_long_name[FUEL_LONG_NAME_SIZE];
extern int fuel_long_name_set;

// Writes the usage line and ends the process with exit status 1.
[[noreturn]] void usage();

// The area ratio argument: the whole text must be a number (leading white space
// allowed), finite and at least 1. Returns 0 and sets *nzr, or returns 1.
int nzr_parse(const char *text, double *nzr);

// The area ratio as the calculator is given it: printed with six decimals
// ("%f", as in the deck and the grid script's arguments) and read back.
double nzr_as_given(double nzr);

#endif
