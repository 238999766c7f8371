// End-to-end tests of perf_view: each test writes its table files into a
// fresh folder, runs the built program there and checks its output, files
// and exit status.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "perf_table/reader.h"

namespace fs = std::filesystem;

namespace {

// Checks the viewer from outside, through a shell command line, against tables whose contents are
// computed here. known_table builds 425 records, little_endian turns them into file bytes, and a
// test may alter fields in between; Viewer::run then starts the program in the test's folder and
// hands back its exit status and both outputs. The two grids are written out here and not taken
// from the program, so a wrong grid there cannot confirm itself. Plots are judged by the PNG
// header and by the texts found in the SVG file.
const double of_grid[25] = {1.0, 1.5, 2.0, 2.5, 3.0, 3.5,  4.0,  4.5,  5.0,  5.5,  6.0,  6.5,  7.0,
                            7.5, 8.0, 8.5, 9.0, 9.5, 10.0, 10.5, 11.0, 12.0, 15.0, 20.0, 100.0};
const double cp_grid[17] = {30,  50,  75,  100, 125, 150, 175, 200, 250,
                            300, 350, 400, 450, 500, 600, 700, 800};

// The seven fields of all 425 records, in file order.
using table_values = std::vector<double>;

// A table whose best O/F is known: Isp rises by 5 s per O/F step up to the
// step 8 + j % 9 (O/F 5.0 to 9.0) and falls by 3 s a step after it; C* rises
// all the way (best at O/F 100); Cf has a tie between O/F 2.5 and 4.5; Ep
// grows with the pressure only.
table_values known_table() {
    table_values v;
    for (int i = 0; i < 25; ++i) {
        for (int j = 0; j < 17; ++j) {
            // For j = 0 the peak is step 8, O/F 5.0, and for j = 8 it is step 16, O/F 9.0; then it
            // starts over, so neighbouring pressures have different best rows.
            const int top = 8 + j % 9;
            // At 30 psi (j = 0) step 8 gives 200 + 40 = 240 and step 9 gives 200 + 40 - 3 = 237,
            // while step 7 gives 235. The peak is unique, and the runner-up lies above it.
            const double isp = 200 + j + (i <= top ? 5 * i : 5 * top - 3 * (i - top));
            const double cs = 4000 + 10 * i + j;
            // Sixteenths and eighths are exact in binary, so the two raised rows tie exactly and
            // not just nearly.
            const double cf = 1.25 + j / 16.0 + ((i == 3 || i == 7) ? 0.125 : 0.0);
            const double ep = 0.1 * (j + 1);
            // The order of this list is the record's field order, and field() indexes by it. The
            // constant 5.0 is the area ratio, which has to be the same in all records of a table.
            for (double f : {of_grid[i], cp_grid[j], 5.0, isp, cs, cf, ep})
                v.push_back(f);
        }
    }
    return v;
}

// Shifting the bits out gives the same file bytes on any host: 1.0 becomes six zero bytes, then f0
// and 3f.
std::string little_endian(const table_values& v) {
    std::string bytes;
    for (double f : v) {
        std::uint64_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        for (int k = 0; k < 8; ++k)
            bytes += static_cast<char>((bits >> (8 * k)) & 0xff);
    }
    return bytes;
}

// The same values with the most significant byte first, for the table that has to be refused
// because of its byte order.
std::string big_endian(const table_values& v) {
    std::string bytes;
    for (double f : v) {
        std::uint64_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        for (int k = 7; k >= 0; --k)
            bytes += static_cast<char>((bits >> (8 * k)) & 0xff);
    }
    return bytes;
}

// Field f (0 OF, 1 CP, 2 NZR, ...) of record r.
double& field(table_values& v, int r, int f) { return v[r * 7 + f]; }

// A file that cannot be opened reads as an empty string, so a test that needs to know whether a
// file is there asks fs::exists.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the program is started.
    std::ofstream(p, std::ios::binary) << bytes;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    // A line end at the end of the text adds no empty last line, so line counts equal the number
    // of printed lines.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Wraps a word for the shell so that blanks, '#' and empty arguments reach the program unchanged;
// a quote inside becomes '\'' .
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Declared here because tests above its definition use it.
void expect_png(const std::string& bytes, std::uint32_t width, std::uint32_t height);

// status is the exit status, or -1 when the shell itself did not exit normally; a signal that ends
// the program may show as either -1 or a status above 128, depending on the shell.
struct run_result {
    int status;
    std::string out;
    std::string err;
};

class Viewer : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in the string it is given, so the pattern has to be a writable
        // string, and afterwards it holds the folder's real name.
        std::string pattern = (fs::temp_directory_path() / "perf_view_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs perf_view in the test folder with `args`. `input` is the shell text
    // before the program that gives its standard input ("<file", "cat file |").
    run_result run(const std::vector<std::string>& args, const std::string& input = "</dev/null") {
        // input stands between the cd and the program, so relative names in it refer to the test
        // folder, and it may also hold commands joined by &&, such as a ulimit, as long as its end
        // can stand in front of a command.
        std::string command = "cd " + quoted(dir.string()) + " && " + input + " ";
        command += quoted(PERF_VIEW_EXE);
        for (const std::string& a : args)
            command += " " + quoted(a);
        // The redirections come last and so apply to the program alone, not to a cat that feeds it
        // through a pipe.
        command += " >stdout.txt 2>stderr.txt";
        const int status = std::system(command.c_str());
        run_result r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = read_file(dir / "stdout.txt");
        r.err = read_file(dir / "stderr.txt");
        // Removed at once, so that a test listing the folder finds only its own files and those
        // the program left.
        fs::remove(dir / "stdout.txt");
        fs::remove(dir / "stderr.txt");
        return r;
    }

    void write_known(const std::string& name) {
        write_file(dir / name, little_endian(known_table()));
    }

    // The texts of an SVG file's <text> elements; fails the test when the
    // file is not an SVG document.
    std::vector<std::string> svg_texts(const std::string& name) {
        // The script's output has one text per line. The file svg.txt stays in the folder, which
        // matters to a test that lists it after this call.
        const std::string command = std::string(SVG_TEXT_SCRIPT) + " "
                                    + quoted((dir / name).string()) + " >"
                                    + quoted((dir / "svg.txt").string());
        EXPECT_EQ(std::system(command.c_str()), 0) << name << " is not a well-formed SVG file";
        return lines_of(read_file(dir / "svg.txt"));
    }

    fs::path dir;
};

TEST_F(Viewer, PrintsTheIspGridOfAKnownTable) {
    write_known("known.tab");
    const run_result r = run({"known.tab"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The expected grid is a stored file that names the table known.tab in its first line, so the
    // table has to be written under that name.
    EXPECT_EQ(r.out, read_file(fs::path(TEST_DATA_DIR) / "known_isp.txt"));
}

// Which rows carry the '*' of the best O/F, per result.
struct marks_case {
    const char* result;
    const char* heading;   // third line of the output
    const char* best_row;  // O/F label of the one marked row, "" for none
    const char* no_best;   // fourth line when no row is marked
};

TEST_F(Viewer, MarksTheBestOfOfEachPressure) {
    const marks_case cases[] = {
        // C* rises to O/F 100: the last row is best, the grid's edge included.
        {"cstar", "Characteristic velocity C* (ft/s), O/F down, chamber pressure (psi) across",
         "100.0", ""},
        // Cf, largest at O/F 2.5 and 4.5 here, is no design target: nothing is marked.
        {"cf", "Thrust coefficient Cf, O/F down, chamber pressure (psi) across", "",
         "No best O/F is marked: the thrust coefficient is no design target"},
        {"pe", "Exit pressure Ep (atm), O/F down, chamber pressure (psi) across", "",
         "No best O/F is marked: exit pressure is not a figure of merit"},
    };
    write_known("known.tab");
    for (const marks_case& c : cases) {
        SCOPED_TRACE(c.result);
        const run_result r = run({"--result", c.result, "known.tab"});
        ASSERT_EQ(r.status, 0);
        const std::vector<std::string> lines = lines_of(r.out);
        // Stops here if the output is too short, because the lines below are read by index.
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(lines[2], c.heading);
        const bool has_best = *c.best_row != '\0';
        EXPECT_EQ(lines[3],
                  has_best ? "* marks the best O/F at each pressure, given again in the last row"
                           : c.no_best);
        // Heading lines, a blank line, the pressure row, 25 O/F rows, the best row.
        ASSERT_EQ(lines.size(), has_best ? 32u : 31u);
        for (std::size_t k = 6; k < 31; ++k) {
            std::istringstream cells(lines[k]);
            std::string of;
            // The label is taken off first; what remains are the 17 value cells, where a star is
            // attached to the number.
            cells >> of;
            int stars = 0;
            for (std::string cell; cells >> cell;)
                stars += cell.back() == '*';
            // An empty best_row equals no label, so results without a best O/F require zero stars
            // in all 25 rows.
            EXPECT_EQ(stars, of == c.best_row ? 17 : 0) << lines[k];
        }
        if (has_best) {
            // The last row begins with the word "best" and repeats the O/F for each of the 17
            // pressures, which for C* is 100.0 throughout.
            std::istringstream cells(lines[31]);
            std::string word;
            cells >> word;
            EXPECT_EQ(word, "best");
            int n = 0;
            for (; cells >> word; ++n)
                EXPECT_EQ(word, c.best_row);
            EXPECT_EQ(n, 17);
        }
    }
}

TEST_F(Viewer, ValuesThatAreNotNumbersAreShownButNeverBest) {
    table_values v = known_table();
    // Record 136 is O/F step 8 at pressure 0. With its 240 gone, 237 at O/F 5.5 beats 235 at O/F
    // 4.5, so the star has to move down one row.
    field(v, 8 * 17 + 0, 3) = NAN;  // the best Isp at 30 psi (O/F 5.0); 5.5 is next
    for (int i = 0; i < 25; ++i)
        field(v, i * 17 + 1, 3) = NAN;  // all of 50 psi
    write_file(dir / "nan.tab", little_endian(v));
    const run_result r = run({"-p", "nan", "nan.tab"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[14].substr(0, 20), "   5.0   nan    nan ");
    EXPECT_EQ(lines[15].substr(0, 20), "   5.5 237.0*   nan ");
    // At 50 psi no number is left to choose from, so the best row shows a dash there.
    EXPECT_EQ(lines[31].substr(0, 20), "  best   5.5      - ");
    expect_png(read_file(dir / "nan.png"), 1000, 640);
}

// Values too large for a short buffer are printed whole, every digit of
// them, in the grid of each result (a %.1f of 1e300 has 302 characters).
TEST_F(Viewer, GridPrintsEveryValueWhole) {
    const double huge[] = {
        1e63, 9.5e62, -1e63, 1.25e100, 1e300, -1.7976931348623157e308, 1.7976931348623157e308};
    table_values v = known_table();
    for (std::size_t k = 0; k < std::size(huge); ++k) {
        for (int f = 3; f <= 6; ++f)
            field(v, static_cast<int>(k) * 17 + 2, f) = huge[k];  // O/F 1.0 to 4.0 at 75 psi
    }
    write_file(dir / "huge.tab", little_endian(v));
    for (const char* result : {"isp", "cstar", "cf", "pe"}) {
        SCOPED_TRACE(result);
        const char* format = std::strcmp(result, "isp") == 0     ? "%.1f"
                             : std::strcmp(result, "cstar") == 0 ? "%.0f"
                                                                 : "%.4f";
        const run_result r = run({"-r", result, "huge.tab"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> lines = lines_of(r.out);
        const bool has_best = std::strcmp(result, "isp") == 0 || std::strcmp(result, "cstar") == 0;
        ASSERT_EQ(lines.size(), has_best ? 32u : 31u);  // a best row for isp and cstar
        for (std::size_t k = 0; k < std::size(huge); ++k) {
            std::vector<char> text(400);
            std::snprintf(text.data(), text.size(), format, huge[k]);
            // The row of O/F index k: its O/F, then the 17 cells; the third is 75 psi.
            std::istringstream row(lines[6 + k]);
            std::string of, cell;
            row >> of >> cell >> cell >> cell;
            if (!cell.empty() && cell.back() == '*')
                cell.pop_back();
            EXPECT_EQ(cell, text.data()) << "O/F index " << k;
        }
    }
}

TEST_F(Viewer, CsvHoldsEveryRecordToTenSignificantDigits) {
    table_values v = known_table();
    // Record 3's C* with 17 digits to its double, and its Ep a double whose
    // shortest text is longer than 10 digits: each printed to 10.
    v[3 * 7 + 4] = 5123.4567890123456;
    v[3 * 7 + 6] = 0.1 * 3;
    write_file(dir / "known.tab", little_endian(v));
    const run_result r = run({"--csv", "-", "known.tab"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 426u);  // heading and 425 records, no grid
    EXPECT_EQ(lines[0], "OF,CP (psi),NZR,Isp (s),Cs (ft/s),Cf,Ep (atm)");
    // Record 2: O/F 1, 75 psi.
    EXPECT_EQ(lines[3], "1,75,5,202,4002,1.375,0.3");
    EXPECT_EQ(lines[4].substr(lines[4].find("5123")), "5123.456789,1.4375,0.3");
    for (int rec = 0; rec < 425; ++rec) {
        std::istringstream row(lines[rec + 1]);
        std::string cell;
        for (int f = 0; f < 7; ++f) {
            ASSERT_TRUE(std::getline(row, cell, ',')) << lines[rec + 1];
            char want[40];
            std::snprintf(want, sizeof want, "%.10g", v[rec * 7 + f]);
            EXPECT_EQ(cell, want) << lines[rec + 1];
        }
        EXPECT_FALSE(std::getline(row, cell, ',')) << lines[rec + 1];
    }
}

// The CRC-32 of zlib, as the notes record the table's.
std::string crc32_text(const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        c ^= static_cast<unsigned char>(ch);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%08x", c ^ 0xFFFFFFFFu);
    return text;
}

// Notes as perf_table writes them beside a table, for the table of these bytes.
std::string notes_for(const std::string& bytes) {
    return "{\n  \"notes\": \"perf_table table notes\",\n  \"table\": {\"file\": \"known.tab\", "
           "\"bytes\": "
           + std::to_string(bytes.size()) + ", \"crc32\": \"" + crc32_text(bytes)
           + "\"},\n  \"model\": {\"name\": \"shifting\", \"description\": \"shifting "
             "equilibrium\"},\n  \"fuel\": {\"name\": \"htpb\", \"propellant\": {\"name\": "
             "\"HTPB\"}},\n  \"oxidiser\": {\"name\": \"lox\", \"propellant\": {\"name\": "
             "\"LIQUID OXYGEN\", \"components\": [1, 2.5e-3, true, null]}},\n  \"summary\": "
             "[\"fuel: htpb\", \"oxidiser: lox, \\\"liquid\\\" \\u00b0\"]\n}\n";
}

TEST_F(Viewer, NotesBesideTheTableAreShownAndHeadTheCsv) {
    const std::string bytes = little_endian(known_table());
    write_file(dir / "known.tab", bytes);
    write_file(dir / "known.tab.json", notes_for(bytes));
    const run_result info = run({"--info", "known.tab"});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.err, "");
    EXPECT_EQ(info.out,
              "Notes of known.tab (known.tab.json):\n  fuel: htpb\n  oxidiser: lox, "
              "\"liquid\" \u00b0\n");
    const run_result csv = run({"--csv", "-", "known.tab"});
    EXPECT_EQ(csv.status, 0);
    const std::vector<std::string> lines = lines_of(csv.out);
    ASSERT_EQ(lines.size(), 428u);
    EXPECT_EQ(lines[0], "# fuel: htpb");
    EXPECT_EQ(lines[1], "# oxidiser: lox, \"liquid\" \u00b0");
    EXPECT_EQ(lines[2], "OF,CP (psi),NZR,Isp (s),Cs (ft/s),Cf,Ep (atm)");
    // The plot names the propellants and the model.
    ASSERT_EQ(run({"-q", "-p", "plot", "known.tab"}).status, 0);
    const std::vector<std::string> texts = svg_texts("plot.svg");
    const auto has = [&texts](const std::string& part) {
        for (const std::string& t : texts)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has("Specific impulse against O/F: LIQUID OXYGEN and HTPB"));
    EXPECT_TRUE(has("shifting equilibrium, area ratio 5"));
}

// Names from the notes that PLplot cannot draw as they are (a control
// character, a name beyond its limit) are shown with '?' and cut: the plot
// is still drawn.
TEST_F(Viewer, NotesNamesPLplotCannotDrawAreShownSafely) {
    const std::string bytes = little_endian(known_table());
    write_file(dir / "known.tab", bytes);
    std::string notes = notes_for(bytes);
    const auto replace = [&notes](const std::string& from, const std::string& to) {
        const std::size_t at = notes.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        notes.replace(at, from.size(), to);
    };
    replace("\"HTPB\"", "\"HT\\u0007PB\"");
    replace("\"LIQUID OXYGEN\"", "\"" + std::string(3000, 'O') + "\"");
    replace("\"shifting equilibrium\"", "\"shifting\\u001bequilibrium\"");
    write_file(dir / "known.tab.json", notes);
    const run_result r = run({"-q", "-p", "plot", "known.tab"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_png(read_file(dir / "plot.png"), 1000, 640);
    const std::vector<std::string> texts = svg_texts("plot.svg");
    const auto has = [&texts](const std::string& part) {
        for (const std::string& t : texts)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has("Specific impulse against O/F: " + std::string(256, 'O') + " and HT?PB"));
    EXPECT_FALSE(has(std::string(257, 'O')));
    EXPECT_TRUE(has("shifting?equilibrium, area ratio 5"));
}

TEST_F(Viewer, NotesOfAnotherTableOrNoneAreNotUsed) {
    const std::string bytes = little_endian(known_table());
    write_file(dir / "known.tab", bytes);
    const std::string heading = "OF,CP (psi),NZR,Isp (s),Cs (ft/s),Cf,Ep (atm)";
    const struct {
        const char* name;
        std::string notes;  // "" writes none
        std::string info_error;
    } cases[] = {
        {"none", "",
         "perf_view: known.tab: no notes beside the table (known.tab.json): perf_table writes "
         "them with every table it makes\n"},
        {"another table's", notes_for(bytes.substr(0, 23744) + std::string(56, '\1')),
         "perf_view: known.tab.json: made for another table (its size and CRC-32 are not this "
         "table's)\n"},
        {"not JSON",
         "{\"table\": ", "perf_view: known.tab.json: not JSON: expected a value at byte 10\n"},
        {"trailing text", "{} x",
         "perf_view: known.tab.json: not JSON: text after the value at byte 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "known.tab.json");
        if (!c.notes.empty())
            write_file(dir / "known.tab.json", c.notes);
        const run_result info = run({"--info", "known.tab"});
        EXPECT_EQ(info.status, 1);
        EXPECT_EQ(info.err, c.info_error);
        EXPECT_EQ(info.out, "");
        const run_result csv = run({"--csv", "-", "known.tab"});
        EXPECT_EQ(csv.status, 0);
        EXPECT_EQ(lines_of(csv.out).at(0), heading);
    }
}

TEST_F(Viewer, CsvToAFileLeavesTheGridOnStandardOutput) {
    write_known("known.tab");
    const run_result to_file = run({"-c", "all.csv", "known.tab"});
    EXPECT_EQ(to_file.status, 0);
    EXPECT_EQ(to_file.out, read_file(fs::path(TEST_DATA_DIR) / "known_isp.txt"));
    // The same table written to standard output serves as the reference, so the two destinations
    // cannot differ by a byte.
    EXPECT_EQ(read_file(dir / "all.csv"), run({"--csv=-", "known.tab"}).out);
}

// message is compared with the whole of standard error, so a refusal may print one line and
// nothing more.
struct refusal_case {
    const char* name;
    std::string bytes;    // file content; the file is not written when "missing"
    const char* message;  // all of standard error
};

TEST_F(Viewer, RefusesFilesThatAreNotTables) {
    const table_values good = known_table();
    table_values bad_of = good, bad_cp = good, bad_nzr = good;
    // Record 18 is 1 * 17 + 1, the second O/F at the second pressure, and starts at byte 18 * 56 =
    // 1008, as the message has to say.
    field(bad_of, 18, 0) = 1.25;  // O/F 1.5, 50 psi
    field(bad_cp, 424, 1) = 799;  // the last record
    // 5.5 would be a valid area ratio by itself; the table is refused because record 0 has 5.
    field(bad_nzr, 200, 2) = 5.5;
    const std::string bytes = little_endian(good);
    // The size is judged before the contents, so a table without its first byte is reported by its
    // 23,799 bytes. Read in the wrong byte order, 1.0 becomes the tiny number in the big-endian
    // message, which is how such a file gives itself away.
    const refusal_case cases[] = {
        {"empty", "", "perf_view: t.tab: not a table file: 0 bytes, a table has 23800\n"},
        {"one byte short", bytes.substr(1),
         "perf_view: t.tab: not a table file: 23799 bytes, a table has 23800\n"},
        {"one byte long", bytes + '\0',
         "perf_view: t.tab: not a table file: 23801 bytes, a table has 23800\n"},
        {"wrong OF", little_endian(bad_of),
         "perf_view: t.tab: not a table file: record 18 (byte 1008) has OF 1.25, expected 1.5\n"},
        {"wrong CP", little_endian(bad_cp),
         "perf_view: t.tab: not a table file: record 424 (byte 23744) has CP 799, expected 800\n"},
        {"NZR varies", little_endian(bad_nzr),
         "perf_view: t.tab: not a table file: record 200 (byte 11200) has NZR 5.5, record 0 has "
         "5\n"},
        {"big-endian", big_endian(good),
         "perf_view: t.tab: not a table file: record 0 (byte 0) has OF 3.03865194161742e-319, "
         "expected 1\n"},
        {"missing", "", "perf_view: t.tab: cannot open: No such file or directory\n"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file of the case before, without which the "missing" case would find a table.
        fs::remove(dir / "t.tab");
        if (std::strcmp(c.name, "missing") != 0)
            write_file(dir / "t.tab", c.bytes);
        // Both outputs are asked for, so that the checks below can tell a refusal made in time
        // from one made after files were created.
        const run_result r = run({"--csv", "t.csv", "--plot", "t", "t.tab"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        // Nothing is written for a refused table.
        EXPECT_FALSE(fs::exists(dir / "t.csv"));
        EXPECT_FALSE(fs::exists(dir / "t.png"));
        EXPECT_FALSE(fs::exists(dir / "t.svg"));
    }
}

TEST_F(Viewer, ReadsTheTableFromStandardInput) {
    const std::string bytes = little_endian(known_table());
    write_file(dir / "known.tab", bytes);
    std::string expected = read_file(fs::path(TEST_DATA_DIR) / "known_isp.txt");
    // Only the first line, up to its line end, names the source; the rest of the output has to
    // equal that of a named file.
    expected.replace(0, expected.find('\n'), "Table file: standard input");
    // Through a pipe, and from a regular file.
    for (const char* input : {"cat known.tab |", "<known.tab"}) {
        SCOPED_TRACE(input);
        const run_result r = run({"-"}, input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected);
    }
    // A pipe's size is only known by reading it.
    write_file(dir / "long.tab", bytes + std::string(100, '\0'));
    write_file(dir / "short.tab", bytes.substr(0, 1000));
    // The message says "more than" because reading may stop once the size is exceeded; the short
    // input was read to its end, so its exact size is known.
    const run_result too_long = run({"-"}, "cat long.tab |");
    EXPECT_EQ(too_long.status, 1);
    EXPECT_EQ(
        too_long.err,
        "perf_view: standard input: not a table file: more than 23800 bytes, a table has 23800\n");
    const run_result too_short = run({"-"}, "cat short.tab |");
    EXPECT_EQ(too_short.status, 1);
    EXPECT_EQ(too_short.err,
              "perf_view: standard input: not a table file: 1000 bytes, a table has 23800\n");
}

TEST_F(Viewer, RefusesAFolderAsTable) {
    fs::create_directory(dir / "sub");
    // Opening a folder for reading succeeds on Linux and only the read fails, hence "cannot read"
    // and not "cannot open".
    const run_result r = run({"sub"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "perf_view: sub: cannot read: Is a directory\n");
}

TEST_F(Viewer, UsageErrorsExitTwoWithAHint) {
    // In a group such as -qz the letters are taken one by one, so the message names -z alone.
    // Pressures are compared as numbers: 1e2 repeats 100. An unknown option is reported without
    // the value attached to it.
    const struct {
        std::vector<std::string> args;
        const char* problem;
    } cases[] = {
        {{}, "no table file given"},
        {{"a.tab", "b.tab"}, "one table file only; 'b.tab' is one too many"},
        {{"--result=thrust", "a.tab"}, "--result: unknown result 'thrust' (isp, cstar, cf or pe)"},
        {{"--colour", "a.tab"}, "unknown option '--colour'"},
        {{"--colour=red", "a.tab"}, "unknown option '--colour'"},
        {{"-z", "a.tab"}, "unknown option '-z'"},
        {{"-qz", "a.tab"}, "unknown option '-z'"},
        {{"a.tab", "--csv"}, "option '--csv' needs a value"},
        {{"a.tab", "-r"}, "option '-r' needs a value"},
        {{"-p", "", "a.tab"}, "--plot: empty file name"},
        {{"-p", "x", "-P", "30,90", "a.tab"},
         "--pressures: '90' is not one of the table's pressures "
         "(30,50,75,100,125,150,175,200,250,300,350,400,450,500,600,700,800 psi)"},
        {{"-p", "x", "-P", "30,,50", "a.tab"},
         "--pressures: '' is not one of the table's pressures "
         "(30,50,75,100,125,150,175,200,250,300,350,400,450,500,600,700,800 psi)"},
        {{"-p", "x", "--pressures=100,1e2", "a.tab"}, "--pressures: 100 is given twice"},
        {{"-p", "x", "--of-axis=cubic", "a.tab"},
         "--of-axis: unknown scale 'cubic' (log or linear)"},
        {{"--pressures=30", "a.tab"}, "--pressures needs --plot"},
        {{"-x", "linear", "a.tab"}, "--of-axis needs --plot"},
        {{"--title", "T", "a.tab"}, "--title needs --plot"},
    };
    // a.tab is a good table, so the only thing wrong in a case is its command line.
    write_known("a.tab");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        const run_result r = run(c.args);
        // Status 2 stands for a wrong command line, 1 for a table or an output file that failed.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("perf_view: ") + c.problem
                             + "\nTry 'perf_view --help' for more information.\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Viewer, OutputFilesThatCannotBeCreated) {
    write_known("known.tab");
    // For a plot the message names the PNG file, which is tried before the SVG file.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--csv", "none/all.csv", "known.tab"},
         "perf_view: none/all.csv: cannot create: No such file or directory\n"},
        {{"--plot", "none/isp", "known.tab"},
         "perf_view: none/isp.png: cannot create: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const run_result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");  // the grid comes last, after every file is written
    }
}

// Output that cannot be written whole fails the run and leaves no partial
// file: a file-size limit stands in for a full disk (SIGXFSZ ignored, so a
// write beyond it fails with EFBIG), /dev/full for a device that takes
// nothing. An older file of the same name stays as it was.
TEST_F(Viewer, OutputThatCannotBeWrittenWholeFailsAndLeavesNoPartialFile) {
    write_known("known.tab");
    // An ignored signal stays ignored across exec, so the trap set in the shell reaches the
    // program. The redirection has to come last, since it is the part that stands directly in
    // front of the program's name.
    const std::string small_disk = "ulimit -f 16 && trap '' XFSZ && </dev/null";
    // In the last case the link full.png is made before the run and may stay, so only the SVG file
    // is listed as absent: the failed PNG has to stop the plot before it is written.
    const struct {
        std::vector<std::string> args;
        std::string input;
        const char* message;
        std::vector<const char*> absent;  // files that must not be there afterwards
    } cases[] = {
        {{"-q", "-c", "x.csv", "known.tab"},
         small_disk,
         "perf_view: x.csv: cannot write: File too large\n",
         {"x.csv"}},
        {{"-q", "-c", "/dev/full", "known.tab"},
         "</dev/null",
         "perf_view: /dev/full: cannot write: No space left on device\n",
         {}},
        {{"-q", "-p", "plot", "known.tab"},
         small_disk,
         "perf_view: plot.png: cannot write: File too large\n",
         {"plot.png", "plot.svg"}},
        {{"-q", "-p", "full", "known.tab"},
         "ln -s /dev/full full.png && </dev/null",
         "perf_view: full.png: cannot write: No space left on device\n",
         {"full.svg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const run_result r = run(c.args, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        for (const char* name : c.absent)
            EXPECT_FALSE(fs::exists(dir / name)) << name;
        // Beyond the named outputs, no file whose name begins with .perf_table. may remain; rfind
        // with position 0 tests just the beginning of the name.
        for (const auto& e : fs::directory_iterator(dir)) {
            EXPECT_NE(e.path().filename().string().rfind(".perf_table.", 0), 0u)
                << "left behind: " << e.path();
        }
    }

    // Older files stay as they were.
    write_file(dir / "old.csv", "old csv");
    write_file(dir / "old.png", "old png");
    write_file(dir / "old.svg", "old svg");
    // Same limit as above, now over existing files: a program that emptied its target before
    // writing would lose the old contents here.
    EXPECT_EQ(run({"-q", "-c", "old.csv", "known.tab"}, small_disk).status, 1);
    EXPECT_EQ(run({"-q", "-p", "old", "known.tab"}, small_disk).status, 1);
    EXPECT_EQ(read_file(dir / "old.csv"), "old csv");
    EXPECT_EQ(read_file(dir / "old.png"), "old png");
    EXPECT_EQ(read_file(dir / "old.svg"), "old svg");

    // With room, they are replaced whole, keeping their mode.
    fs::permissions(dir / "old.csv", fs::perms(0640));
    const run_result r = run({"-q", "-c", "old.csv", "-p", "old", "known.tab"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "old.csv"), run({"--csv=-", "known.tab"}).out);
    EXPECT_EQ(fs::status(dir / "old.csv").permissions() & fs::perms::all, fs::perms(0640));
    // The old files held a few words of text, so a valid header and readable SVG texts prove the
    // replacement.
    expect_png(read_file(dir / "old.png"), 1000, 640);
    EXPECT_FALSE(svg_texts("old.svg").empty());
}

// A file-size limit with SIGXFSZ at its default action ends the run by that
// signal; no partial or temporary file stays.
TEST_F(Viewer, FileSizeLimitLeavesNoPartialFile) {
    write_known("known.tab");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-q", "-c", "x.csv", "known.tab"},
          std::vector<std::string>{"-q", "-p", "plot", "known.tab"}}) {
        SCOPED_TRACE(args[2]);
        // Only a nonzero status is asked for, because shells report a program ended by a signal in
        // different ways.
        EXPECT_NE(run(args, "ulimit -f 16 && </dev/null").status, 0);
        // The listing works because run has already taken its two capture files away, so the table
        // is the only name expected.
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name == "known.tab") << "left behind: " << name;
        }
    }
}

// An output that is the table being read (by its name, a symbolic or a hard
// link, or standard input redirected from it) would replace the table with
// its own CSV or plot: refused before anything is written.
TEST_F(Viewer, OutputThatIsTheTableItselfIsRefused) {
    write_known("known.tab");
    const std::string table = read_file(dir / "known.tab");
    // The link's target is relative to the folder the link is in, so it leads to the table beside
    // it. Together with the hard link this gives three names for one file, which a comparison of
    // names would not catch.
    fs::create_symlink("known.tab", dir / "link.csv");
    fs::create_hard_link(dir / "known.tab", dir / "hard.csv");
    // A table under the name that --plot plot will write to, so a derived output name has to be
    // checked as well.
    write_known("plot.png");
    // In the last case the CSV target is harmless and only the plot collides; x.csv must still not
    // appear, which shows that the outputs are checked together before the first is written.
    const struct {
        std::vector<std::string> args;
        std::string input;
        const char* message;
        const char* table;  // the table file that must stay as it was
    } cases[] = {
        {{"-q", "-c", "known.tab", "known.tab"},
         "</dev/null",
         "perf_view: known.tab: is the table file being read: name another output file\n",
         "known.tab"},
        {{"-q", "-c", "link.csv", "known.tab"},
         "</dev/null",
         "perf_view: link.csv: is the table file being read: name another output file\n",
         "known.tab"},
        {{"-q", "-c", "hard.csv", "known.tab"},
         "</dev/null",
         "perf_view: hard.csv: is the table file being read: name another output file\n",
         "known.tab"},
        {{"-q", "-c", "known.tab", "-"},
         "<known.tab",
         "perf_view: known.tab: is the table file being read: name another output file\n",
         "known.tab"},
        {{"-q", "-c", "x.csv", "-p", "plot", "plot.png"},
         "</dev/null",
         "perf_view: plot.png: is the table file being read: name another output file\n",
         "plot.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const run_result r = run(c.args, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        // Compared as a condition, which keeps 23,800 bytes of binary data out of a failure
        // message.
        EXPECT_TRUE(read_file(dir / c.table) == table) << c.table << " was written over";
        // Restores both tables so that one failed case does not spoil the next. Writing in place
        // keeps the file itself, so both links still lead to it.
        write_known("known.tab");
        write_known("plot.png");
        EXPECT_FALSE(fs::exists(dir / "x.csv"));
        EXPECT_FALSE(fs::exists(dir / "plot.svg"));
    }
    // Another file beside it is written as ever.
    EXPECT_EQ(run({"-q", "-c", "other.csv", "known.tab"}).status, 0);
    EXPECT_TRUE(read_file(dir / "known.tab") == table);
}

TEST_F(Viewer, HelpAndVersion) {
    for (const char* opt : {"--help", "-h"}) {
        const run_result r = run({opt});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // rfind with position 0 finds the text only at the very start of the output.
        EXPECT_EQ(r.out.rfind("Usage: perf_view [OPTION]... TABLEFILE\n", 0), 0u) << r.out;
        for (const char* documented :
             {"-r, --result=NAME", "-c, --csv=FILE", "-p, --plot=BASE", "-P, --pressures=LIST",
              "-x, --of-axis=SCALE", "-t, --title=TEXT", "-a, --at=OF,PC", "-q, --quiet",
              "-h, --help", "-V, --version", "Exit status:"}) {
            EXPECT_NE(r.out.find(documented), std::string::npos) << documented;
        }
    }
    for (const char* opt : {"--version", "-V"}) {
        const run_result r = run({opt});
        EXPECT_EQ(r.status, 0);
        // The version comes from the build, so the test needs no change when it is raised.
        EXPECT_EQ(r.out, std::string("perf_view ") + PERF_VIEW_VERSION + "\n");
    }
}

// PNG signature and the IHDR chunk's width and height.
void expect_png(const std::string& bytes, std::uint32_t width, std::uint32_t height) {
    // Up to the height a PNG file has 8 bytes of signature, 4 of chunk length, 4 of chunk type and
    // 4 each for width and height: 24. When this fails, only the helper returns and the calling
    // test goes on.
    ASSERT_GE(bytes.size(), 24u);
    // The length is given because the signature is binary data and is compared as exactly 8 bytes.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    // PNG stores numbers with the most significant byte first: 00 00 03 e8 gives 3 * 256 + 232 =
    // 1000. Bytes are taken as unsigned, since a negative char such as e8 would set the higher
    // bits too.
    auto be32 = [&](std::size_t at) {
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k)
            n = (n << 8) | static_cast<unsigned char>(bytes[at + k]);
        return n;
    };
    EXPECT_EQ(be32(16), width);
    EXPECT_EQ(be32(20), height);
}

// Counts whole texts only, so "1" is not found in "100", nor the marker in a longer caption.
int count(const std::vector<std::string>& texts, const std::string& s) {
    int n = 0;
    for (const std::string& t : texts)
        n += t == s;
    return n;
}

const char marker[] = "\u25CF";

TEST_F(Viewer, PlotsTheDefaultPressuresToPngAndSvg) {
    write_known("known.tab");
    const run_result r = run({"--plot", "isp", "--quiet", "known.tab"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_png(read_file(dir / "isp.png"), 1000, 640);
    const std::vector<std::string> texts = svg_texts("isp.svg");
    // Once each: the title and axis titles, one label per default pressure, the legend entry and
    // the two ends of the O/F axis.
    for (const char* s : {"Specific impulse against O/F", "Isp (s)",
                          "O/F, oxidiser to fuel mass ratio (logarithmic scale)", "30 psi",
                          "100 psi", "200 psi", "400 psi", "800 psi", "best O/F", "1", "100"}) {
        EXPECT_EQ(count(texts, s), 1) << s;
    }
    EXPECT_EQ(count(texts, "50 psi"), 0);
    // One marker on each of the five curves and one in the legend.
    EXPECT_EQ(count(texts, marker), 6);
    EXPECT_EQ(count(texts, std::string(
                               "frozen at the chamber composition, area ratio 5, table known.tab, ")
                               + marker + " best O/F"),
              1);
}

TEST_F(Viewer, PlotsChosenPressuresTitleAndAxis) {
    write_known("known.tab");
    // The folder is created first because the program does not make folders for its outputs.
    fs::create_directory(dir / "out");
    // The pressures are given in falling order, and the title has a blank and a '#', which must
    // pass as plain text.
    const run_result ok = run({"-p", "out/ep", "-q", "-r", "pe", "-P", "700,50", "-x", "linear",
                               "-t", "N2O #1", "known.tab"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err, "");
    expect_png(read_file(dir / "out/ep.png"), 1000, 640);
    const std::vector<std::string> texts = svg_texts("out/ep.svg");
    for (const char* s :
         {"N2O #1", "Ep (atm)", "50 psi", "700 psi",
          "O/F, oxidiser to fuel mass ratio (the point at O/F 100 is not shown)",
          "frozen at the chamber composition, area ratio 5, table known.tab, no best O/F", "20"}) {
        EXPECT_EQ(count(texts, s), 1) << s;
    }
    // On the linear axis the point at O/F 100 is left out, so the label "100" has to be gone too;
    // exit pressure has no best O/F and therefore no marker, not even in the legend.
    for (const char* s : {"30 psi", "best O/F", marker, "100"})
        EXPECT_EQ(count(texts, s), 0) << s;
}

// A title PLplot cannot draw is a usage error, found before anything is
// written: one longer than PLplot's text buffer (it crashed in PLplot), one
// that is not UTF-8 (PLplot dropped it, or wrote an SVG no reader accepts),
// one with a control character. Titles at the limit are drawn whole.
TEST_F(Viewer, TitlesPLplotCannotDrawAreRefused) {
    write_known("known.tab");
    const std::string limit = "at most 1024";
    const struct {
        std::string title;
        std::string problem;
    } refused[] = {
        {std::string(1025, 'T'), "too long: 1025 characters (each '#' counts twice), " + limit},
        {std::string(513, '#'), "too long: 1026 characters (each '#' counts twice), " + limit},
        {std::string(4000, 'T'), "too long: 4000 characters (each '#' counts twice), " + limit},
        {"caf\xe9", "byte 4 is not part of a UTF-8 character: the title must be UTF-8 text"},
        {"\xed\xa0\x80", "byte 1 is not part of a UTF-8 character: the title must be UTF-8 text"},
        {"x\xf4\x90\x80\x80",
         "byte 2 is not part of a UTF-8 character: the title must be UTF-8 text"},
        {"\xc0\xaf", "byte 1 is not part of a UTF-8 character: the title must be UTF-8 text"},
        {"\xe2\x82", "byte 1 is not part of a UTF-8 character: the title must be UTF-8 text"},
        {"a\nb", "byte 2 is a control character"},
        {"a\x7f", "byte 2 is a control character"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.problem);
        const run_result r = run({"-q", "--plot", "p", "--title", c.title, "known.tab"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "perf_view: --title: " + c.problem
                             + "\nTry 'perf_view --help' for more information.\n");
        // Nothing but the table, not even a temporary file.
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"known.tab"});
    }
    std::string euros;
    for (int k = 0; k < 1024; ++k)
        euros += "\u20ac";
    for (const std::string& title :
         {std::string(1024, 'T'), std::string(512, '#'), euros, std::string("N\u2082O #1")}) {
        SCOPED_TRACE(title.substr(0, 20));
        const run_result r = run({"-q", "--plot", "p", "--title", title, "known.tab"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(count(svg_texts("p.svg"), title), 1);
    }
}

// The table's file name is shown in the subtitle even when it is not UTF-8:
// each stray byte as '?' (PLplot dropped the whole subtitle).
TEST_F(Viewer, FileNameThatIsNotUtf8IsShownInTheSubtitle) {
    write_known("caf\xe9 #1.tab");
    const run_result r = run({"-q", "--plot", "p", "caf\xe9 #1.tab"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(count(svg_texts("p.svg"), std::string("frozen at the chamber composition, area "
                                                    "ratio 5, table caf? #1.tab, ")
                                            + marker + " best O/F"),
              1);
}

TEST_F(Viewer, ValueAxisLabelsStayDistinctOverANarrowRange) {
    table_values v = known_table();
    // Cf from 1.4835 to 1.4851, as a real nozzle of area ratio 5 has it.
    for (int rec = 0; rec < 425; ++rec)
        field(v, rec, 5) = 1.4835 + 0.0016 * (rec % 17) / 16;
    write_file(dir / "cf.tab", little_endian(v));
    ASSERT_EQ(run({"-q", "-p", "cf", "-r", "cf", "cf.tab"}).status, 0);
    std::vector<std::string> labels;  // the value axis's: the numbers with decimals
    for (const std::string& t : svg_texts("cf.svg")) {
        // A text counts as a label if strtod consumes all of it and it has a decimal point, which
        // leaves out the whole numbers on the O/F axis and texts such as "30 psi".
        char* end = nullptr;
        std::strtod(t.c_str(), &end);
        if (!t.empty() && *end == '\0' && t.find('.') != std::string::npos)
            labels.push_back(t);
    }
    // With two decimals this range has only 1.48 and 1.49 to offer, so three distinct labels need
    // more digits.
    EXPECT_GE(labels.size(), 3u);
    for (std::size_t a = 0; a < labels.size(); ++a) {
        for (std::size_t b = a + 1; b < labels.size(); ++b)
            EXPECT_NE(labels[a], labels[b]);
    }
}

TEST_F(Viewer, CfPlotMarksNoBestOf) {
    write_known("known.tab");
    // In this table Cf has a tie for its largest value, so a plot that marked the maximum anyway
    // would show a marker here.
    ASSERT_EQ(run({"-q", "-p", "cf", "-r", "cf", "known.tab"}).status, 0);
    const std::vector<std::string> texts = svg_texts("cf.svg");
    EXPECT_EQ(
        count(texts,
              "frozen at the chamber composition, area ratio 5, table known.tab, no best O/F"),
        1);
    for (const char* s : {"best O/F", marker})
        EXPECT_EQ(count(texts, s), 0) << s;
}

TEST_F(Viewer, SmallValuesNameTheirPowerOfTenInTheAxisTitle) {
    table_values v = known_table();
    // Exit pressures of 0.01 to 0.09 atm, as a large area ratio gives them.
    for (int rec = 0; rec < 425; ++rec)
        field(v, rec, 6) = 0.01 + 0.005 * (rec % 17);
    write_file(dir / "ep.tab", little_endian(v));
    ASSERT_EQ(run({"-q", "-p", "ep", "-r", "pe", "ep.tab"}).status, 0);
    const std::vector<std::string> texts = svg_texts("ep.svg");
    EXPECT_EQ(count(texts, "Ep (10-2 atm)"), 1);  // superscript -2 beside the unit
    EXPECT_EQ(count(texts, "Ep (atm)"), 0);
    // A label "4" together with the 10-2 in the title stands for 0.04; the plain decimals must not
    // appear beside it.
    for (const char* s : {"4", "6", "8"})
        EXPECT_EQ(count(texts, s), 1) << s;  // ("2" is an O/F too)
    for (const char* s : {"0.04", "0.06", "0.08"})
        EXPECT_EQ(count(texts, s), 0) << s;
    // The power belongs in the title only; a separate multiplier at the end of the axis would be a
    // second place to read it from.
    for (const std::string& t : texts)
        EXPECT_EQ(t.find("x10"), std::string::npos) << t;
}

// --at: the seven fields of the reader's look-up, "%.10g" each, one row per point.
std::string at_row(const pt_table& t, double of, double cp) {
    // Uses the library's own look-up as the reference, so the test compares the program with the
    // reader and holds no interpolation formula of its own. Points off the grid give "outside",
    // which matches no printed row.
    pt_point p;
    if (pt_table_at(&t, of, cp, &p) != 0)
        return "outside";
    char text[200];
    std::snprintf(text, sizeof text, "%.10g,%.10g,%.10g,%.10g,%.10g,%.10g,%.10g\n", p.of, p.cp,
                  p.nzr, p.isp, p.cs, p.cf, p.ep);
    return text;
}

TEST_F(Viewer, AtPrintsTheReadersLookUps) {
    // The square root makes Cf uneven from record to record and gives it many digits, so a look-up
    // from the wrong neighbours or with fewer digits shows. Record 0 keeps exactly 1.4.
    table_values v = known_table();
    for (int rec = 0; rec < 425; ++rec)
        field(v, rec, 5) = 1.4 + std::sqrt(rec) / 1000;
    const std::string bytes = little_endian(v);
    write_file(dir / "t.tab", bytes);
    pt_table table;
    char error[200];
    // Decodes the same bytes the program reads, so both sides start from identical values.
    ASSERT_EQ(pt_table_decode(bytes.data(), bytes.size(), &table, error, sizeof error), 0) << error;
    // Two corners, a point on the grid, points between ratios only or pressures only, and points
    // between both, among them two in the wide last O/F step from 20 to 100.
    const double points[][2] = {{1, 30},    {100, 800},  {6.2, 410}, {5.5, 300},
                                {2.25, 30}, {13.7, 777}, {99.5, 31}, {1e0, 62.5}};
    std::vector<std::string> args;
    std::string want;
    for (const auto& x : points) {
        char text[64];
        // 17 significant digits bring back the same double: 6.2 is passed as 6.2000000000000002,
        // and the program looks up the very number used here.
        std::snprintf(text, sizeof text, "%.17g,%.17g", x[0], x[1]);
        args.push_back("--at");
        args.push_back(text);
        want += at_row(table, x[0], x[1]);
    }
    args.push_back("t.tab");
    run_result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // One row per --at in the order given, with nothing before or after.
    EXPECT_EQ(r.out, want);  // no grid
    EXPECT_EQ(lines_of(r.out)[0], "1,30,5,200,4000,1.4,0.1");
    // From standard input, and with --at= and -a.
    r = run({"--at=6.2,410", "-a", "100,800", "-"}, "<t.tab");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, at_row(table, 6.2, 410) + at_row(table, 100, 800));
}

TEST_F(Viewer, AtOutsideTheGridOrMalformed) {
    write_known("known.tab");
    // Just beyond each of the four edges, and two values that are not finite. "nan" and "inf" do
    // read as numbers, so they count as outside the grid with status 1, not as a malformed
    // argument.
    for (const char* at : {"0.5,300", "100.5,300", "6,29", "6,800.01", "nan,300", "6,inf"}) {
        // The good point comes first, so a program that printed while it checked would already
        // have written a row.
        const run_result r = run({"--at", "6,300", "--at", at, "known.tab"});
        EXPECT_EQ(r.status, 1) << at;
        EXPECT_EQ(r.out, "") << at;  // nothing printed, not even the good point
        EXPECT_EQ(
            r.err,
            std::string("perf_view: --at ") + at
                + ": outside the table's grid (O/F 1 to 100, chamber pressure 30 to 800 psi)\n");
    }
    // Exactly two numbers with one comma and nothing else: a missing or third part, another
    // separator, or a blank before a number is a usage error with status 2.
    for (const char* at :
         {"6", "6,", ",300", "6,300,5", "6;300", "x,300", " 6,300", "6, 300", ""}) {
        const run_result r = run({"--at", at, "known.tab"});
        EXPECT_EQ(r.status, 2) << at;
        EXPECT_EQ(r.out, "") << at;
        EXPECT_EQ(r.err, std::string("perf_view: --at: '") + at +
                         "' is not OF,PC (an O/F and a chamber pressure in psi, e.g. 6.2,410)\n"
                         "Try 'perf_view --help' for more information.\n");
    }
}

}  // namespace
