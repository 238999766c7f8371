// calc_run: the calculator runs: the batch run through the grid script, the
// per-point runs and the calculator report parser.
#ifndef CALC_RUN_H
#define CALC_RUN_H

#include <stddef.h>
#include <stdio.h>

#include "perf_table.h"

#define RUNCP_PATH "./runcp"     // the grid script
#define CPROPEP_DIR "./cpropep"  // the calculator's directory
#define CPROPEP_PROG "cpropep"   // the calculator, inside CPROPEP_DIR
#define DECK_NAME "cpro.input"   // the input deck, inside CPROPEP_DIR

enum {
    CMD_SIZE = 1024,          // the grid-script command buffer
    DECK_PATH_SIZE = 256,     // the deck path buffer
    REPORT_LINE_SIZE = 256,   // the report parser's line buffer
    CHILD_CHDIR_FAILED = 10,  // exit statuses of the per-point child
    CHILD_EXEC_FAILED = 11
};

// Fills every record of data through one run of "./runcp", or ends
// the process with exit status 1.
void cpropep_system(double NZR, const char* fuel);

// Composes the grid-script command into cmd (CMD_SIZE bytes), the fuel name
// single-quoted (each ' written as '\'') so that the command processor
// hands it over as one uninterpreted word. Returns 0, or 1 when the command would not fit (cmd is
// then unspecified). Writes no message.
int runcp_command(char* cmd, double NZR, const char* fuel);

// Fills every record of data by one calculator run per point, or
// ends the process with exit status 1.
void cpropep_exec(double NZR, const char* fuel);

// One calculator run for the point (OF, CP and NZR set); returns
// only when it succeeded and all four results were found.
void cpropep_once(perf_point* point, const char* fuel);

// Reads the report to its end into point's Isp, Cs, Cf and Ep;
// returns how many of them are missing, after one message for each.
int parse_data_return(FILE* stream, perf_point* point);

// Takes the further results of a report row into x (EXTRA_COUNT values,
// see extra): the rows of temperature, molar mass, Cp, gamma, sound speed,
// condensed fraction (chamber, throat, exit), Mach number and vacuum Isp
// (the exit's). Other lines change nothing.
void report_extra_line(const char* line, double* x);

// The name field of line, ended in place, or NULL.
char* getstr(char* line);

// The number after the line's last blank; 0.0 when the line holds
// no blank (the implementer's choice: a result without a number is missing).
double getnum(const char* line);

#endif
