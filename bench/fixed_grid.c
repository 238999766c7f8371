/* A grid script with no physics: whatever its arguments, prints the same
 * four numbers for each of the 425 points of the table tool's grid, in the
 * layout of the calculator's grid mode. The floor the default mode is
 * compared against: the tool, its command processor and one more static
 * program, and nothing else. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(void) {
    static const char line[] = "246.8241234 1612.043218 1.501422567 0.4152376043\n";
    static char text[425 * (sizeof line - 1)];
    size_t n = sizeof line - 1;

    for (int k = 0; k < 425; k++)
        memcpy(text + k * n, line, n);
    for (size_t done = 0; done < sizeof text;) {
        ssize_t got = write(1, text + done, sizeof text - done);
        if (got <= 0)
            return 1;
        done += (size_t)got;
    }
    return 0;
}
