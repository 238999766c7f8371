// The four results a table holds, their names, units and number formats, and
// the best O/F of each chamber pressure.
#ifndef PERF_VIEW_RESULTS_H
#define PERF_VIEW_RESULTS_H

#include <string>

#include "table_file.h"

namespace perf_view {

enum class result { isp, cstar, cf, pe };

struct result_info {
    const char* option;     // name on the command line
    const char* symbol;     // short name, e.g. "Isp"
    const char* unit;       // "" when dimensionless
    const char* long_name;  // e.g. "Specific impulse"
    const char* format;     // printf format of a grid cell
    bool has_best;          // whether a largest value is "best"
    const char* no_best;    // why no best O/F is marked, when has_best is false
};

const result_info& info(result r);

// Looks up a result by its command-line name; false when there is none.
bool parse_result(const std::string& name, result& r);

// "Isp (s)", "Cf": the symbol with its unit, if any.
std::string label(result r);

double value(const perf_point& p, result r);

// O/F index of the largest value at pressure index j, the lowest O/F on a tie;
// -1 for a result that has no best (thrust coefficient, exit pressure) or a
// column with no comparable value.
int best_of_index(const perf_table& t, result r, int j);

}  // namespace perf_view

#endif
