// grid_script_run: the batch run through the grid script.
#include "grid_script_run.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include "calc_run.h"

// Appends text at cmd[*len], keeping the command within CMD_SIZE - 1
// characters. Returns 1 when it would not fit.
static int cmd_append(char* cmd, size_t* len, const char* text) {
    size_t n = strlen(text);

    if (*len + n > CMD_SIZE - 1)
        return 1;
    memcpy(cmd + *len, text, n + 1);
    *len += n;
    return 0;
}

// Longest command allowed when each value of a grid list is appended (the
// command so far plus the value's text, its blank included): 1,013
// characters in the ratio list and 991 in the pressure list, 11 and 33 short
// of the command buffer; beyond them the command is "too long". With the
// built-in grid the command is 160 characters long before its tail, far from
// either.
enum {
    RATIO_LIST_LIMIT = CMD_SIZE - 11,    // 1,013
    PRESSURE_LIST_LIMIT = CMD_SIZE - 33  // 991
};
static_assert(RATIO_LIST_LIMIT == 1013 && PRESSURE_LIST_LIMIT == 991,
              "the grid lists' length limits are fixed");

// Appends one grid list in double quotes: a blank and the whole number of
// scale × value for each value; the command so far plus each value's text
// must stay within limit.
static int cmd_append_list(char* cmd, size_t* len, const double* values, int count, double scale,
                           size_t limit) {
    char text[64];

    if (cmd_append(cmd, len, " \""))
        return 1;
    for (int k = 0; k < count; k++) {
        snprintf(text, sizeof text, " %.0f", values[k] * scale);
        if (*len + strlen(text) > limit)
            return 1;
        if (cmd_append(cmd, len, text))
            return 1;
    }
    return cmd_append(cmd, len, "\"");
}

int runcp_command(const run_context* run, char* cmd, double NZR, const char* fuel) {
    char text[400];  // a finite %f of a binary64 is at most 317 characters
    size_t len = 0;

    cmd[0] = '\0';
    if (cmd_append(cmd, &len, RUNCP_PATH))
        return 1;
    // A model other than the default, and the wish for every result, go
    // before the six arguments, so that a grid script that knows only the
    // six takes them for its ratio list and fails rather than print frozen
    // values of the four results: --model=shifting, --all. The default
    // command is the same as ever.
    if (run->model != MODEL_FROZEN) {
        snprintf(text, sizeof text, " --model=%s", model_name(run->model));
        if (cmd_append(cmd, &len, text))
            return 1;
    }
    if (run->all_results && cmd_append(cmd, &len, " --all"))
        return 1;
    if (cmd_append_list(cmd, &len, OFvector, OF_COUNT, 10.0, RATIO_LIST_LIMIT))
        return 1;
    if (cmd_append_list(cmd, &len, CPvector, CP_COUNT, 1.0, PRESSURE_LIST_LIMIT))
        return 1;

    // The tail: area ratio, fuel name quoted as one word, the two numbers.
    snprintf(text, sizeof text, " %f '", NZR);
    if (cmd_append(cmd, &len, text))
        return 1;
    for (const char* p = fuel; *p != '\0'; p++) {
        if (*p == '\'') {
            if (cmd_append(cmd, &len, "'\\''"))
                return 1;
        } else {
            if (len + 1 > CMD_SIZE - 1)
                return 1;
            cmd[len++] = *p;
            cmd[len] = '\0';
        }
    }
    snprintf(text, sizeof text, "' %d %d", (int)run->fuel_cpropep, (int)run->nitrous_cpropep);
    return cmd_append(cmd, &len, text);
}

void cpropep_system(run_context* run, double NZR, const char* fuel) {
    char cmd[CMD_SIZE];
    FILE* f;
    int status;

    if (runcp_command(run, cmd, NZR, fuel) != 0) {
        fprintf(stderr, "%s: cmd line too long\n", run->myname);
        exit(1);
    }

    f = popen(cmd, "r");
    if (f == NULL) {
        fprintf(stderr, "%s: cannot run: %s\n", run->myname, cmd);
        exit(1);
    }

    for (int i = 0; i < OF_COUNT; i++) {
        for (int j = 0; j < CP_COUNT; j++) {
            perf_point* p = &run->data[i * CP_COUNT + j];
            int got;

            p->OF = OFvector[i];
            p->CP = CPvector[j];
            p->NZR = NZR;
            got = fscanf(f, "%lf%lf%lf%lf", &p->Isp, &p->Cs, &p->Cf, &p->Ep);
            for (int k = 0; got == 4 && run->all_results && k < EXTRA_COUNT; k++)
                if (fscanf(f, "%lf", &run->extra[i * CP_COUNT + j][k]) != 1)
                    got = 0;
            if (got != 4) {
                fprintf(stderr, "%s: cannot parse return from: %s\n", run->myname, cmd);
                exit(1);
            }
            const double cs = p->Cs;
            p->Cs *= FEET_PER_METRE;
            if (!results_finite(run, p, cs, "the grid script " RUNCP_PATH))
                exit(1);
        }
    }

    // The script's end: an exit status other than 0, or an end by a signal,
    // is a failure whatever it printed. An end by SIGPIPE (or the status
    // 128 + SIGPIPE by which the command processor reports it) is the
    // script's writing beyond the numbers read, into the pipe closed here.
    status = pclose(f);
    if (status == -1) {
        int e = errno;
        fprintf(stderr, "%s: cannot wait for the grid script %s\n", run->myname, RUNCP_PATH);
        errno = e;
        perror("pclose");
        exit(1);
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGPIPE) {
        fprintf(stderr, "%s: the grid script %s was ended by signal %d (%s)\n", run->myname,
                RUNCP_PATH, WTERMSIG(status), strsignal(WTERMSIG(status)));
        exit(1);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 128 + SIGPIPE) {
        fprintf(stderr, "%s: the grid script %s exited with status %d\n", run->myname, RUNCP_PATH,
                WEXITSTATUS(status));
        exit(1);
    }
}
