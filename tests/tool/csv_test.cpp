// csv_read on small fixture files: one table of cases, each read to its end.
#include <gtest/gtest.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "csv.h"
#include "test_util.h"

namespace {

// Each case pairs an input with what csv_read must give for it, and one parameterised test plays
// them all: it writes the input to a temporary file, calls csv_read until the return is no longer
// positive, and compares the collected fields, the final return and the captured messages. Two
// separate tests cover what the table cannot express: field pointers past the returned count, and
// a stream whose read fails.
struct csv_case {
    const char* what;
    std::string input;
    // Buffer size passed to csv_read. It must also hold the line end and the closing NUL: 254
    // characters + 1 + 1 = 256 is the longest line accepted. An unterminated last line of 255
    // characters is refused too, although it would fit with its NUL.
    int size;
    int max_fields;
    std::vector<std::vector<std::string>> lines;  // fields of each returned line
    int last;                                     // the final return: 0 or -1
    std::string err;                              // standard error, exactly
};

std::string repeat(char c, int n) { return std::string((size_t)n, c); }

// These two must stay above csv_cases: globals with run-time initialisers are built in order of
// definition within a file, and the table copies both strings.
const std::string long254 = repeat('x', 254);
const std::string long255 = repeat('y', 255);

// Inputs holding a NUL are built with an explicit length (9 and 5 bytes), since a plain literal
// would be cut at the NUL.
const csv_case csv_cases[] = {
    {"empty field inside", "a,,b\n", 256, 6, {{"a", "", "b"}}, 0, ""},
    {"empty first field", ",a\n", 256, 6, {{"", "a"}}, 0, ""},
    {"trailing comma starts no field", "a,\n", 256, 6, {{"a"}}, 0, ""},
    {"comment keeps the blank before it", "a,b # note\n", 256, 6, {{"a", "b "}}, 0, ""},
    {"comment and empty lines skipped", "# only a comment\n\n\r\n#\nx\n", 256, 6, {{"x"}}, 0, ""},
    {"blanks belong to fields", " a , b\n", 256, 6, {{" a ", " b"}}, 0, ""},
    {"CR LF line end", "a,b\r\nc\r\n", 256, 6, {{"a", "b"}, {"c"}}, 0, ""},
    {"six fields at the maximum", "1,2,3,4,5,6\n", 256, 6, {{"1", "2", "3", "4", "5", "6"}}, 0, ""},
    {"six fields and a trailing comma",
     "1,2,3,4,5,6,\n",
     256,
     6,
     {{"1", "2", "3", "4", "5", "6"}},
     0,
     ""},
    {"seven fields",
     "ok\n1,2,3,4,5,6,7\nnot read\n",
     256,
     6,
     {{"ok"}},
     -1,
     "t: input line has more than 6 fields\n  first field is: 1\nt: csv read aborting\n"},
    {"254 characters fit", long254 + "\n", 256, 6, {{long254}}, 0, ""},
    {"255 characters do not",
     long255 + "\n",
     256,
     6,
     {},
     -1,
     "t: input line is longer than 256 chars\n  line begins: " + repeat('y', 40)
         + "\nt: csv read aborting\n"},
    {"last line without line end", "a,b\nlast,line", 256, 6, {{"a", "b"}, {"last", "line"}}, 0, ""},
    {"last line without line end, 254 characters", long254, 256, 6, {{long254}}, 0, ""},
    {"last line filling the buffer is too long",
     long255,
     256,
     6,
     {},
     -1,
     "t: input line is longer than 256 chars\n  line begins: " + repeat('y', 40)
         + "\nt: csv read aborting\n"},
    {"last line only a comment", "a\n# end", 256, 6, {{"a"}}, 0, ""},
    {"empty input", "", 256, 6, {}, 0, ""},
    {"line beginning with NUL",
     std::string("a\n\0b,c\nd\n", 9),
     256,
     6,
     {{"a"}},
     -1,
     "t: input line holds a NUL character\nt: csv read aborting\n"},
    {"NUL inside a line",
     std::string("ab\0c\n", 5),
     256,
     6,
     {},
     -1,
     "t: input line holds a NUL character\nt: csv read aborting\n"},
};

// Shown in test names and failures: the case's description.
void PrintTo(const csv_case& c, std::ostream* os) { *os << c.what; }

class CsvRead : public ::testing::TestWithParam<csv_case> {};

TEST_P(CsvRead, ReadsToTheEnd) {
    const csv_case& c = GetParam();
    pt_test::temp_dir dir;
    std::string path = dir / "in.csv";
    pt_test::write_file(path, c.input);
    FILE* f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);

    // Buffer and pointer array have exactly the sizes that csv_read is told.
    std::vector<char> line((size_t)c.size);
    std::vector<char*> fields((size_t)c.max_fields);
    std::vector<std::vector<std::string>> got;
    int n;
    // Capture spans the whole loop, so a message from any call, even a successful one, counts in
    // the comparison.
    testing::internal::CaptureStderr();
    while ((n = csv_read("t", f, line.data(), c.size, fields.data(), c.max_fields)) > 0) {
        // Copied into strings at once: the pointers lead into line, which the next call
        // overwrites. Only the first n entries belong to this line.
        got.emplace_back(fields.begin(), fields.begin() + n);
        // Stops a reader that never reaches its end; no case has more than two lines.
        ASSERT_LE(got.size(), 10u);
    }
    std::string err = testing::internal::GetCapturedStderr();
    fclose(f);

    EXPECT_EQ(got, c.lines);
    // n still holds the return that ended the loop, 0 at the end of input or -1 on an error.
    EXPECT_EQ(n, c.last);
    EXPECT_EQ(err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvRead, ::testing::ValuesIn(csv_cases),
                         [](const ::testing::TestParamInfo<csv_case>& i) {
                             // Test names may hold only letters, digits and underscores, so the
                             // index is used instead of the description with its blanks.
                             return "case" + std::to_string(i.index);
                         });

TEST(CsvReadExtra, EntriesBeyondTheCountAreLeftAlone) {
    pt_test::temp_dir dir;
    pt_test::write_file(dir / "in.csv", "a,b\n");
    FILE* f = fopen((dir / "in.csv").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[256];
    char sentinel[] = "sentinel";
    // Entries 2 to 5 are later compared by address, so even a pointer to equal text would fail.
    char* fields[6] = {sentinel, sentinel, sentinel, sentinel, sentinel, sentinel};
    EXPECT_EQ(csv_read("t", f, line, sizeof line, fields, 6), 2);
    EXPECT_STREQ(fields[0], "a");
    EXPECT_STREQ(fields[1], "b");
    for (int k = 2; k < 6; k++)
        EXPECT_EQ(fields[k], sentinel);
    // The fields lie inside the caller's buffer.
    EXPECT_EQ(fields[0], line);
    fclose(f);
}

TEST(CsvReadExtra, ReadErrorIsReported) {
    // Reading a directory as a stream fails with EISDIR: an error, not the end.
    pt_test::temp_dir dir;
    FILE* f = fopen(dir.path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[256];
    char* fields[6];
    testing::internal::CaptureStderr();
    int n = csv_read("t", f, line, sizeof line, fields, 6);
    std::string err = testing::internal::GetCapturedStderr();
    fclose(f);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(err, "t: read error\nread: Is a directory\nt: csv read aborting\n");
}

}  // namespace
