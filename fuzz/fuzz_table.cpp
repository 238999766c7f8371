// Fuzz target: the table reader's decoding and look-up.
//
// Input: O/F and chamber pressure of a look-up (two binary64 values, host
// order), a mode byte, a message buffer size byte, then bytes laid over a
// sound table image: over the result fields of its first records (mode
// even: the table stays on the grid, its results anything at all) or over
// whole records from byte 0 (mode odd: grid fields anything too). The raw
// input is also decoded as a table image of its own size.
//
// Checks: messages always end within the buffer and begin as they must;
// a table is accepted exactly when its grid fields are the grid's; a look-up
// succeeds exactly within the grid, gives back its arguments and the area
// ratio, lies between the smallest and the largest of the records around it
// and leaves *out alone when it fails.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "perf_table/reader.h"

namespace {

void check(bool ok) {
    if (!ok)
        abort();
}

// The message a refusal left in a buffer of `size` bytes.
void check_message(const char* error, size_t size, const char* start) {
    if (size == 0)
        return;
    const size_t n = strnlen(error, size);
    check(n < size);
    const size_t prefix = std::min(strlen(start), size - 1);
    check(strncmp(error, start, prefix) == 0);
}

std::string sound_image() {
    std::string t(PT_TABLE_BYTES, '\0');
    for (int r = 0; r < PT_RECORD_COUNT; r++) {
        const double f[7] = {pt_of_values[r / PT_CP_COUNT],
                             pt_cp_values[r % PT_CP_COUNT],
                             5.0,
                             200.0 + r,
                             5000.0 - r,
                             1.48,
                             0.01 * (r % PT_CP_COUNT + 1)};
        memcpy(&t[(size_t)r * PT_RECORD_BYTES], f, sizeof f);  // little-endian host
    }
    return t;
}

// Smallest and largest value of one result (at byte `field` of a record)
// over the records that enclose (of, cp): the four of its cell, the next row
// or column too when (of, cp) is on a grid line. NaN for both when any is NaN.
void around(const pt_table& t, double of, double cp, size_t field, double* lo, double* hi) {
    int i = 0, j = 0;
    while (i + 1 < PT_OF_COUNT && pt_of_values[i + 1] <= of)
        i++;
    while (j + 1 < PT_CP_COUNT && pt_cp_values[j + 1] <= cp)
        j++;
    *lo = HUGE_VAL;
    *hi = -HUGE_VAL;
    for (int a = i; a <= std::min(i + 1, PT_OF_COUNT - 1); a++) {
        for (int b = j; b <= std::min(j + 1, PT_CP_COUNT - 1); b++) {
            double v;
            memcpy(&v, (const char*)&t.records[a * PT_CP_COUNT + b] + field, sizeof v);
            *lo = std::min(*lo, v);
            *hi = std::max(*hi, v);
            if (isnan(v))
                *lo = *hi = NAN;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static pt_table table;
    char error[256];

    // The raw input as a whole image (too short to be one: max_len is 4096).
    const size_t error_size = size > 17 ? data[17] : sizeof error;
    if (pt_table_decode(data, size, &table, error_size ? error : nullptr, error_size) == 0) {
        check(size == PT_TABLE_BYTES);
    } else {
        check_message(error, error_size, "not a table file: ");
    }
    if (size < 18)
        return 0;

    double of, cp;
    memcpy(&of, data, 8);
    memcpy(&cp, data + 8, 8);
    const bool whole_records = data[16] & 1;
    std::string image = sound_image();
    const uint8_t* patch = data + 18;
    const size_t patch_size = size - 18;
    if (whole_records) {
        memcpy(&image[0], patch, std::min(patch_size, image.size()));
    } else {
        for (size_t k = 0; k < patch_size && k / 32 < PT_RECORD_COUNT; k++)
            image[k / 32 * PT_RECORD_BYTES + 24 + k % 32] = (char)patch[k];
    }

    bool on_grid = true;
    for (int r = 0; r < PT_RECORD_COUNT; r++) {
        double f[3];
        memcpy(f, &image[(size_t)r * PT_RECORD_BYTES], sizeof f);
        on_grid = on_grid && f[0] == pt_of_values[r / PT_CP_COUNT]
                  && f[1] == pt_cp_values[r % PT_CP_COUNT];
        double nzr0;
        memcpy(&nzr0, &image[16], sizeof nzr0);
        on_grid = on_grid && f[2] == nzr0;
    }
    const int ret = pt_table_decode(image.data(), image.size(), &table, error, sizeof error);
    check((ret == 0) == on_grid);
    if (ret != 0) {
        check_message(error, sizeof error, "not a table file: record ");
        return 0;
    }
    check(memcmp(&table, image.data(), sizeof table) == 0);

    pt_point out;
    memset(&out, 0x5a, sizeof out);
    const pt_point before = out;
    const bool inside = of >= 1 && of <= 100 && cp >= 30 && cp <= 800;
    const int at = pt_table_at(&table, of, cp, &out);
    check((at == 0) == inside);
    if (at != 0) {
        check(memcmp(&out, &before, sizeof out) == 0);
        return 0;
    }
    check(out.of == of && out.cp == cp && out.nzr == table.records[0].nzr);
    const double got[4] = {out.isp, out.cs, out.cf, out.ep};
    for (int k = 0; k < 4; k++) {
        double lo, hi;
        around(table, of, cp, 24 + 8 * (size_t)k, &lo, &hi);
        if (!isfinite(lo) || !isfinite(hi) || fabs(lo) > 1e300 || fabs(hi) > 1e300)
            continue;  // weights times infinities, or sums past the largest double
        // Rounding of the weighted sums; the absolute part covers subnormals.
        const double slack = 1e-12 * std::max(fabs(lo), fabs(hi)) + 1e-300;
        check(got[k] >= lo - slack && got[k] <= hi + slack);
    }
    return 0;
}
