/*
 * Ties each result to its texts, its printf format and its field in a record. One constant table,
 * indexed by the enum, feeds the name look-up, the label and the search for the best O/F, which
 * reads the fields through the accessor.
 */
#include "results.h"

#include <cmath>

namespace perf_view {

namespace {

// Rows must keep the order of the enum `result`, whose value is the index here and in
// parse_result.
const result_info infos[] = {
    {"isp", "Isp", "s", "Specific impulse", "%.1f", true, ""},
    {"cstar", "C*", "ft/s", "Characteristic velocity", "%.0f", true, ""},
    // The largest Cf lies at the grid's edge (O/F 1): no design target.
    {"cf", "Cf", "", "Thrust coefficient", "%.4f", false,
     "the thrust coefficient is no design target"},
    // The exit pressure only follows from the nozzle; its largest value is no aim.
    {"pe", "Ep", "atm", "Exit pressure", "%.4f", false, "exit pressure is not a figure of merit"},
};

}  // namespace

const result_info& info(result r) { return infos[static_cast<int>(r)]; }

bool parse_result(const std::string& name, result& r) {
    for (int k = 0; k < 4; ++k) {
        if (name == infos[k].option) {
            r = static_cast<result>(k);
            return true;
        }
    }
    return false;
}

std::string label(result r) {
    const result_info& i = info(r);
    std::string text = i.symbol;
    if (*i.unit != '\0')
        text += std::string(" (") + i.unit + ")";
    return text;
}

double value(const perf_point& p, result r) {
    switch (r) {
        case result::isp:
            return p.isp;
        case result::cstar:
            return p.cs;
        case result::cf:
            return p.cf;
        case result::pe:
            return p.ep;
    }
    // Reached only by a value outside the enumerators.
    return p.isp;
}

int best_of_index(const perf_table& t, result r, int j) {
    if (!info(r).has_best)
        return -1;
    int best = -1;
    for (int i = 0; i < of_count; ++i) {
        const double v = value(t.at(i, j), r);
        // A NaN taken as best would stay, since no comparison with it is true.
        if (std::isnan(v))
            continue;
        if (best < 0 || v > value(t.at(best, j), r))
            best = i;
    }
    return best;
}

}  // namespace perf_view
