/* runcp: grid script of the table tool perf_table. Hands its arguments (ratio
 * list, pressure list, area ratio, fuel name, fuel number, oxidiser number)
 * to the calculator's grid mode, which prints the four results of every
 * point: it replaces itself with
 *
 *     <its own folder>/cpropep/cpropep --grid ARGS...
 *
 * where its own folder is the part of the name it was started by up to the
 * last '/' ("." when the name holds none), as "./runcp" started from the run
 * folder. The calculator's exit status is the script's. A calculator that
 * cannot be started: one line on standard error and exit status 127 when it
 * is missing, 126 when it is there but cannot be run, as a shell's exec.
 *
 * A small static program rather than a shell script: the tool starts it
 * through its command processor for every table, and a shell reading a
 * script costs more than the exec itself. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char calculator[] = "/cpropep/cpropep";

int main(int argc, char** argv) {
    const char* name = argc > 0 && argv[0] != NULL ? argv[0] : "runcp";
    const char* slash = strrchr(name, '/');
    const char* folder = slash != NULL ? name : ".";
    size_t folder_len = slash != NULL ? (size_t)(slash - name) : 1;
    char* path = malloc(folder_len + sizeof calculator);
    char** args = malloc(((size_t)(argc > 1 ? argc : 1) + 2) * sizeof *args);
    int n = 0;

    if (path == NULL || args == NULL) {
        fprintf(stderr, "%s: out of memory\n", name);
        free(args);
        free(path);
        return 126;
    }
    memcpy(path, folder, folder_len);
    memcpy(path + folder_len, calculator, sizeof calculator);

    args[n++] = path;
    args[n++] = (char*)"--grid";
    for (int k = 1; k < argc; k++)
        args[n++] = argv[k];
    args[n] = NULL;
    execv(path, args);

    int failure = errno;
    fprintf(stderr, "%s: cannot run %s: %s\n", name, path, strerror(failure));
    free(args);
    free(path);
    return failure == ENOENT || failure == ENOTDIR ? 127 : 126;
}
