// grid_script_run: the batch run: one run of the grid script for the whole
// grid.
#ifndef GRID_SCRIPT_RUN_H
#define GRID_SCRIPT_RUN_H

#include "perf_table.h"

enum { CMD_SIZE = 1024 };  // the grid-script command buffer

// Fills every record of run->data through one run of "./runcp", or ends
// the process with exit status 1.
void cpropep_system(run_context* run, double NZR, const char* fuel);

// Composes the grid-script command into cmd (CMD_SIZE bytes), the fuel name
// single-quoted (each ' written as '\'') so that the command processor
// hands it over as one uninterpreted word. Returns 0, or 1 when the command
// would not fit (cmd is then unspecified). Writes no message.
int runcp_command(const run_context* run, char* cmd, double NZR, const char* fuel);

#endif
