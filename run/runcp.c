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
 * script costs more than the exec itself.
 *
 * Built with RUNCP_FAST_START (x86-64, GCC), the program starts at
 * runcp_entry instead: it makes the calculator's name and arguments from
 * the initial stack with no help from the C library and execs it at once,
 * which skips the library's own start-up (on a virtual machine, its probing
 * of the processor's features is most of the cost of starting a small
 * static program). Only when that exec fails, or the name does not fit, does
 * it go on to the library's start and main below, which try again and
 * report the failure. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char calculator[] = "/cpropep/cpropep";

#ifdef RUNCP_FAST_START
/* Nothing here may use the C library, which has not started: no errno, no
 * string functions (the build keeps the compiler from making calls of the
 * loops below), no stack protector. */

enum { fast_path_max = 4096, fast_args_max = 4096 };

static long fast_execve(const char* path, char* const* argv, char* const* envp) {
    long ret;
    __asm__ volatile("syscall"
                     : "=a"(ret)
                     : "0"(59L), "D"(path), "S"(argv), "d"(envp)
                     : "rcx", "r11", "memory");
    return ret;
}

/* sp: the initial stack, argc then argv[0..argc-1], a null, the environment
 * and a null. Returns only when the calculator could not be started. */
void runcp_fast(long* sp) {
    const long argc = sp[0];
    char** argv = (char**)(sp + 1);
    char** envp = argv + argc + 1;
    const char* name = argc > 0 && argv[0] != NULL ? argv[0] : "runcp";
    char path[fast_path_max + sizeof calculator];
    char* args[fast_args_max + 3];
    size_t len = 0, folder_len = 1, i;
    long slash = -1, n = 0;

    if (argc > fast_args_max)
        return;
    for (; name[len] != '\0'; len++) {
        if (len >= fast_path_max)
            return;
        if (name[len] == '/')
            slash = (long)len;
    }
    /* The folder: the name up to its last '/', or "." when it holds none. */
    if (slash >= 0) {
        folder_len = (size_t)slash;
        for (i = 0; i < folder_len; i++)
            path[i] = name[i];
    } else {
        path[0] = '.';
    }
    for (i = 0; i < sizeof calculator; i++)
        path[folder_len + i] = calculator[i];

    args[n++] = path;
    args[n++] = (char*)"--grid";
    for (long k = 1; k < argc; k++)
        args[n++] = argv[k];
    args[n] = NULL;
    fast_execve(path, args, envp);
}

/* The entry point: the initial stack pointer goes to runcp_fast; if that
 * returns, the stack and %rdx are put back as the kernel left them and the
 * C library's own entry point runs the program as usual. */
__asm__(
    ".text\n"
    ".globl runcp_entry\n"
    ".type runcp_entry, @function\n"
    "runcp_entry:\n"
    "    mov %rsp, %rbx\n"
    "    mov %rdx, %r12\n"
    "    mov %rsp, %rdi\n"
    "    and $-16, %rsp\n"
    "    call runcp_fast\n"
    "    mov %rbx, %rsp\n"
    "    mov %r12, %rdx\n"
    "    xor %ebp, %ebp\n"
    "    jmp _start\n"
    ".size runcp_entry, .-runcp_entry\n");
#endif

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
