#include "grid_mode.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
#include <sys/syscall.h>
#include <unistd.h>

#include "deck.h"
#include "report.h"
#include "result_checks.h"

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

// The cap on the threads of one grid. The machine this was measured on has
// 16 processors; see grid_threads for the count below the cap.
constexpr unsigned kMaxThreads = 16;

// Each worker's stack: the solver keeps its arrays on the heap, so a small
// stack does, and a bounded number of them stays far below a limited
// address space (the default stack is 8 MiB).
constexpr std::size_t kWorkerStackBytes = 1 << 20;

// Below each stack, one page that is never mapped: an overflow faults at once.
constexpr std::size_t kGuardBytes = 4096;

// One grid's points and their results, shared by the threads that solve
// them. Every point is solved from the same cold start, from its own
// problem alone, so that its result is the same bits whichever thread
// solves it and however often. Once every point has been taken, a thread
// with nothing left solves again, in order, the points others still hold:
// a thread held up (the machine's other work on its processor, a wait in
// the kernel) no longer holds up the grid, whose first result for each
// point is kept. Owned jointly by the caller and every thread on it, so a
// thread still on a point after the caller has gone finishes it harmlessly.
struct Job {
    std::size_t n = 0;
    // Solves point k: true with its output line, or false with an error.
    std::function<bool(std::size_t, std::string&, std::string&)> solve;
    std::vector<std::string> lines, errors;  // each point's, once done
    std::vector<char> ok;
    std::unique_ptr<std::atomic<int>[]> state;  // 0 open, 1 being stored, 2 done
    std::atomic<std::size_t> next{0};           // the next point never taken
    std::atomic<std::size_t> again{0};          // the next point to solve again
    std::atomic<std::size_t> done{0};
    std::atomic<bool> out_of_memory{false};
    std::mutex mutex;
    std::condition_variable finished;  // all done, or out of memory

    explicit Job(std::size_t points)
        : n(points),
          lines(points),
          errors(points),
          ok(points, 0),
          state(new std::atomic<int>[points]) {
        for (std::size_t k = 0; k < points; ++k)
            state[k].store(0, std::memory_order_relaxed);
    }

    bool over() const {
        return out_of_memory.load(std::memory_order_acquire)
               || done.load(std::memory_order_acquire) == n;
    }

    void signal() {
        std::lock_guard<std::mutex> lock(mutex);
        finished.notify_all();
    }

    void run_point(std::size_t k) {
        std::string line, error;
        bool solved;
        try {
            solved = solve(k, line, error);
        } catch (const std::bad_alloc&) {
            out_of_memory.store(true, std::memory_order_release);
            signal();
            return;
        }
        int open = 0;
        if (!state[k].compare_exchange_strong(open, 1, std::memory_order_acq_rel))
            return;  // another thread's result came first: the same
        lines[k] = std::move(line);
        errors[k] = std::move(error);
        ok[k] = solved ? 1 : 0;
        state[k].store(2, std::memory_order_release);
        if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == n)
            signal();
    }

    void work() {
        for (;;) {
            if (out_of_memory.load(std::memory_order_acquire))
                return;
            const std::size_t k = next.fetch_add(1);
            if (k >= n)
                break;
            run_point(k);
        }
        for (;;) {
            if (over())
                return;
            const std::size_t k = again.fetch_add(1);
            if (k >= n)
                return;
            if (state[k].load(std::memory_order_acquire) == 0)
                run_point(k);
        }
    }

    // Waits until every point is done, or memory has run out.
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [this] { return over(); });
    }
};

}  // namespace

// The threads of a GridWorkers and the job they wait for. The workers start
// one another as a binary tree (worker t starts workers 2t + 1 and 2t + 2),
// so the caller starts only worker 0 and goes on at once to load the data,
// and all of them run after four rounds of thread starts rather than after
// one thread's eleven (a start, with the move to the worker's processor,
// takes 50-100 us here). All stacks come from one mapping made before any
// worker starts: a thread's own mapping (and the release of its unused
// stack when it ends, which on a virtual machine interrupts every processor
// the process runs on) would stall the others' page faults on the process's
// memory map while they solve.
struct GridWorkers::Shared {
    struct Slot {
        Shared* shared = nullptr;
        int cpu = -1;  // the processor the worker runs on, or -1: any
        pthread_t id{};
        bool started = false;
        std::atomic<pid_t> tid{0};          // the worker's thread, once it runs
        std::atomic<bool> finished{false};  // the worker has nothing left to do
    };
    unsigned wanted = 0;             // workers to start
    std::atomic<unsigned> tried{0};  // workers whose start has been tried
    std::unique_ptr<Slot[]> slots;
    void* stacks = nullptr;  // the mapping of all their stacks
    std::size_t stacks_bytes = 0;
    bool joined = false;

    std::mutex mutex;
    std::condition_variable posted;
    std::atomic<bool> ready{false};  // the job (or the release) has been posted
    std::shared_ptr<Job> job;        // null: released without work

    // Waits for the job: null when the workers are released without one.
    std::shared_ptr<Job> wait_for_job() {
        std::unique_lock<std::mutex> lock(mutex);
        posted.wait(lock, [this] { return ready.load(std::memory_order_acquire); });
        return job;
    }

    void post(std::shared_ptr<Job> j) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            job = std::move(j);
            ready.store(true, std::memory_order_release);
        }
        posted.notify_all();
    }

    char* stack(unsigned t) const {
        return static_cast<char*>(stacks) + t * (kGuardBytes + kWorkerStackBytes);
    }

    // Starts worker t, which then starts its own two; when t cannot be
    // started, its two are started from here instead, so that one failure
    // costs one worker only.
    void start(unsigned t);

    void start_children(unsigned t) {
        for (unsigned c = 2 * t + 1; c <= 2 * t + 2 && c < wanted; ++c)
            start(c);
    }

    // Moves every worker still on a point (one that others have solved
    // again by now) onto the processors of the workers that have finished,
    // and the caller's. A worker kept from its own processor by other work
    // there (another process, a kernel thread) would otherwise keep the
    // process from ending until it gets the processor back, up to
    // milliseconds; moved, it ends at once.
    void move_stragglers() {
        cpu_set_t free_cpus;
        CPU_ZERO(&free_cpus);
        const int here = sched_getcpu();
        if (here >= 0)
            CPU_SET(here, &free_cpus);
        for (unsigned t = 0; t < wanted; ++t)
            if (slots[t].started && slots[t].cpu >= 0
                && slots[t].finished.load(std::memory_order_acquire))
                CPU_SET(slots[t].cpu, &free_cpus);
        if (CPU_COUNT(&free_cpus) == 0)
            return;
        for (unsigned t = 0; t < wanted; ++t) {
            if (!slots[t].started || slots[t].finished.load(std::memory_order_acquire))
                continue;
            const pid_t tid = slots[t].tid.load(std::memory_order_acquire);
            if (tid > 0)
                sched_setaffinity(tid, sizeof free_cpus, &free_cpus);
        }
    }

    void join() {
        if (joined)
            return;
        joined = true;
        // Every started worker tries its children's starts before it waits
        // for the job, so this ends once the job (or the release) is posted.
        while (tried.load(std::memory_order_acquire) < wanted)
            sched_yield();
        for (unsigned t = 0; t < wanted; ++t)
            if (slots[t].started)
                pthread_join(slots[t].id, nullptr);
    }
};

namespace {

void* worker_start(void* arg) {
    GridWorkers::Shared::Slot& me = *static_cast<GridWorkers::Shared::Slot*>(arg);
    GridWorkers::Shared& s = *me.shared;
    me.tid.store(static_cast<pid_t>(syscall(SYS_gettid)), std::memory_order_release);
    s.start_children(static_cast<unsigned>(&me - s.slots.get()));
    if (const std::shared_ptr<Job> job = s.wait_for_job())
        job->work();
    me.finished.store(true, std::memory_order_release);
    return nullptr;
}

}  // namespace

void GridWorkers::Shared::start(unsigned t) {
    // The stack's guard is made by its starter, so that the caller makes
    // one and not all (each is a system call of a few microseconds here).
    mprotect(stack(t), kGuardBytes, PROT_NONE);
    pthread_attr_t attr;
    bool ok = pthread_attr_init(&attr) == 0;
    if (ok) {
        pthread_attr_setstack(&attr, stack(t) + kGuardBytes, kWorkerStackBytes);
        // Each worker kept on a processor of its own, none on the caller's.
        // Left to the scheduler, a new thread, or one woken after a wait
        // (for its points, a lock, a page), is often put on a processor
        // where another worker (or the caller) runs, and waits behind it
        // until the processors are next balanced: milliseconds, most of the
        // grid's time. It is set before the thread first runs, which puts
        // it straight onto its own processor.
        if (slots[t].cpu >= 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(slots[t].cpu, &one);
            pthread_attr_setaffinity_np(&attr, sizeof one, &one);
        }
        ok = pthread_create(&slots[t].id, &attr, worker_start, &slots[t]) == 0;
        pthread_attr_destroy(&attr);
    }
    slots[t].started = ok;
    tried.fetch_add(1, std::memory_order_release);
    if (!ok)
        start_children(t);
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
    for (unsigned t = 0; t < wanted; ++t)
        s.slots[t].shared = &s;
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
    s.start(0);
}

GridWorkers::~GridWorkers() {
    if (!shared_->ready)
        shared_->post(nullptr);
    shared_->join();
    if (shared_->stacks)
        munmap(shared_->stacks, shared_->stacks_bytes);
    delete shared_;
}

// Its affinity mask, which a container or taskset may narrow.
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

unsigned grid_threads(std::size_t points, unsigned threads) {
    if (threads == 0) {
        // Three quarters of the processors: each worker keeps to its own,
        // and the rest of the machine's work needs somewhere else to go.
        // On every processor (16 of 16) the grid took 7.6-10 ms at a load
        // of 6, against 5.2-5.6 ms on 12.
        const unsigned n = usable_processors();
        threads = n - n / 4;
    }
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

bool parse_grid_args(const std::vector<std::string>& all_args, GridArgs& grid, std::string& error) {
    grid = GridArgs();
    std::size_t first = 0;
    for (; first < all_args.size() && all_args[first].compare(0, 2, "--") == 0; ++first) {
        const std::string& option = all_args[first];
        if (option == "--all") {
            grid.all_values = true;
        } else if (option == "--model=frozen") {
            grid.mode = ExpansionMode::frozen;
            grid.freeze = FreezePoint::chamber;
        } else if (option == "--model=shifting") {
            grid.mode = ExpansionMode::shifting;
            grid.freeze = FreezePoint::chamber;
        } else if (option == "--model=throat") {
            grid.mode = ExpansionMode::frozen;
            grid.freeze = FreezePoint::throat;
        } else if (option.compare(0, 8, "--model=") == 0) {
            error = "unknown model \"" + option.substr(8) + "\" (models: frozen, throat, shifting)";
            return false;
        } else {
            error = "unknown grid option \"" + option + "\" (options: --model=<model>, --all)";
            return false;
        }
    }
    const std::vector<std::string> args(all_args.begin() + static_cast<std::ptrdiff_t>(first),
                                        all_args.end());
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

namespace {

// The serial number of the last grid run in this process.
std::atomic<std::uint64_t> next_grid_serial{0};

// The reactants' masses of grid_problem's problem for oxidiser_grams, set
// in a problem of the same propellants (add_reactants' products).
void set_grid_masses(const std::vector<PropellantComponent>& oxidiser,
                     const std::vector<PropellantComponent>& fuel, double oxidiser_grams,
                     std::vector<Reactant>& reactants) {
    std::size_t i = 0;
    if (&oxidiser == &fuel) {
        const double mass = oxidiser_grams + kFuelGrams;
        for (const PropellantComponent& c : oxidiser)
            reactants[i++].mass_g = mass * c.fraction;
        return;
    }
    for (const PropellantComponent& c : oxidiser)
        reactants[i++].mass_g = oxidiser_grams * c.fraction;
    for (const PropellantComponent& c : fuel)
        reactants[i++].mass_g = kFuelGrams * c.fraction;
}

}  // namespace

Problem grid_problem(const std::vector<PropellantComponent>& oxidiser,
                     const std::vector<PropellantComponent>& fuel, double oxidiser_grams,
                     double pressure_psi, double area_ratio, ExpansionMode mode, bool all_values,
                     FreezePoint freeze) {
    Problem p;
    if (&oxidiser == &fuel) {
        add_reactants(oxidiser, oxidiser_grams + kFuelGrams, p.reactants);
    } else {
        add_reactants(oxidiser, oxidiser_grams, p.reactants);
        add_reactants(fuel, kFuelGrams, p.reactants);
    }
    pressure_to_bar(pressure_psi, "psi", p.chamber_pressure_bar);
    p.area_ratio = area_ratio;
    p.mode = mode;
    p.freeze = freeze;
    p.compositions = false;  // a grid line holds none
    p.frozen_chamber_values = all_values;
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
    // Points are independent: each thread takes the next unsolved one. A
    // thread that runs out of memory stops them all; the caller gets the
    // std::bad_alloc in its own thread.
    const auto job = std::make_shared<Job>(n);
    // Every point holds the same elements, only in other amounts, so the
    // candidate products are built once, from the first point's mixture,
    // and shared. When that fails every point builds its own and reports why.
    // What a point needs the job keeps: a thread may still be on one when
    // this returns (the data and the propellant table must outlive the
    // workers).
    struct Points {
        std::uint64_t serial;  // this grid's, among all of the process
        std::vector<PropellantComponent> oxidiser, fuel;
        bool fuel_is_oxidiser;
        std::vector<double> oxidiser_grams, pressures_psi;
        std::vector<double> pressures_bar;  // as grid_problem converts them
        double area_ratio;
        ExpansionMode mode;
        bool all_values;
        FreezePoint freeze;
        std::shared_ptr<const ProductSet> products;
    };
    auto points = std::make_shared<Points>();
    points->serial = next_grid_serial.fetch_add(1, std::memory_order_relaxed) + 1;
    points->oxidiser = std::move(oxidiser_parts);
    points->fuel = std::move(fuel_parts);
    points->fuel_is_oxidiser = fuel == oxidiser;
    points->oxidiser_grams = grid.oxidiser_grams;
    points->pressures_psi = grid.pressures_psi;
    points->pressures_bar.assign(np, 0.0);
    for (std::size_t i = 0; i < np; ++i)
        pressure_to_bar(grid.pressures_psi[i], "psi", points->pressures_bar[i]);
    points->area_ratio = grid.area_ratio;
    points->mode = grid.mode;
    points->all_values = grid.all_values;
    points->freeze = grid.freeze;
    const std::vector<PropellantComponent>& fuel_side =
        points->fuel_is_oxidiser ? points->oxidiser : points->fuel;
    std::string products_error;
    points->products = problem_products(
        data,
        grid_problem(points->oxidiser, fuel_side, grid.oxidiser_grams[0], grid.pressures_psi[0],
                     grid.area_ratio, grid.mode, grid.all_values, grid.freeze),
        products_error);
    const ThermoData* thermo = &data;
    job->solve = [points, thermo, np](std::size_t k, std::string& line, std::string& error) {
        const Points& q = *points;
        // Each thread builds the grid's problem once, and for each point
        // sets only what differs: the masses and the pressure, to the bits
        // grid_problem would give them.
        struct Cached {
            std::uint64_t serial = 0;
            Problem problem;
        };
        thread_local Cached cached;
        const std::vector<PropellantComponent>& fuel_side =
            q.fuel_is_oxidiser ? q.oxidiser : q.fuel;
        if (cached.serial != q.serial) {
            cached.serial = 0;  // until the problem is whole
            cached.problem =
                grid_problem(q.oxidiser, fuel_side, q.oxidiser_grams[k / np],
                             q.pressures_psi[k % np], q.area_ratio, q.mode, q.all_values, q.freeze);
            cached.serial = q.serial;
        } else {
            set_grid_masses(q.oxidiser, fuel_side, q.oxidiser_grams[k / np],
                            cached.problem.reactants);
            cached.problem.chamber_pressure_bar = q.pressures_bar[k % np];
        }
        const Problem& p = cached.problem;
        Performance result;
        if (!rocket_performance(*thermo, p, q.products, result, error))
            return false;
        if (!check_result(p, result, error)) {
            error = "result refused: " + error;
            return false;
        }
        if (q.all_values)
            append_grid_all_line(line, result);
        else
            append_grid_line(line, result);
        return true;
    };
    workers.shared().post(job);
    job->work();
    job->wait();
    workers.shared().move_stragglers();
    if (job->out_of_memory)
        throw std::bad_alloc();
    const std::vector<std::string>& lines = job->lines;
    const std::vector<std::string>& errors = job->errors;
    const std::vector<char>& ok = job->ok;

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
