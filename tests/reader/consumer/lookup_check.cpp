// Checks the installed reader on a table the tool made: every grid point
// exact, every cell's centre the mean of its corners, the edges of the grid
// accepted and beyond them refused. Prints "ok" or the first failures.
#include <perf_table/reader.h>
#include <perf_table/units.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

int failures = 0;

void fail(const char* what, double of, double cp) {
    // The count goes on past ten, so the exit status still reflects every failure while the output
    // stays short.
    if (++failures <= 10)
        std::fprintf(stderr, "FAIL: %s at O/F %g, %g psi\n", what, of, cp);
}

// The tolerance is relative, so a wanted value of 0 must be met exactly, and a NaN on either side
// compares false and counts as a failure.
bool close_to(double got, double want) { return std::fabs(got - want) <= 1e-12 * std::fabs(want); }

}  // namespace

int main(int argc, char** argv) {
    static pt_table table;
    char error[256];
    if (argc != 2) {
        std::fprintf(stderr, "usage: lookup_check TABLE\n");
        return 2;
    }
    if (pt_table_read(argv[1], &table, error, sizeof error) != 0) {
        std::fprintf(stderr, "%s\n", error);
        return 1;
    }
    for (int i = 0; i < PT_OF_COUNT; i++) {
        for (int j = 0; j < PT_CP_COUNT; j++) {
            const double of = pt_of_values[i], cp = pt_cp_values[j];
            // Records run through all pressures for one O/F before the next: with 17 pressures, i
            // = 2 and j = 3 give record 37.
            const pt_point& rec = table.records[i * PT_CP_COUNT + j];
            pt_point p;
            if (rec.of != of || rec.cp != cp)
                fail("record off the grid", of, cp);
            // Comparing bytes rather than values allows no rounding at a grid point, and lets a
            // stored NaN match itself.
            if (pt_table_at(&table, of, cp, &p) != 0 || std::memcmp(&p, &rec, sizeof p) != 0)
                fail("grid point not exact", of, cp);
            // The last O/F and the last pressure have no neighbour above them, so no cell starts
            // there.
            if (i + 1 == PT_OF_COUNT || j + 1 == PT_CP_COUNT)
                continue;
            const pt_point& b = table.records[i * PT_CP_COUNT + j + 1];
            const pt_point& c = table.records[(i + 1) * PT_CP_COUNT + j];
            const pt_point& d = table.records[(i + 1) * PT_CP_COUNT + j + 1];
            const double mof = (of + pt_of_values[i + 1]) / 2, mcp = (cp + pt_cp_values[j + 1]) / 2;
            if (pt_table_at(&table, mof, mcp, &p) != 0) {
                fail("cell centre refused", mof, mcp);
                continue;
            }
            // Halfway along both axes each corner weighs 1/4; the tolerance is for rounding, which
            // depends on the order of the sums.
            if (!close_to(p.isp, (rec.isp + b.isp + c.isp + d.isp) / 4)
                || !close_to(p.cs, (rec.cs + b.cs + c.cs + d.cs) / 4)
                || !close_to(p.cf, (rec.cf + b.cf + c.cf + d.cf) / 4)
                || !close_to(p.ep, (rec.ep + b.ep + c.ep + d.ep) / 4))
                fail("cell centre not the mean of its corners", mof, mcp);
            if (p.of != mof || p.cp != mcp || p.nzr != rec.nzr)
                fail("grid fields of a look-up", mof, mcp);
        }
    }
    pt_point p;
    // NaN needs its own case because it compares false with both limits of a range.
    if (pt_table_at(&table, 0.99, 300, &p) == 0 || pt_table_at(&table, 6, 801, &p) == 0
        || pt_table_at(&table, std::nan(""), 300, &p) == 0)
        fail("outside the grid accepted", 0, 0);
    // A plausible C* in m/s from the unit header (a sanity check of the units).
    pt_table_at(&table, 6, 300, &p);
    const double cstar_m_s = p.cs / PT_FEET_PER_METRE;
    // Written as a negated range so that a NaN fails too.
    if (!(cstar_m_s > 1000 && cstar_m_s < 2000))
        fail("implausible C*", 6, 300);
    if (failures != 0)
        return 1;
    std::printf("ok\n");
    return 0;
}
