/* The trivial program of the start-up benchmark: does nothing. */
int main(void) { return 0; }
