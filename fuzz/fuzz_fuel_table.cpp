// Fuzz target: the fuel table, "fuel.csv", read by csv_read and fuel_data.
//
// Each input is written as fuel.csv into a private working folder (fuel_data
// opens it by that name in the working directory) and looked up the way the
// driver does: first a fuel, then "nitrous". The same bytes are also fed to
// csv_read straight from memory, with the lookup's buffer and field limit
// and with a small buffer that makes over-long lines common.
//
// The working folder is made once, at the first input, and the process
// stays in it: scripts/fuzz.sh passes absolute corpus and artifact paths.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "csv.h"
#include "fuel_data.h"
#include "fuzz_util.h"

namespace {

std::string work_dir;

void remove_work_dir() {
    if (!work_dir.empty()) {
        unlink((work_dir + "/" FUEL_TABLE).c_str());
        rmdir(work_dir.c_str());
    }
}

void enter_work_dir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/fuzz_fuel_table_XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr || chdir(tmpl.c_str()) != 0)
        pt_fuzz::fault("cannot make the working folder");
    work_dir = tmpl;
    atexit(remove_work_dir);
}

// Every message line starts with the program name or, for the explanatory
// lines, with blanks or a tab; every message ends with a line end.
void check_messages(const std::string& err) {
    size_t pos = 0;
    FUZZ_CHECK(err.empty() || err.back() == '\n');
    while (pos < err.size()) {
        size_t end = err.find('\n', pos);
        std::string line = err.substr(pos, end - pos);
        FUZZ_CHECK(line.compare(0, 12, "perf_table: ") == 0 || line.compare(0, 2, "  ") == 0
                   || line.compare(0, 1, "\t") == 0);
        pos = end + 1;
    }
}

void lookup(const char* name) {
    fuel_info info;
    int ret;

    memset(&info, 0, sizeof info);
    pt_fuzz::captured_stderr cap;
    ret = fuel_data("perf_table", name, &info);
    const std::string& err = cap.finish();
    FUZZ_CHECK(ret == 0 || ret == 1);
    if (ret == 0)
        FUZZ_CHECK(err.empty());
    else
        FUZZ_CHECK(!err.empty());
    check_messages(err);
}

// Reads the whole input with csv_read and checks each returned line.
void read_lines(const uint8_t* bytes, size_t size, int buf_size, int max_fields) {
    static char* const untouched = reinterpret_cast<char*>(&work_dir);
    char line[256];
    char* fields[8];
    FILE* f;

    if (size == 0)
        return;  // fmemopen needs at least one byte
    f = fmemopen(const_cast<uint8_t*>(bytes), size, "r");
    if (f == nullptr)
        pt_fuzz::fault("fmemopen");
    for (size_t calls = 0; calls <= size + 1; calls++) {
        for (char*& p : fields)
            p = untouched;
        pt_fuzz::captured_stderr cap;
        int n = csv_read("perf_table", f, line, buf_size, fields, max_fields);
        const std::string& err = cap.finish();
        FUZZ_CHECK(n >= -1 && n <= max_fields);
        check_messages(err);
        if (n <= 0) {
            FUZZ_CHECK(n == 0 ? err.empty() : err.find("csv read aborting\n") != std::string::npos);
            fclose(f);
            return;
        }
        FUZZ_CHECK(err.empty());
        for (int k = 0; k < n; k++) {
            FUZZ_CHECK(fields[k] >= line && fields[k] < line + buf_size);
            const char* end =
                static_cast<const char*>(memchr(fields[k], '\0', line + buf_size - fields[k]));
            FUZZ_CHECK(end != nullptr);
            FUZZ_CHECK(strpbrk(fields[k], ",\n\r#") == nullptr);
        }
        for (int k = n; k < 8; k++)
            FUZZ_CHECK(fields[k] == untouched);
    }
    pt_fuzz::fault("csv_read returned lines without consuming input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FILE* f;

    if (work_dir.empty())
        enter_work_dir();

    f = fopen(FUEL_TABLE, "wb");
    if (f == nullptr)
        pt_fuzz::fault("cannot write fuel.csv");
    if (size > 0 && fwrite(bytes, 1, size, f) != size)
        pt_fuzz::fault("cannot write fuel.csv");
    if (fclose(f) != 0)
        pt_fuzz::fault("cannot write fuel.csv");

    lookup("htpb");
    lookup("nitrous");

    read_lines(bytes, size, 256, FUEL_COLUMNS);
    read_lines(bytes, size, 41, 2);
    return 0;
}
