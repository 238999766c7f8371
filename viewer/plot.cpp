#include "plot.h"

#include <plplot.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "out_file.h"

namespace perf_view {

// 30, 100, 200, 400 and 800 psi: the ends of the range and doublings between.
const std::vector<int> default_pressures = {0, 3, 7, 11, 16};

namespace {

// Colour map 0: white background, black frame and text, grey grid lines,
// then ten curve colours that stay apart on a white page.
const PLINT palette_r[] = {255, 0, 200, 31, 255, 44, 214, 148, 140, 227, 127, 188, 23};
const PLINT palette_g[] = {255, 0, 200, 119, 127, 160, 39, 103, 86, 119, 127, 189, 190};
const PLINT palette_b[] = {255, 0, 200, 180, 14, 44, 40, 189, 75, 194, 127, 34, 207};
constexpr PLINT colour_frame = 1;
constexpr PLINT colour_grid = 2;
constexpr PLINT first_curve_colour = 3;
constexpr int curve_colours = 10;

// Marker of the best O/F on each curve, and in the legend.
const char best_marker[] = "\u25CF";  // black circle

// PLplot reads '#' as the start of an escape sequence; double it to print it.
std::string plplot_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '#')
            out += '#';
    }
    return out;
}

// The length in bytes of the well-formed UTF-8 character at s[k] (the
// shortest form, no surrogate, at most U+10FFFF), or 0 when there is none.
std::size_t utf8_length(const std::string& s, std::size_t k) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = byte(k);
    std::size_t n;
    unsigned long code;
    if (b < 0x80)
        return 1;
    if (b >= 0xc2 && b <= 0xdf) {
        n = 2;
        code = b & 0x1fu;
    } else if (b >= 0xe0 && b <= 0xef) {
        n = 3;
        code = b & 0x0fu;
    } else if (b >= 0xf0 && b <= 0xf4) {
        n = 4;
        code = b & 0x07u;
    } else {
        return 0;
    }
    if (k + n > s.size())
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(k + i) & 0xc0u) != 0x80u)
            return 0;
        code = code << 6 | (byte(k + i) & 0x3fu);
    }
    const unsigned long least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    if (code < least || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
        return 0;
    return n;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Characters of a text once PLplot's escapes are doubled.
std::size_t plplot_length(const std::string& s) {
    std::size_t n = 0;
    for (std::size_t k = 0; k < s.size(); k += std::max<std::size_t>(1, utf8_length(s, k)))
        n += s[k] == '#' ? 2 : 1;
    return n;
}

// A text of the table's (its file name) as PLplot can draw it: each byte
// that is not part of a UTF-8 character, and each control character, shown
// as '?'; cut to what PLplot takes.
std::string plplot_safe(const std::string& s, std::size_t limit) {
    std::string out;
    std::size_t length = 0;
    for (std::size_t k = 0; k < s.size();) {
        const std::size_t n = utf8_length(s, k);
        const std::string c = n == 0 || (n == 1 && is_control(static_cast<unsigned char>(s[k])))
                                  ? "?"
                                  : s.substr(k, n);
        length += c == "#" ? 2 : 1;
        if (length > limit)
            break;
        out += c;
        k += n == 0 ? 1 : n;
    }
    return out;
}

bool has_device(const char* name) {
    const char* menus[128];
    const char* names[128];
    const char** pm = menus;
    const char** pn = names;
    int n = 128;
    plgDevs(&pm, &pn, &n);
    for (int k = 0; k < n; ++k) {
        if (std::strcmp(names[k], name) == 0)
            return true;
    }
    return false;
}

// Labels of the value axis: each value over 10^exponent, with a fixed
// number of decimals.
struct axis_scale {
    int exponent = 0;
    double factor = 1.0;
    int decimals = 0;
};

void value_label(PLINT, PLFLT value, char* text, PLINT length, PLPointer data) {
    const axis_scale& s = *static_cast<const axis_scale*>(data);
    double v = value / s.factor;
    if (std::fabs(v) < 1e-9)
        v = 0.0;  // no "-0.00" for a tick at zero
    std::snprintf(text, static_cast<std::size_t>(length), "%.*f", s.decimals, v);
}

double x_of(double of, of_axis axis) { return axis == of_axis::log ? std::log10(of) : of; }

// Number of O/F rows drawn on the chosen axis.
int rows_drawn(of_axis axis) { return axis == of_axis::log ? of_count : of_count - 1; }

void draw(const perf_table& t, const plot_request& req) {
    const result r = req.what;
    const result_info& ri = info(r);
    const int rows = rows_drawn(req.axis);

    double ymin = HUGE_VAL, ymax = -HUGE_VAL;
    for (int j : req.pressures) {
        for (int i = 0; i < rows; ++i) {
            const double v = value(t.at(i, j), r);
            if (!std::isfinite(v))
                continue;
            ymin = std::min(ymin, v);
            ymax = std::max(ymax, v);
        }
    }
    if (ymin > ymax) {  // nothing finite to draw
        ymin = 0;
        ymax = 1;
    }
    const double pad = ymax > ymin ? 0.05 * (ymax - ymin) : std::max(1e-3, 0.05 * std::fabs(ymax));
    ymin -= pad;
    ymax += pad;

    const double xmin = 0.0;  // log10(1) on the log axis
    const double xmax = req.axis == of_axis::log ? 2.0 : 20.0;

    pladv(0);
    plvpor(0.10, 0.78, 0.12, 0.88);
    plwind(xmin, xmax, ymin, ymax);

    // Value axis: about five steps of 1, 2 or 5 times a power of ten, labelled
    // with just the decimals that tell them apart (PLplot's own choice can
    // print the same label twice over a narrow range, as Cf has).
    const double raw_step = (ymax - ymin) / 5.0;
    const double decade = std::pow(10.0, std::floor(std::log10(raw_step)));
    const double y_step = raw_step / decade < 1.5   ? decade
                          : raw_step / decade < 3.5 ? 2 * decade
                          : raw_step / decade < 7.5 ? 5 * decade
                                                    : 10 * decade;
    // Values far from 1 (exit pressures of a large area ratio, say) are
    // labelled as multiples of a power of ten, which the axis title then names:
    // "Ep (10^-2 atm)" beside labels 2.00, 4.00 (PLplot would put its own
    // "(x10^-2)" in the corner, away from the title).
    const double magnitude = std::max(std::fabs(ymin), std::fabs(ymax));
    const int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
    axis_scale scale;
    scale.exponent = exponent < -1 || exponent > 4 ? exponent : 0;
    scale.factor = std::pow(10.0, scale.exponent);
    scale.decimals =
        std::max(0, static_cast<int>(-std::floor(std::log10(y_step / scale.factor) + 1e-9)));

    plcol0(colour_grid);
    plwidth(0.5);
    if (req.axis == of_axis::log) {
        plbox("ghl", 0.0, 0, "g", y_step, 0);
    } else {
        plbox("g", 2.0, 0, "g", y_step, 0);
    }
    plcol0(colour_frame);
    plwidth(1.0);
    plslabelfunc(value_label, &scale);
    plbox("", 0.0, 0, "bcnostv", y_step, 0);
    plslabelfunc(nullptr, nullptr);
    if (req.axis == of_axis::log) {
        // Decade labels (10^0, 10^1) say little here; label the usual ratios instead.
        plbox("bcstl", 0.0, 0, "", 0.0, 0);
        const double ticks[] = {1, 2, 3, 5, 7, 10, 20, 30, 50, 100};
        for (double v : ticks) {
            char text[32];
            std::snprintf(text, sizeof text, "%g", v);
            plmtex("b", 1.6, std::log10(v) / 2.0, 0.5, text);
        }
    } else {
        plbox("bcnst", 2.0, 0, "", 0.0, 0);
    }
    plprec(0, 0);

    std::string title = req.title;
    if (title.empty()) {
        title = std::string(ri.long_name) + " against O/F";
        // The propellants' names come from the notes: shown as PLplot can
        // draw them, within its limit.
        if (!req.fuel.empty() && !req.oxidiser.empty())
            title += ": " + plplot_safe(req.oxidiser, plplot_text_limit / 4) + " and "
                     + plplot_safe(req.fuel, plplot_text_limit / 4);
    }
    const std::string x_label =
        req.axis == of_axis::log
            ? "O/F, oxidiser to fuel mass ratio (logarithmic scale)"
            : "O/F, oxidiser to fuel mass ratio (the point at O/F 100 is not shown)";
    std::string y_label = plplot_text(ri.symbol);
    if (scale.exponent != 0 || *ri.unit != '\0') {
        y_label += " (";
        if (scale.exponent != 0)
            y_label += "10#u" + std::to_string(scale.exponent) + "#d";
        if (scale.exponent != 0 && *ri.unit != '\0')
            y_label += " ";
        y_label += plplot_text(ri.unit) + ")";
    }
    pllab(x_label.c_str(), y_label.c_str(), plplot_text(title).c_str());
    std::string subtitle =
        (req.model_description.empty() ? std::string("frozen at the chamber composition")
                                       : plplot_safe(req.model_description, plplot_text_limit / 4))
        + ", area ratio " + exact_number(t.area_ratio());
    if (!req.file_name.empty())
        subtitle += ", table " + plplot_safe(req.file_name, plplot_text_limit / 2);
    subtitle += ri.has_best ? ", " + std::string(best_marker) + " best O/F" : ", no best O/F";
    plschr(0.0, 0.8);
    plmtex("t", 0.6, 0.5, 0.5, plplot_text(subtitle).c_str());
    plschr(0.0, 1.0);

    const int n = static_cast<int>(req.pressures.size());
    std::vector<PLFLT> xs(rows), ys(rows);
    for (int k = 0; k < n; ++k) {
        const int j = req.pressures[k];
        plcol0(first_curve_colour + k % curve_colours);
        pllsty(1 + (k / curve_colours) % 8);
        plwidth(2.0);
        // Draw each unbroken run of finite values as one line.
        int m = 0;
        for (int i = 0; i <= rows; ++i) {
            const double v = i < rows ? value(t.at(i, j), r) : NAN;
            if (std::isfinite(v)) {
                xs[m] = x_of(of_values[i], req.axis);
                ys[m] = v;
                ++m;
            } else {
                if (m > 0)
                    plline(m, xs.data(), ys.data());
                m = 0;
            }
        }
        const int b = best_of_index(t, r, j);
        if (b >= 0 && b < rows) {
            PLFLT bx = x_of(of_values[b], req.axis), by = value(t.at(b, j), r);
            pllsty(1);
            plschr(0.0, 1.2);
            plstring(1, &bx, &by, best_marker);
            plschr(0.0, 1.0);
        }
    }
    pllsty(1);
    plwidth(1.0);

    // Legend beside the plot: one entry per curve, then the best-O/F marker.
    const int entries = n + (ri.has_best ? 1 : 0);
    std::vector<PLINT> opts(entries), text_colours(entries, colour_frame), line_colours(entries),
        line_styles(entries, 1), symbol_colours(entries, colour_frame), symbol_numbers(entries, 1);
    std::vector<PLFLT> line_widths(entries, 2.0), symbol_scales(entries, 1.2);
    std::vector<std::string> texts(entries);
    std::vector<const char*> text_ptrs(entries), symbol_ptrs(entries, best_marker);
    for (int k = 0; k < n; ++k) {
        opts[k] = PL_LEGEND_LINE;
        line_colours[k] = first_curve_colour + k % curve_colours;
        line_styles[k] = 1 + (k / curve_colours) % 8;
        texts[k] = exact_number(cp_values[req.pressures[k]]) + " psi";
    }
    if (ri.has_best) {
        opts[n] = PL_LEGEND_SYMBOL;
        line_colours[n] = colour_frame;
        texts[n] = "best O/F";
    }
    for (int k = 0; k < entries; ++k)
        text_ptrs[k] = texts[k].c_str();
    // A long legend is set smaller, so that all pressures fit beside the plot.
    const PLFLT text_scale = entries > 9 ? 0.75 : 0.9;
    const PLFLT text_spacing = entries > 9 ? 1.75 : 2.0;
    PLFLT legend_width, legend_height;
    pllegend(&legend_width, &legend_height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
             PL_POSITION_RIGHT | PL_POSITION_OUTSIDE, 0.03, 0.0, 0.05, 0, colour_frame, 1, 0, 0,
             entries, opts.data(), 1.0, text_scale, text_spacing, 0.0, text_colours.data(),
             text_ptrs.data(), nullptr, nullptr, nullptr, nullptr, line_colours.data(),
             line_styles.data(), line_widths.data(), symbol_colours.data(), symbol_scales.data(),
             symbol_numbers.data(), symbol_ptrs.data());
}

// A stream over a file descriptor that keeps the first write error, so that
// a failure inside PLplot, which does not report one, is still seen.
struct checked_stream {
    int fd;
    int error = 0;
};

ssize_t checked_write(void* cookie, const char* buf, size_t n) {
    checked_stream& s = *static_cast<checked_stream*>(cookie);
    if (s.error != 0)
        return -1;
    if (out_write_all(s.fd, buf, n) != 0) {
        s.error = errno;
        return -1;
    }
    return static_cast<ssize_t>(n);
}

int checked_close(void*) { return 0; }  // the descriptor belongs to the out_file

// Whether the file on fd ends as a whole file of its kind does: a PNG with
// its IEND chunk, an SVG with its closing tag (then only white space).
bool complete(int fd, bool png) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 12)
        return false;
    char tail[64];
    const off_t n = std::min<off_t>(st.st_size, static_cast<off_t>(sizeof tail));
    if (pread(fd, tail, static_cast<size_t>(n), st.st_size - n) != n)
        return false;
    std::string end(tail, static_cast<size_t>(n));
    if (png)
        return end.compare(end.size() - 12, 12, std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12))
               == 0;
    while (!end.empty() && std::isspace(static_cast<unsigned char>(end.back())))
        end.pop_back();
    return end.size() >= 6 && end.compare(end.size() - 6, 6, "</svg>") == 0;
}

// Draws into a temporary file beside path, left open in `out` for the
// caller to put in place once every plot is whole.
bool write_one(const perf_table& t, const plot_request& req, const char* device,
               const std::string& path, out_file& out, std::string& message) {
    if (!has_device(device)) {
        message = std::string("PLplot has no \"") + device + "\" output device"
                  + (std::strcmp(device, "pngcairo") == 0
                         ? " (Debian's package plplot-driver-cairo brings it)"
                         : "");
        return false;
    }
    if (out_open(&out, path.c_str()) != 0) {
        message = path + ": cannot create: " + std::strerror(errno);
        return false;
    }
    checked_stream stream{out.fd};
    cookie_io_functions_t io = {nullptr, checked_write, nullptr, checked_close};
    std::FILE* f = fopencookie(&stream, "w", io);
    if (f == nullptr) {
        message = path + ": cannot create: " + std::strerror(errno);
        out_discard(&out);
        return false;
    }
    plsdev(device);
    plsfile(f);  // PLplot closes it in plend()
    plsetopt("geometry", "1000x640");
    plscmap0(palette_r, palette_g, palette_b, sizeof palette_r / sizeof palette_r[0]);
    plinit();
    draw(t, req);
    plend();
    if (stream.error != 0) {
        message = path + ": cannot write: " + std::strerror(stream.error);
    } else if (!out.direct && !complete(out.fd, std::strcmp(device, "pngcairo") == 0)) {
        message = path + ": cannot write: PLplot left the file incomplete";
    } else {
        return true;
    }
    out_discard(&out);
    return false;
}

}  // namespace

std::string title_problem(const std::string& title) {
    for (std::size_t k = 0; k < title.size();) {
        const std::size_t n = utf8_length(title, k);
        if (n == 0) {
            return "byte " + std::to_string(k + 1)
                   + " is not part of a UTF-8 character: " + "the title must be UTF-8 text";
        }
        if (n == 1 && is_control(static_cast<unsigned char>(title[k])))
            return "byte " + std::to_string(k + 1) + " is a control character";
        k += n;
    }
    const std::size_t length = plplot_length(title);
    if (length > plplot_text_limit) {
        return "too long: " + std::to_string(length)
               + " characters (each '#' counts twice), at most "
               + std::to_string(plplot_text_limit);
    }
    return "";
}

bool write_plots(const perf_table& t, const plot_request& req, std::string& message) {
    const std::string problem = title_problem(req.title);
    if (!problem.empty()) {
        message = "--title: " + problem;
        return false;
    }
    // Anti-aliased raster through cairo; PLplot's own SVG device keeps the
    // labels and the legend as text, which cairo's SVG output turns into outlines.
    // Both files are put in place only when both are whole.
    const std::string png = req.basename + ".png", svg = req.basename + ".svg";
    out_file png_out, svg_out;
    if (!write_one(t, req, "pngcairo", png, png_out, message))
        return false;
    if (!write_one(t, req, "svg", svg, svg_out, message)) {
        out_discard(&png_out);
        return false;
    }
    if (out_commit(&png_out) != nullptr) {
        message = png + ": cannot write: " + std::strerror(errno);
        out_discard(&svg_out);
        return false;
    }
    if (out_commit(&svg_out) != nullptr) {
        message = svg + ": cannot write: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace perf_view
