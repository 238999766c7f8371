// Fuzz target: the calculator report parser, parse_data_return, over
// arbitrary report text read from memory; and getstr and getnum on each
// line of the input, held in a buffer that ends right after the line.
//
// Each input is parsed twice, as the first and the second report of a
// sweep: the fuel's name is taken (and announced) at most in the first.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_util.h"
#include "report_parser.h"

namespace {

int count_missing(const perf_point& p) {
    return (p.Isp == 0.0) + (p.Cs == 0.0) + (p.Cf == 0.0) + (p.Ep == 0.0);
}

// The messages that must close the parser's output for this point.
std::string missing_messages(const perf_point& p) {
    std::string text;
    if (p.Isp == 0.0)
        text += "perf_table: missing Isp from cpropep return data\n";
    if (p.Cs == 0.0)
        text += "perf_table: missing Cs from cpropep return data\n";
    if (p.Cf == 0.0)
        text += "perf_table: missing Cf from cpropep return data\n";
    if (p.Ep == 0.0)
        text += "perf_table: missing Ep from cpropep return data\n";
    return text;
}

void parse(const uint8_t* bytes, size_t size, fuel_name* name) {
    static const char empty[1] = {0};
    perf_point point;
    FILE* f;
    int missing;

    // fmemopen needs at least one byte: an empty report is a stream at its end.
    f = size > 0 ? fmemopen(const_cast<uint8_t*>(bytes), size, "r")
                 : fmemopen(const_cast<char*>(empty), 1, "r");
    if (f == nullptr)
        pt_fuzz::fault("fmemopen");
    if (size == 0)
        (void)fgetc(f);
    memset(&point, 0x55, sizeof point);
    pt_fuzz::captured_stderr cap;
    missing = parse_data_return("perf_table", f, &point, name);
    const std::string& err = cap.finish();
    fclose(f);

    FUZZ_CHECK(missing >= 0 && missing <= 4);
    FUZZ_CHECK(missing == count_missing(point));
    const std::string tail = missing_messages(point);
    FUZZ_CHECK(err.size() >= tail.size()
               && err.compare(err.size() - tail.size(), tail.size(), tail) == 0);
    FUZZ_CHECK(memchr(name->text, '\0', sizeof name->text) != nullptr);
    FUZZ_CHECK(name->set == 0 || name->set == 1);
}

// getstr and getnum on every line of the input (split at LF), each copied
// into a buffer of exactly its length plus the terminator.
void pick_fields(const uint8_t* bytes, size_t size) {
    size_t pos = 0;
    while (pos < size) {
        const uint8_t* nl = static_cast<const uint8_t*>(memchr(bytes + pos, '\n', size - pos));
        size_t end = nl != nullptr ? (size_t)(nl - bytes) + 1 : size;
        std::vector<char> line(bytes + pos, bytes + end);
        line.push_back('\0');
        size_t len = strlen(line.data());

        (void)getnum(line.data());
        char* name = getstr(line.data());
        if (name != nullptr) {
            FUZZ_CHECK(name >= line.data() + 2 && name <= line.data() + len);
            FUZZ_CHECK(name[-1] == ' ' && name[-2] == ' ');
        }
        pos = end;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    fuel_name name = {};

    parse(bytes, size, &name);
    bool set_after_first = name.set != 0;
    std::string name_after_first = name.text;
    parse(bytes, size, &name);
    if (set_after_first) {
        // Once a name is taken, later reports neither search nor change it.
        FUZZ_CHECK(name.set == 1);
        FUZZ_CHECK(name_after_first == name.text);
    }

    pick_fields(bytes, size);
    return 0;
}
