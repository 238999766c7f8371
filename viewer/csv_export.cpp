/*
 * Joins the heading and the records into one string in memory, which the caller gets whole.
 */
#include "csv_export.h"

namespace perf_view {

const char csv_heading[] = "OF,CP (psi),NZR,Isp (s),Cs (ft/s),Cf,Ep (atm)";

std::string format_csv(const perf_table& t) {
    std::string out = csv_heading;
    out += '\n';
    for (const perf_point& p : t.file.records) {
        // The order of fields here must match the columns of csv_heading.
        out += exact_number(p.of) + ',' + exact_number(p.cp) + ',' + exact_number(p.nzr) + ','
               + exact_number(p.isp) + ',' + exact_number(p.cs) + ',' + exact_number(p.cf) + ','
               + exact_number(p.ep) + '\n';
    }
    return out;
}

}  // namespace perf_view
