// The plot of one result against O/F, one curve per chosen chamber pressure,
// drawn with PLplot to PNG and SVG files.
#ifndef PERF_VIEW_PLOT_H
#define PERF_VIEW_PLOT_H

#include <cstddef>
#include <string>
#include <vector>

#include "results.h"
#include "table_file.h"

namespace perf_view {

enum class of_axis {
    log,     // all O/F ratios, 1 to 100, on a logarithmic axis
    linear,  // O/F 1 to 20 on a linear axis; the point at O/F 100 is left out
};

struct plot_request {
    result what = result::isp;
    std::vector<int> pressures;  // indices into cp_values, in drawing order
    of_axis axis = of_axis::log;
    std::string title;      // empty: a title made from the result's name
    std::string file_name;  // the table's name, shown under the title
    // From the table's notes when they are there (else empty): the
    // propellants' names, for the default title, and the model, for the
    // line under it.
    std::string fuel, oxidiser, model_description;
    std::string basename;  // writes basename.png and basename.svg
};

// The pressures drawn when none are chosen.
extern const std::vector<int> default_pressures;

// The longest text PLplot draws, in characters once each '#' is doubled
// (its escape character); a longer one overruns a buffer of PLplot's.
constexpr std::size_t plplot_text_limit = 1024;

// What keeps `title` from being drawn as it is ("" when nothing does): a
// byte that is not part of a UTF-8 character (PLplot would drop the whole
// text, or write an SVG no reader accepts), a control character, or a
// length beyond plplot_text_limit.
std::string title_problem(const std::string& title);

// Writes both files. On failure (a title with a problem among them) returns
// false with a one-line message.
bool write_plots(const perf_table& t, const plot_request& req, std::string& message);

}  // namespace perf_view

#endif
