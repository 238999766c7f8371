#include "batch.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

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

// The cap on the threads of one grid. The machine this was measured on has
// 16 processors; see grid_threads for the count below the cap.
constexpr unsigned kMaxThreads = 16;

// Each worker's stack: the solver keeps its arrays on the heap, so a small
// stack does, and a bounded number of them stays far below a limited
// address space (the default stack is 8 MiB).
constexpr std::size_t kWorkerStackBytes = 1 << 20;

// Below each stack, one page that is never mapped: an overflow faults at once.
constexpr std::size_t kGuardBytes = 4096;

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

}  // namespace

// The threads of a GridWorkers and the job they wait for. The caller starts
// half of the workers and worker 0 the other half, so that the caller goes
// on to load the data sooner. All stacks come from one mapping made before
// any worker starts: a thread's own mapping
// (and the release of its unused stack when it ends, which on a virtual
// machine interrupts every processor the process runs on) would stall the
// others' page faults on the process's memory map while they solve.
struct GridWorkers::Shared {
    struct Slot {
        Shared* shared = nullptr;
        int cpu = -1;  // the processor the worker runs on, or -1: any
        pthread_t id{};
        bool started = false;
    };
    unsigned wanted = 0;  // workers to start
    unsigned split = 0;   // the caller starts workers 0 to split - 1, worker 0 the rest
    std::atomic<bool> split_started{false};  // worker 0 has started the rest
    std::unique_ptr<Slot[]> slots;
    void* stacks = nullptr;  // the mapping of all their stacks
    std::size_t stacks_bytes = 0;
    bool joined = false;

    std::mutex mutex;
    std::condition_variable posted, idle;
    std::atomic<bool> ready{false};  // the job (or the release) has been posted
    Workers* job = nullptr;          // null: released without work
    bool closed = false;             // the job's points are all taken: no one joins it
    unsigned active = 0;             // workers on the job

    // Waits for the job and joins it: null when there is none, or when its
    // points were all taken before this worker got to it.
    Workers* enter() {
        std::unique_lock<std::mutex> lock(mutex);
        posted.wait(lock, [this] { return ready.load(std::memory_order_acquire); });
        if (!job || closed)
            return nullptr;
        ++active;
        return job;
    }

    void leave() {
        std::lock_guard<std::mutex> lock(mutex);
        if (--active == 0)
            idle.notify_all();
    }

    void post(Workers* w) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            job = w;
            closed = false;
            ready.store(true, std::memory_order_release);
        }
        posted.notify_all();
    }

    // Called once every point of the job has been taken: waits for the
    // workers still on it, and keeps any worker that has yet to wake from
    // joining it. A late worker is not waited for: it finds nothing to do
    // and ends by itself.
    void close() {
        std::unique_lock<std::mutex> lock(mutex);
        closed = true;
        idle.wait(lock, [this] { return active == 0; });
    }

    char* stack(unsigned t) const {
        return static_cast<char*>(stacks) + t * (kGuardBytes + kWorkerStackBytes);
    }

    void start(unsigned t);

    void start_from(unsigned first) {
        for (unsigned t = first; t < wanted; ++t)
            start(t);
        split_started.store(true, std::memory_order_release);
    }

    void join() {
        if (joined)
            return;
        joined = true;
        if (split < wanted && slots[0].started)
            while (!split_started.load(std::memory_order_acquire))
                sched_yield();  // worker 0 is still starting them
        for (unsigned t = 0; t < wanted; ++t)
            if (slots[t].started)
                pthread_join(slots[t].id, nullptr);
    }
};

namespace {

void* worker_start(void* arg) {
    GridWorkers::Shared::Slot& me = *static_cast<GridWorkers::Shared::Slot*>(arg);
    GridWorkers::Shared& s = *me.shared;
    if (&me == &s.slots[0] && s.split < s.wanted)
        s.start_from(s.split);
    if (Workers* w = s.enter()) {
        worker_loop(*w);
        s.leave();
    }
    return nullptr;
}

}  // namespace

// Starts worker t on its stack; one that cannot be started leaves its share
// to the others.
void GridWorkers::Shared::start(unsigned t) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return;
    pthread_attr_setstack(&attr, stack(t) + kGuardBytes, kWorkerStackBytes);
    // Each worker kept on a processor of its own, none on the caller's.
    // Left to the scheduler, a new thread, or one woken after a wait (for
    // its points, a lock, a page), is often put on a processor where another
    // worker (or the caller) runs, and waits behind it until the processors
    // are next balanced: milliseconds, most of the grid's time.
    if (slots[t].cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(slots[t].cpu, &one);
        pthread_attr_setaffinity_np(&attr, sizeof one, &one);
    }
    slots[t].started = pthread_create(&slots[t].id, &attr, worker_start, &slots[t]) == 0;
    pthread_attr_destroy(&attr);
}

GridWorkers::GridWorkers(unsigned threads) : shared_(new Shared) {
    Shared& s = *shared_;
    unsigned wanted = threads > 1 ? threads - 1 : 0;
    // In a limited address space the stacks take an eighth of it at most,
    // so that the data and the solving still find room: the workers start
    // before the data is loaded.
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const rlim_t room = limit.rlim_cur / 8 / (kGuardBytes + kWorkerStackBytes);
        if (room < wanted)
            wanted = static_cast<unsigned>(room);
    }
    if (wanted == 0)
        return;
    const std::size_t bytes = (kGuardBytes + kWorkerStackBytes) * wanted;
    void* stacks = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stacks == MAP_FAILED)
        return;  // no room: the caller's thread does all
    try {
        s.slots.reset(new Shared::Slot[wanted]);
    } catch (const std::bad_alloc&) {
        munmap(stacks, bytes);
        return;
    }
    s.stacks = stacks;
    s.stacks_bytes = bytes;
    s.wanted = wanted;
    // Each stack's guard is made here, while this is the process's only
    // thread: a change of the memory map once workers run waits for their
    // page faults, and theirs for it.
    for (unsigned t = 0; t < wanted; ++t) {
        mprotect(s.stack(t), kGuardBytes, PROT_NONE);
        s.slots[t].shared = &s;
    }
    // The workers' processors: those this process may use, from the one
    // after the caller's round, the caller's left out (and used again only
    // when there are more workers than the others).
    cpu_set_t allowed;
    const int here = sched_getcpu();
    if (here >= 0 && sched_getaffinity(0, sizeof allowed, &allowed) == 0
        && CPU_ISSET(here, &allowed) && CPU_COUNT(&allowed) > 1) {
        unsigned t = 0;
        for (int step = 1; step < CPU_SETSIZE && t < wanted; ++step) {
            const int c = (here + step) % CPU_SETSIZE;
            if (CPU_ISSET(c, &allowed))
                s.slots[t++].cpu = c;
        }
        for (unsigned k = 0; t < wanted; ++t, ++k)
            s.slots[t].cpu = s.slots[k].cpu;
    }
    s.split = (wanted + 1) / 2;
    for (unsigned t = 0; t < s.split; ++t)
        s.start(t);
    if (s.split < wanted && !s.slots[0].started)
        s.start_from(s.split);
}

GridWorkers::~GridWorkers() {
    if (!shared_->ready)
        shared_->post(nullptr);
    shared_->join();
    if (shared_->stacks)
        munmap(shared_->stacks, shared_->stacks_bytes);
    delete shared_;
}

unsigned grid_threads(std::size_t points, unsigned threads) {
    if (threads == 0)
        threads = usable_processors();
    // A worker per two dozen points at most: starting a thread costs about
    // as much as solving a point, and one that solves only a few of them
    // is one more to wait for at the end; and no more than kMaxThreads.
    const std::size_t useful = points / 24 + 1;
    if (threads > useful)
        threads = static_cast<unsigned>(useful);
    if (threads > kMaxThreads)
        threads = kMaxThreads;
    return threads;
}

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
    GridWorkers workers(
        grid_threads(grid.oxidiser_grams.size() * grid.pressures_psi.size(), threads));
    return run_grid(data, table, grid, workers, out, error);
}

GridStatus run_grid(const ThermoData& data, const PropellantTable& table, const GridArgs& grid,
                    GridWorkers& workers, std::string& out, std::string& error) {
    // A return before the points are handed out releases the workers.
    struct Release {
        GridWorkers::Shared& s;
        ~Release() {
            if (!s.ready)
                s.post(nullptr);
        }
    } release{workers.shared()};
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
    GridWorkers::Shared& s = workers.shared();
    s.post(&w);
    try {
        worker_loop(w);
    } catch (...) {
        s.close();  // no worker may still use w
        throw;
    }
    s.close();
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
