// fuel_data: the fuel table lookup.
#ifndef FUEL_DATA_H
#define FUEL_DATA_H

#include <stdint.h>

// One fuel table row's values.
struct fuel_info {
    double N;
    double A;
    double K;
    double Density;
    int32_t cpropep;  // the calculator's number for this propellant
};

enum { FUEL_COLUMNS = 6, FUEL_LINE_SIZE = 256 };

// The six expected column headings, in order.
extern const char* const columns[FUEL_COLUMNS];

// The fuel table's path, relative to the working directory.
#define FUEL_TABLE "fuel.csv"

// What the last failed lookup adds to its message and the caller's (the
// nearest name and the table's rows after a name not found; the run folder
// after a fuel table not found), for the caller to print after them: lines
// each beginning with a tab; "" when there is nothing to add.
enum { FUEL_HINT_SIZE = 2048 };
extern char fuel_hint[FUEL_HINT_SIZE];

// Finds the row of name (ASCII case ignored) in "fuel.csv" and fills out.
// Returns 0 when found, 1 after a failure that it has reported (messages
// beginning with myname).
int fuel_data(const char* myname, const char* name, fuel_info* out);

#endif
