// The table tool perf_table: the driver does the whole run.
#include "perf_table.h"

int main(int argc, char** argv) { return perf_table_main(argc, argv); }
