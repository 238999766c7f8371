#include "batch.h"

#include <atomic>
#include <functional>
#include <new>
#include <thread>

#include <pthread.h>
#include <sched.h>

#include "deck.h"
#include "report.h"

namespace {

// Splits a list argument at blanks and tabs and reads each word with
// parse_decimal; every value must be above 0.
bool parse_list(const std::string& text, const char* what, std::vector<double>& out,
                std::string& error) {
    out.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t')
            ++j;
        if (j > i) {
            const std::string word = text.substr(i, j - i);
            double v = 0.0;
            if (!parse_decimal(word, v) || !(v > 0.0)) {
                error = std::string("bad value \"") + word + "\" in the " + what
                        + " list (expected numbers above 0)";
                return false;
            }
            out.push_back(v);
        }
        i = j;
    }
    if (out.empty()) {
        error = std::string("the ") + what + " list is empty";
        return false;
    }
    return true;
}

constexpr double kFuelGrams = 10.0;

// Processors this process may run on (its affinity mask, which a container
// or taskset may narrow), at least 1.
unsigned usable_processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

// More threads were measured no faster on the grid (425 points).
constexpr unsigned kMaxThreads = 8;

// Each worker's stack: the solver keeps its arrays on the heap, so a small
// stack does, and a bounded number of them stays far below a limited
// address space (the default stack is 8 MiB).
constexpr std::size_t kWorkerStackBytes = 1 << 20;

struct Workers {
    std::size_t n = 0;
    std::function<void(std::size_t)> work;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> out_of_memory{false};
};

void worker_loop(Workers& w) {
    for (;;) {
        if (w.out_of_memory)
            return;
        const std::size_t k = w.next.fetch_add(1);
        if (k >= w.n)
            return;
        try {
            w.work(k);
        } catch (const std::bad_alloc&) {
            w.out_of_memory = true;
            return;
        }
    }
}

void* worker_start(void* arg) {
    worker_loop(*static_cast<Workers*>(arg));
    return nullptr;
}

// Runs the points on this thread and up to threads - 1 more; a thread that
// cannot be started (no memory for its stack) leaves the work to the others.
void run_workers(Workers& w, unsigned threads) {
    std::vector<pthread_t> pool;
    pthread_attr_t attr;
    const bool have_attr = threads > 1 && pthread_attr_init(&attr) == 0;
    if (have_attr) {
        pthread_attr_setstacksize(&attr, kWorkerStackBytes);
        try {
            pool.reserve(threads - 1);
        } catch (const std::bad_alloc&) {
            threads = 1;
        }
        for (unsigned t = 1; t < threads; ++t) {
            pthread_t id;
            if (pthread_create(&id, &attr, worker_start, &w) != 0)
                break;
            pool.push_back(id);
        }
        pthread_attr_destroy(&attr);
    }
    worker_loop(w);
    for (pthread_t id : pool)
        pthread_join(id, nullptr);
}

}  // namespace

bool parse_grid_args(const std::vector<std::string>& args, GridArgs& grid, std::string& error) {
    grid = GridArgs();
    if (args.size() != 6) {
        error =
            "--grid takes 6 arguments (ratios, pressures, area ratio, fuel name, "
            "fuel number, oxidiser number), got "
            + std::to_string(args.size());
        return false;
    }
    if (!parse_list(args[0], "ratio", grid.oxidiser_grams, error))
        return false;
    if (!parse_list(args[1], "pressure", grid.pressures_psi, error))
        return false;
    if (!parse_decimal(args[2], grid.area_ratio) || !(grid.area_ratio >= 1.0)) {
        error = "bad area ratio \"" + args[2] + "\" (expected a number of 1 or more)";
        return false;
    }
    grid.fuel_name = args[3];
    if (!parse_positive_int(args[4], grid.fuel_number)) {
        error = "bad fuel number \"" + args[4] + "\" (expected a whole number above 0)";
        return false;
    }
    if (!parse_positive_int(args[5], grid.oxidiser_number)) {
        error = "bad oxidiser number \"" + args[5] + "\" (expected a whole number above 0)";
        return false;
    }
    return true;
}

Problem grid_problem(const std::vector<PropellantComponent>& oxidiser,
                     const std::vector<PropellantComponent>& fuel, double oxidiser_grams,
                     double pressure_psi, double area_ratio) {
    Problem p;
    if (&oxidiser == &fuel) {
        add_reactants(oxidiser, oxidiser_grams + kFuelGrams, p.reactants);
    } else {
        add_reactants(oxidiser, oxidiser_grams, p.reactants);
        add_reactants(fuel, kFuelGrams, p.reactants);
    }
    pressure_to_bar(pressure_psi, "psi", p.chamber_pressure_bar);
    p.area_ratio = area_ratio;
    p.mode = ExpansionMode::frozen;
    p.compositions = false;  // a grid line holds none
    return p;
}

GridStatus run_grid(const ThermoData& data, const PropellantTable& table, const GridArgs& grid,
                    unsigned threads, std::string& out, std::string& error) {
    const PropellantInfo* fuel = table.find(grid.fuel_number);
    const PropellantInfo* oxidiser = table.find(grid.oxidiser_number);
    if (!fuel || !oxidiser) {
        const int missing = fuel ? grid.oxidiser_number : grid.fuel_number;
        error = "propellant number " + std::to_string(missing) + " (the "
                + (fuel ? "oxidiser" : std::string("fuel \"") + grid.fuel_name + "\"")
                + ") is not in propellants.csv";
        return GridStatus::unknown_propellant;
    }
    std::vector<PropellantComponent> oxidiser_parts, fuel_parts;
    if (!propellant_components(table, *oxidiser, oxidiser_parts, error)
        || !propellant_components(table, *fuel, fuel_parts, error))
        return GridStatus::unknown_propellant;

    const std::size_t np = grid.pressures_psi.size();
    const std::size_t n = grid.oxidiser_grams.size() * np;
    std::vector<std::string> lines(n);  // each point's output line, made by its worker
    std::vector<std::string> errors(n);
    std::vector<char> ok(n, 0);

    // Points are independent: each worker takes the next unsolved one. A
    // worker that runs out of memory stops them all; the caller gets the
    // std::bad_alloc in its own thread.
    Workers w;
    w.n = n;
    const std::vector<PropellantComponent>& fuel_side =
        fuel == oxidiser ? oxidiser_parts : fuel_parts;
    // Every point holds the same elements, only in other amounts, so the
    // candidate products are built once, from the first point's mixture,
    // and shared. When that fails every point builds its own and reports why.
    std::string products_error;
    const std::shared_ptr<const ProductSet> products =
        problem_products(data,
                         grid_problem(oxidiser_parts, fuel_side, grid.oxidiser_grams[0],
                                      grid.pressures_psi[0], grid.area_ratio),
                         products_error);
    w.work = [&](std::size_t k) {
        const Problem p = grid_problem(oxidiser_parts, fuel_side, grid.oxidiser_grams[k / np],
                                       grid.pressures_psi[k % np], grid.area_ratio);
        Performance result;
        ok[k] = rocket_performance(data, p, products, result, errors[k]) ? 1 : 0;
        if (ok[k])
            append_grid_line(lines[k], result);
    };
    if (threads == 0)
        threads = usable_processors();
    // A worker per few dozen points at most: starting a thread costs about
    // as much as solving a handful of points; and no more than kMaxThreads.
    const std::size_t useful = n / 32 + 1;
    if (threads > useful)
        threads = static_cast<unsigned>(useful);
    if (threads > kMaxThreads)
        threads = kMaxThreads;
    run_workers(w, threads);
    if (w.out_of_memory)
        throw std::bad_alloc();

    std::size_t size = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (!ok[k]) {
            error = "no solution for " + format_value(grid.oxidiser_grams[k / np]) + " g of "
                    + oxidiser->name + " with 10 g of " + fuel->name + " at "
                    + format_value(grid.pressures_psi[k % np]) + " psi, area ratio "
                    + format_value(grid.area_ratio) + ": " + errors[k];
            return GridStatus::no_solution;
        }
        size += lines[k].size();
    }
    out.reserve(out.size() + size);
    for (const std::string& line : lines)
        out += line;
    return GridStatus::ok;
}
