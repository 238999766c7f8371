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

// The name field of line, ended in place, or NULL.
char* getstr(char* line);

// The number after the line's last blank; 0.0 when the line holds
// no blank (a result without a number is missing).
double getnum(const char* line);

#endif
