// per_point_run: the per-point sweep: one calculator run per grid point.
#ifndef PER_POINT_RUN_H
#define PER_POINT_RUN_H

#include <sched.h>
#include <signal.h>

#include "perf_table.h"

enum {
    DECK_PATH_SIZE = 256,     // the deck path buffer
    CHILD_CHDIR_FAILED = 10,  // the calculator run's statuses for its own failures
    CHILD_EXEC_FAILED = 11
};

// What a sweep holds for its whole run.
struct sweep_state {
    char deck[DECK_PATH_SIZE];  // the deck's path, "./cpropep/cpro.input"
    int deck_fd;                // the deck, open and locked against other sweeps
    int pinned;                 // 1 while this process is kept on one processor
    cpu_set_t cpus;             // the processors it may use, each calculator run's
    sigset_t caught;            // the signals it has a handler for
};

// Fills every record of run->data by one calculator run per point, or
// ends the process with exit status 1.
void cpropep_exec(run_context* run, double NZR, const char* fuel);

// One calculator run of the sweep for the point (OF, CP and NZR set);
// returns only when it succeeded and all four results were found.
void cpropep_once(run_context* run, const sweep_state* sweep, perf_point* point, const char* fuel);

#endif
