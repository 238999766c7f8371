// report_parser: the calculator report parser.
#ifndef REPORT_PARSER_H
#define REPORT_PARSER_H

#include <stdio.h>

#include "perf_table.h"

enum { REPORT_LINE_SIZE = 256 };  // the parser's line buffer

// Reads the report to its end into point's Isp, Cs, Cf and Ep; returns how
// many of them are missing, after one message for each (beginning with
// myname). fuel_long_name holds the fuel's name taken from the reports
// before (or none); the composition is searched for it only while there is
// none, and it is set from the three lines after the composition heading.
int parse_data_return(const char* myname, FILE* stream, perf_point* point,
                      fuel_name* fuel_long_name);

// What a sweep asks of the report beyond parse_data_return: the oxidiser's
// composition line is never the fuel's, whatever its name (liquid oxygen,
// or another propellant in the "nitrous" row's place), when its number is
// not the fuel's; and the further results (EXTRA_COUNT values, see
// run_context::extra) into extra, unless it is null.
struct report_wants {
    int oxidiser_number;
    int fuel_number;
    double* extra;
};

// parse_data_return with these wants.
int parse_report(const char* myname, FILE* stream, perf_point* point, fuel_name* fuel_long_name,
                 const report_wants* wants);

// Takes the further results of a report row into x (EXTRA_COUNT values):
// the rows of temperature, molar mass, Cp, gamma, sound speed, condensed
// fraction (chamber, throat, exit), Mach number and vacuum Isp (the
// exit's). Other lines change nothing.
void report_extra_line(const char* line, double* x);

// The name field of line, ended in place, or NULL.
char* getstr(char* line);

// The number after the line's last blank; 0.0 when the line holds
// no blank (a result without a number is missing).
double getnum(const char* line);

#endif
