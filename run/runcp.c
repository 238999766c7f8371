/* runcp: the run folder's grid script. The table tool starts
 *
 *     ./runcp <ratios> <pressures> <area ratio> <fuel name> <fuel number> <oxidiser number>
 *
 * through its command processor for every default-mode table, and runcp
 * replaces itself with the calculator's grid mode,
 *
 *     <its own folder>/cpropep/cpropep --grid ARGS...
 *
 * where its own folder is the part of the name it was started by up to the
 * last '/' ("." when the name holds none). The arguments and the environment
 * reach the calculator unchanged, whatever the calculator is (a stand-in
 * too), and its exit status or signal is the script's: no process stays
 * between. The calculator finds its data files beside itself, through any
 * links. A calculator that cannot be started: one line on standard error and
 * exit status 127 when it is missing, 126 when it is there but cannot be
 * run, as a shell's exec.
 *
 * A small static program rather than a shell script: a shell reading a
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
    const size_t folder_len = slash != NULL ? (size_t)(slash - name) : 1;
    char* path = malloc(folder_len + sizeof calculator);
    char** args = malloc(((size_t)(argc > 1 ? argc : 1) + 2) * sizeof *args);
    if (path == NULL || args == NULL) {
        fprintf(stderr, "%s: out of memory\n", name);
        free(args);
        free(path);
        return 126;
    }
    memcpy(path, folder, folder_len);
    memcpy(path + folder_len, calculator, sizeof calculator);

    int n = 0;
    args[n++] = path;
    args[n++] = (char*)"--grid";
    for (int k = 1; k < argc; k++)
        args[n++] = argv[k];
    args[n] = NULL;
    execv(path, args);

    const int failure = errno;
    fprintf(stderr, "%s: cannot run %s: %s\n", name, path, strerror(failure));
    free(args);
    free(path);
    return failure == ENOENT || failure == ENOTDIR ? 127 : 126;
}
