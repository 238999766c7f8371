// Timing of the calculator's physics, for the figures in the notes (not a
// test). Modes:
//   physics_bench THERMO_DAT start   one fresh-process start: microseconds
//                                    to load the data file, then one cold
//                                    point (HTPB, O/F 7, 500 psi, eps 40)
//   physics_bench THERMO_DAT grid    the 425-point grid of HTPB with nitrous
//                                    oxide at eps 5: mean microseconds per
//                                    point, frozen and shifting, every point
//                                    from a cold start as the program solves
//                                    it (median of 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "performance.h"
#include "thermo.h"

namespace {

double now_us() {
    return std::chrono::duration<double, std::micro>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Problem point(double of, double pc_psi, double eps, ExpansionMode mode) {
    Problem p;
    p.reactants.push_back({"NITROUS OXIDE", {{"N", 2}, {"O", 1}}, 81.6, 10.0 * of});
    p.reactants.push_back({"HTPB", {{"C", 7.337}, {"H", 10.982}, {"O", 0.058}}, 5.0208, 10.0});
    p.chamber_pressure_bar = pc_psi * 0.06894757293168361;
    p.area_ratio = eps;
    p.mode = mode;
    return p;
}

const double kRatios[] = {1,   1.5, 2,   2.5, 3,   3.5, 4,    4.5, 5,  5.5, 6,  6.5, 7,
                          7.5, 8,   8.5, 9,   9.5, 10,  10.5, 11,  12, 15,  20, 100};
const double kPressures[] = {30,  50,  75,  100, 125, 150, 175, 200, 250,
                             300, 350, 400, 450, 500, 600, 700, 800};

double grid_us(const ThermoData& d, ExpansionMode mode) {
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        Performance out;
        std::string error;
        const double t0 = now_us();
        for (double of : kRatios)
            for (double pc : kPressures) {
                const Problem p = point(of, pc, 5.0, mode);
                if (!rocket_performance(d, p, out, error))
                    std::fprintf(stderr, "%s\n", error.c_str());
            }
        runs.push_back((now_us() - t0) / 425.0);
    }
    std::sort(runs.begin(), runs.end());
    return runs[2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: physics_bench THERMO_DAT start|grid\n");
        return 2;
    }
    ThermoData d;
    std::string error;
    // As the calculator loads it: the species of the mixture's elements.
    const double t0 = now_us();
    if (!load_thermo_data(argv[1], {"C", "H", "O", "N"}, d, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const double t1 = now_us();
    if (std::strcmp(argv[2], "start") == 0) {
        Performance out;
        if (!rocket_performance(d, point(7.0, 500.0, 40.0, ExpansionMode::frozen), out, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::printf("%.1f %.1f\n", t1 - t0, now_us() - t1);
        return 0;
    }
    std::printf("frozen %.1f us/point, shifting %.1f us/point\n", grid_us(d, ExpansionMode::frozen),
                grid_us(d, ExpansionMode::shifting));
    return 0;
}
