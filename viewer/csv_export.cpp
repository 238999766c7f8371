#include "csv_export.h"

namespace perf_view {

const char csv_heading[] = "OF,CP (psi),NZR,Isp (s),Cs (ft/s),Cf,Ep (atm)";

std::string format_csv(const perf_table& t) {
  std::string out = csv_heading;
  out += '\n';
  for (const perf_point& p : t.points) {
    out += exact_number(p.OF) + ',' + exact_number(p.CP) + ',' + exact_number(p.NZR) + ',' +
           exact_number(p.Isp) + ',' + exact_number(p.Cs) + ',' + exact_number(p.Cf) + ',' +
           exact_number(p.Ep) + '\n';
  }
  return out;
}

}  // namespace perf_view
