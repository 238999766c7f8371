/* Runs several commands in turn, one run of each after another (the order
 * reversed every other turn), N turns, and prints the median and quartiles
 * of each command's wall time from fork to reaped, and the ratio of each
 * median to the last command's. Taking the runs of all commands side by
 * side, run by run, keeps the machine's load, which changes from second to
 * second on a shared machine, out of their comparison far better than
 * timing one command's runs after another's.
 *
 * usage: interleave N '[NAME@]DIR:PROGRAM ARG...' ...
 *   each command (printed as NAME, or as given) is run in DIR, its words
 *   split at blanks, standard output
 *   and error to /dev/null; a run that does not exit with status 0 stops
 *   the whole. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MAX_COMMANDS = 16, MAX_WORDS = 32 };

struct command {
    const char* name;
    char* dir;
    char* argv[MAX_WORDS + 1];
    double* times;  // microseconds
};

static double now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int by_value(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double run(const struct command* c) {
    int status;
    double start = now_us();
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        exit(1);
    }
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(c->dir) != 0)
            _exit(126);
        execv(c->argv[0], c->argv);
        _exit(127);
    }
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "interleave: %s failed\n", c->name);
        exit(1);
    }
    return now_us() - start;
}

int main(int argc, char** argv) {
    struct command commands[MAX_COMMANDS];
    int n, k = argc - 2;

    if (argc < 3 || k > MAX_COMMANDS || (n = atoi(argv[1])) < 1) {
        fprintf(stderr, "usage: interleave N '[NAME@]DIR:PROGRAM ARG...' ...\n");
        return 2;
    }
    for (int j = 0; j < k; j++) {
        struct command* c = &commands[j];
        char* text = strdup(argv[2 + j]);
        char* at = strchr(text, '@');
        char* colon = strchr(text, ':');
        int w = 0;
        if (text == NULL || colon == NULL) {
            fprintf(stderr, "interleave: no DIR: in %s\n", argv[2 + j]);
            return 2;
        }
        c->name = argv[2 + j];
        if (at != NULL && at < colon) {
            *at = '\0';
            c->name = text;
            text = at + 1;
        }
        *colon = '\0';
        c->dir = text;
        for (char* word = strtok(colon + 1, " "); word != NULL && w < MAX_WORDS;
             word = strtok(NULL, " "))
            c->argv[w++] = word;
        c->argv[w] = NULL;
        c->times = malloc(sizeof(double) * (size_t)n);
        if (w == 0 || c->times == NULL)
            return 2;
    }
    for (int i = 0; i < n; i++)
        for (int j = 0; j < k; j++) {
            int at = i % 2 ? k - 1 - j : j;
            commands[at].times[i] = run(&commands[at]);
        }
    for (int j = 0; j < k; j++)
        qsort(commands[j].times, (size_t)n, sizeof(double), by_value);
    for (int j = 0; j < k; j++) {
        const double* t = commands[j].times;
        printf("%-40s median %10.1f us  (quartiles %.1f, %.1f)  / last %.3f\n", commands[j].name,
               t[n / 2], t[n / 4], t[3 * n / 4], t[n / 2] / commands[k - 1].times[n / 2]);
    }
    return 0;
}
