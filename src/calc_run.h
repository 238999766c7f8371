// calc_run: the calculator runs: the batch run through the grid script, the
// calculator report parser and the per-point calculator runs, each a module
// of its own; and the paths through which the tool meets the grid script and
// the calculator.
#ifndef CALC_RUN_H
#define CALC_RUN_H

#define RUNCP_PATH "./runcp"     // the grid script
#define CPROPEP_DIR "./cpropep"  // the calculator's directory
#define CPROPEP_PROG "cpropep"   // the calculator, inside CPROPEP_DIR
#define DECK_NAME "cpro.input"   // the input deck, inside CPROPEP_DIR

#include "grid_script_run.h"
#include "per_point_run.h"
#include "report_parser.h"

#endif
