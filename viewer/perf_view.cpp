// perf_view: shows what a performance table file holds. Prints a grid of one
// result, exports every record as CSV and plots a result against O/F.

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "csv_export.h"
#include "grid_print.h"
#include "out_file.h"
#include "plot.h"
#include "results.h"
#include "table_file.h"
#include "table_notes.h"

#ifndef PERF_VIEW_VERSION
#define PERF_VIEW_VERSION "unknown"
#endif

// Under LeakSanitizer: fontconfig keeps its font cache, and libltdl the
// PLplot drivers it loaded, until the process ends; neither is ours to free.
#if defined(__SANITIZE_ADDRESS__)
#define PERF_VIEW_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PERF_VIEW_LSAN 1
#endif
#endif
#ifdef PERF_VIEW_LSAN
// The LeakSanitizer runtime looks these two functions up by name, so they need C linkage and must
// stay outside the unnamed namespace.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libltdl.so\n";
}
// Keeps the list of matched suppressions out of the program's output.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace {

using namespace perf_view;

const char program[] = "perf_view";

const char help_text[] =
    "Usage: perf_view [OPTION]... TABLEFILE\n"
    "Show a performance table file: 425 records on the grid of 25 O/F ratios\n"
    "(1 to 100) by 17 chamber pressures (30 to 800 psi), one area ratio.\n"
    "TABLEFILE '-' reads the table from standard input.\n"
    "\n"
    "By default prints a grid of one result, O/F down and chamber pressure\n"
    "across, with the best O/F of each pressure marked '*'.\n"
    "\n"
    "  -r, --result=NAME     result to show: isp (specific impulse, s; the\n"
    "                        default), cstar (C*, ft/s), cf (thrust coefficient)\n"
    "                        or pe (exit pressure, atm); a best O/F is marked\n"
    "                        for isp and cstar only\n"
    "  -c, --csv=FILE        write all 425 records as CSV with a heading row to\n"
    "                        FILE; '-' writes them to standard output instead of\n"
    "                        the grid\n"
    "  -p, --plot=BASE       plot the result against O/F, one curve per chamber\n"
    "                        pressure, with the best O/F marked, to BASE.png and\n"
    "                        BASE.svg\n"
    "  -P, --pressures=LIST  comma-separated chamber pressures in psi to plot,\n"
    "                        from the table's 17 (default 30,100,200,400,800)\n"
    "  -x, --of-axis=SCALE   O/F axis of the plot: log (the default; all ratios,\n"
    "                        1 to 100) or linear (1 to 20, leaving out O/F 100)\n"
    "  -t, --title=TEXT      title of the plot (default: the result's name): UTF-8\n"
    "                        text without control characters, at most 1024\n"
    "                        characters, each '#' counting twice\n"
    "  -a, --at=OF,PC        print the results at O/F OF and chamber pressure PC\n"
    "                        (psi), interpolated between the grid points, as one\n"
    "                        CSV row of the seven fields (the CSV columns)\n"
    "                        instead of the grid; may be given several times\n"
    "  -i, --info            print the table's notes (TABLEFILE.json, written by\n"
    "                        perf_table beside the table: fuel, oxidiser, model,\n"
    "                        area ratio, versions, data) instead of the grid\n"
    "  -q, --quiet           do not print the grid (alone: only check the file)\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "--pressures, --of-axis and --title need --plot. Where the table's notes\n"
    "belong to it (they record its size and CRC-32), the CSV begins with their\n"
    "facts as '#' lines and the plot's title names the propellants and model.\n"
    "CSV values have 10 significant digits.\n"
    "\n"
    "Examples:\n"
    "  perf_view htpb.tab                       grid of Isp\n"
    "  perf_view -r cstar htpb.tab              grid of C*\n"
    "  perf_view -q --csv htpb.csv htpb.tab     all records to htpb.csv\n"
    "  perf_view --at 6.2,410 htpb.tab          results at O/F 6.2 and 410 psi\n"
    "  perf_view -q -p htpb_isp -P 50,200,800 htpb.tab\n"
    "                                           htpb_isp.png and htpb_isp.svg\n"
    "\n"
    "Exit status: 0 on success, 1 when the table file cannot be read or is not\n"
    "a table (wrong size, or O/F, pressure or area ratio fields off the grid),\n"
    "an --at point lies outside the grid, or an output file cannot be written;\n"
    "2 for a usage error.\n";

// Ends the run with status 2, for a command line that cannot be used. Since it never returns,
// callers need no break or return after it: the ':' case of the option loop in main relies on
// that.
[[noreturn]] void usage_error(const std::string& problem) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program,
                 problem.c_str(), program);
    std::exit(2);
}

// Ends the run with status 1, for a table, a look-up point or an output that failed after the
// command line was accepted.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::exit(1);
}

std::string pressure_list() {
    std::string list;
    for (double cp : cp_values)
        list += (list.empty() ? "" : ",") + exact_number(cp);
    return list;
}

// Turns the list into indices into cp_values, sorted, so that "400,30" and "30,400" choose the
// same curves in the same order. Any item that does not fit ends the program through usage_error,
// so a returned list has at least one entry and no duplicates.
std::vector<int> parse_pressures(const std::string& text) {
    std::vector<int> chosen;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma the count is npos and the item runs to the end. For "30,100" the
        // first comma is at 2, giving "30"; the next start is 3 and gives "100".
        const std::string item =
            text.substr(start, comma == std::string::npos ? comma : comma - start);
        char* end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        // Compared as numbers, so 30.0 or 3e1 also finds 30, but a value between two pressures of
        // the table is not rounded to either.
        const auto at = std::find(std::begin(cp_values), std::end(cp_values), v);
        // An empty item comes from "30,,100" or a comma at the end, and *end is not the terminator
        // for text such as "100psi". The end iterator has to be ruled out here, before an index is
        // made from it.
        if (item.empty() || *end != '\0' || at == std::end(cp_values)) {
            usage_error("--pressures: '" + item + "' is not one of the table's pressures ("
                        + pressure_list() + " psi)");
        }
        const int j = static_cast<int>(at - std::begin(cp_values));
        // Compares indices, not text, so "30,30.0" counts as a repeat.
        if (std::find(chosen.begin(), chosen.end(), j) != chosen.end()) {
            usage_error("--pressures: " + exact_number(v) + " is given twice");
        }
        chosen.push_back(j);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

// The option that getopt_long stopped at: a long one as written (without
// any "=value"), a short one by itself even when it came in a cluster.
std::string offending_option(const std::string& arg) {
    // rfind from position 0 can match at the very start only, which makes it a prefix test.
    if (arg.rfind("--", 0) == 0)
        return arg.substr(0, arg.find('='));
    return std::string("-") + static_cast<char>(optopt);
}

// One look-up point of --at: "OF,PC", two numbers and nothing else.
struct at_point {
    // Kept as typed, for the message when the point turns out to lie outside the grid.
    std::string text;
    double of;
    double cp;
};

// Checks the form only; whether the point lies on the grid is decided by pt_table_at once the
// table is read.
at_point parse_at(const std::string& text) {
    at_point a{text, 0, 0};
    const std::size_t comma = text.find(',');
    // "6.2,410" splits at 3 into "6.2" and "410". Without a comma the whole text lands in `of` and
    // `cp` stays empty, which is refused below. A second comma stays in `cp`, where strtod stops
    // at it, and that is refused too.
    const std::string of = text.substr(0, comma);
    const std::string cp = comma == std::string::npos ? "" : text.substr(comma + 1);
    char* of_end = nullptr;
    char* cp_end = nullptr;
    a.of = std::strtod(of.c_str(), &of_end);
    a.cp = std::strtod(cp.c_str(), &cp_end);
    // strtod skips leading white space by itself, so that needs its own test. The tests for empty
    // strings come first, before the first characters are looked at. The casts are needed because
    // isspace is undefined for negative char values.
    if (of.empty() || cp.empty() || *of_end != '\0' || *cp_end != '\0'
        || std::isspace(static_cast<unsigned char>(of[0]))
        || std::isspace(static_cast<unsigned char>(cp[0]))) {
        usage_error("--at: '" + text + "' is not OF,PC (an O/F and a chamber pressure in psi, "
                "e.g. 6.2,410)");
    }
    return a;
}

// The interpolated record as a CSV row: the seven fields, "%.10g" each.
std::string at_row(const pt_point& p) {
    // Seven values of at most 17 characters, six commas and the newline make 126, well within the
    // buffer.
    char text[200];
    std::snprintf(text, sizeof text, "%.10g,%.10g,%.10g,%.10g,%.10g,%.10g,%.10g\n", p.of, p.cp,
                  p.nzr, p.isp, p.cs, p.cf, p.ep);
    return text;
}

// Whether the output file `out` (symbolic links followed) is the table file
// that was read, whose status is `table`: writing it would lose the table.
bool is_the_table(const std::string& out, const struct stat& table) {
    char target[OUT_PATH_SIZE];
    struct stat st;
    // Device and inode together identify a file, so another path or a hard link to the table is
    // recognised as well. `st` is read only after out_resolve has returned 1.
    return out_resolve(out.c_str(), target, &st) == 1 && st.st_dev == table.st_dev
           && st.st_ino == table.st_ino;
}

void write_all(std::FILE* f, const std::string& text) {
    // The result is not looked at here: a failed write sets the stream's error indicator, which
    // main tests with ferror before it returns. A new use on another stream needs a check of its
    // own.
    std::fwrite(text.data(), 1, text.size(), f);
}

}  // namespace

// Works in stages, so that errors show up before output starts: the options, the table and its
// notes, all look-ups, then the test that no output is the table. Only then are the CSV and the
// plots written, and the notes, look-up rows or grid come last. A step that can fail without
// having written anything belongs before the CSV.
int main(int argc, char** argv) {
    static const option long_options[] = {
        {"result", required_argument, nullptr, 'r'},
        {"csv", required_argument, nullptr, 'c'},
        {"plot", required_argument, nullptr, 'p'},
        {"pressures", required_argument, nullptr, 'P'},
        {"of-axis", required_argument, nullptr, 'x'},
        {"title", required_argument, nullptr, 't'},
        {"at", required_argument, nullptr, 'a'},
        {"info", no_argument, nullptr, 'i'},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    result what = result::isp;
    std::string csv_path;
    // Kept apart from the path, so that an empty --csv value still counts as a request and is not
    // silently ignored.
    bool csv = false;
    bool quiet = false;
    bool info = false;
    plot_request plot;
    bool plotting = false;
    std::string plot_only_option;  // an option that needs --plot, if one was given
    bool pressures_given = false;
    std::vector<at_point> at_points;

    opterr = 0;  // messages of our own, with the program's name
    int c;
    // The leading ':' in the option string makes getopt_long return ':' for a missing value and
    // '?' for an unknown option, so that the two get different messages. Each short letter here
    // has its counterpart in long_options.
    while ((c = getopt_long(argc, argv, ":r:c:p:P:x:t:a:iqhV", long_options, nullptr)) != -1) {
        switch (c) {
            case 'r':
                if (!parse_result(optarg, what)) {
                    usage_error(std::string("--result: unknown result '") + optarg
                                + "' (isp, cstar, cf or pe)");
                }
                break;
            case 'c':
                csv = true;
                csv_path = optarg;
                break;
            case 'p':
                // An empty base would give files named just ".png" and ".svg".
                if (*optarg == '\0')
                    usage_error("--plot: empty file name");
                plotting = true;
                plot.basename = optarg;
                break;
            case 'P':
                // Parsed at once, so a bad list is reported before the table is opened. A later
                // --pressures replaces an earlier one, while --at below collects its points.
                plot.pressures = parse_pressures(optarg);
                pressures_given = true;
                plot_only_option = "--pressures";
                break;
            case 'x':
                if (std::strcmp(optarg, "log") == 0) {
                    plot.axis = of_axis::log;
                } else if (std::strcmp(optarg, "linear") == 0) {
                    plot.axis = of_axis::linear;
                } else {
                    usage_error(std::string("--of-axis: unknown scale '") + optarg
                                + "' (log or linear)");
                }
                plot_only_option = "--of-axis";
                break;
            case 't':
                plot.title = optarg;
                // An empty string from title_problem means that the title can be used.
                if (!title_problem(plot.title).empty())
                    usage_error("--title: " + title_problem(plot.title));
                plot_only_option = "--title";
                break;
            case 'a':
                at_points.push_back(parse_at(optarg));
                break;
            case 'i':
                info = true;
                break;
            case 'q':
                quiet = true;
                break;
            case 'h':
                // Returns without looking at the remaining arguments, so --help works without a
                // table file.
                std::fputs(help_text, stdout);
                return 0;
            case 'V':
                std::printf("%s %s\n", program, PERF_VIEW_VERSION);
                return 0;
            case ':':
                usage_error("option '" + offending_option(argv[optind - 1]) + "' needs a value");
            default:
                usage_error("unknown option '" + offending_option(argv[optind - 1]) + "'");
        }
    }
    if (optind == argc)
        usage_error("no table file given");
    if (argc - optind > 1)
        usage_error(std::string("one table file only; '") + argv[optind + 1] + "' is one too many");
    // Tested after the loop because --plot may come after the options that need it. When several
    // of them were given, the message names the last.
    if (!plot_only_option.empty() && !plotting)
        usage_error(plot_only_option + " needs --plot");
    if (!pressures_given)
        plot.pressures = default_pressures;

    const std::string path = argv[optind];
    perf_table table;
    std::string message;
    if (!read_table(path, table, message))
        fail(message);

    // The notes beside a table file (none for standard input).
    table_notes notes;
    if (path != "-") {
        // The notes are matched against the file's size and CRC-32, so its bytes are read here
        // unchanged, in binary mode.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        notes = read_notes(path, bytes.str());
    }
    std::string info_text;
    // With --info, notes that are absent or belong to another table are an error. Without it they
    // are no reason to stop: the run goes on and the CSV simply has no facts.
    if (info) {
        if (!notes.present)
            fail(path + ": no notes beside the table (" + notes.path
                 + "): perf_table writes them with every table it makes");
        if (!notes.matches)
            fail(notes.path + ": " + notes.why_not);
        info_text = "Notes of " + path + " (" + notes.path + "):\n";
        for (const std::string& line : notes.summary)
            info_text += "  " + line + "\n";
    }
    // Facts from notes that do not match would describe some other table, so they are dropped.
    const std::vector<std::string> facts =
        notes.matches ? notes.summary : std::vector<std::string>();
    plot.fuel = notes.fuel;
    plot.oxidiser = notes.oxidiser;
    plot.model_description = notes.model_description;

    // Every look-up first, so that a point outside the grid leaves nothing printed.
    std::string at_rows;
    for (const at_point& a : at_points) {
        pt_point p;
        if (pt_table_at(&table.file, a.of, a.cp, &p) != 0) {
            fail("--at " + a.text + ": outside the table's grid (O/F 1 to 100, chamber pressure "
           "30 to 800 psi)");
        }
        at_rows += at_row(p);
    }

    const bool csv_to_stdout = csv && csv_path == "-";
    // No output may be the table file itself (a regular file, named or on
    // standard input): it would be replaced by its own CSV or plot.
    struct stat table_st;
    // Both calls return 0 on success, so table_known is 0 when the status is known. With
    // "perf_view - < htpb.tab" fstat finds the redirected file itself.
    const int table_known =
        path == "-" ? fstat(STDIN_FILENO, &table_st) : stat(path.c_str(), &table_st);
    // A pipe or a terminal as input has no contents that an output could replace, so the test is
    // left out for it.
    if (table_known == 0 && S_ISREG(table_st.st_mode)) {
        std::vector<std::string> outputs;
        if (csv && !csv_to_stdout)
            outputs.push_back(csv_path);
        if (plotting) {
            // These must be the names under which the plots are written, or the test below would
            // look at the wrong files.
            outputs.push_back(plot.basename + ".png");
            outputs.push_back(plot.basename + ".svg");
        }
        // All outputs are tested before the first is written, so a clash on the plot's name does
        // not leave a new CSV behind.
        for (const std::string& out : outputs) {
            if (is_the_table(out, table_st)) {
                fail(out + ": is the table file being read: name another output file");
            }
        }
    }
    if (csv && csv_to_stdout) {
        write_all(stdout, format_csv(table, facts));
    } else if (csv) {
        // Put in place only when whole (a file that is not a regular one, such
        // as a device, is written directly); every write and the close checked.
        out_file out;
        if (out_open(&out, csv_path.c_str()) != 0) {
            fail(csv_path + ": cannot create: " + std::strerror(errno));
        }
        const std::string text = format_csv(table, facts);
        if (out_write_all(out.fd, text.data(), text.size()) != 0) {
            // Saved first, because out_discard and building the message may change errno before
            // strerror reads it.
            const int e = errno;
            out_discard(&out);
            fail(csv_path + ": cannot write: " + std::strerror(e));
        }
        if (out_commit(&out) != nullptr)
            fail(csv_path + ": cannot write: " + std::strerror(errno));
    }
    if (plotting) {
        // Set here and not in the option loop, so that a --result after --plot still counts.
        plot.what = what;
        // Without a slash find_last_of gives npos, and npos + 1 is 0, so the whole path is kept;
        // "runs/htpb.tab" becomes "htpb.tab".
        if (path != "-")
            plot.file_name = path.substr(path.find_last_of('/') + 1);
        if (!write_plots(table, plot, message))
            fail(message);
    }
    // Both strings are empty unless --info or --at was given, so these calls then write nothing.
    // With both options the notes come before the rows, and --quiet holds back neither.
    write_all(stdout, info_text);
    write_all(stdout, at_rows);
    // The grid is the default output: it gives way to --quiet, --info, --at and a CSV on standard
    // output, but is still printed beside a CSV file or a plot.
    if (!quiet && !csv_to_stdout && at_points.empty() && !info) {
        write_all(stdout, format_grid(table, what, path == "-" ? "standard input" : path));
    }
    // Output is buffered, so a full disk may show only at this flush; ferror also catches a write
    // that failed earlier. Without both tests a truncated CSV could end with status 0.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        fail(std::string("standard output: cannot write: ") + std::strerror(errno));
    }
    return 0;
}
