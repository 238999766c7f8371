#include "solver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <sstream>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "deck.h"
#include "grid_mode.h"
#include "perf_table/units.h"
#include "report.h"
#include "transport.h"

namespace pypt {

// grid_mode's.
unsigned usable_processors() { return ::usable_processors(); }

namespace {

// A task over the points of one call: solve(context, k).
struct PointTask {
    void (*solve)(const void* context, std::size_t k);
    const void* context;
    std::size_t n;
};

// Takes the next point not yet taken until none is left.
void drain(const PointTask& task, std::atomic<std::size_t>& next) {
    for (;;) {
        const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
        if (k >= task.n)
            return;
        task.solve(task.context, k);
    }
}

// The task on threads started for it alone, the caller's among them (for a
// call made while the pool serves another). A thread that cannot be
// started leaves its share to the others.
void run_on_new_threads(const PointTask& task, unsigned workers) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < workers; ++t) {
        try {
            threads.emplace_back([&] { drain(task, next); });
        } catch (const std::system_error&) {
            break;
        }
    }
    drain(task, next);
    for (std::thread& t : threads)
        t.join();
}

// Worker threads kept from one call to the next, so that a call pays
// neither their start nor the first use of their thread's work space (the
// calculator keeps that per thread). One call at a time: the caller works
// too, and up to `workers` waiting workers join it, each taking the next
// point not yet taken. The call returns once every point is solved: not
// waiting for a worker that woke too late to take one (the run's state
// lives on while such a worker holds it), and closing the run to the
// workers not yet woken once no point is left. The pool grows to the most
// workers a call has asked for.
//
// The pool is never destroyed (its workers, waiting, end with the process);
// stop() joins them, as before a fork, so that neither the parent nor the
// child holds workers that the child does not have.
class WorkerPool {
  public:
    static WorkerPool& instance() {
        static WorkerPool* const pool = [] {
            auto* p = new WorkerPool;
            pthread_atfork([] { instance().before_fork(); }, [] { instance().after_fork(); },
                           [] { instance().after_fork(); });
            return p;
        }();
        return *pool;
    }

    // False, having done nothing, when another call holds the pool.
    bool try_run(const PointTask& task, unsigned workers) {
        std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
        if (!busy.owns_lock())
            return false;
        grow(workers);
        const unsigned joining =
            static_cast<unsigned>(std::min<std::size_t>(workers, threads_.size()));
        const auto run = std::make_shared<Run>(task);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            current_ = run;
            open_ = joining;
            ++number_;
        }
        if (joining == threads_.size())
            wake_.notify_all();
        else
            for (unsigned t = 0; t < joining; ++t)
                wake_.notify_one();
        work_on(*run);
        std::unique_lock<std::mutex> lock(mutex_);
        open_ = 0;
        current_.reset();
        done_.wait(lock, [&] { return run->solved.load(std::memory_order_acquire) == task.n; });
        return true;
    }

    void stop() {
        std::lock_guard<std::mutex> busy(busy_);
        join_all();
    }

  private:
    // The points of one call and how far they are.
    struct Run {
        explicit Run(const PointTask& t) : task(t) {}
        const PointTask task;
        std::atomic<std::size_t> next{0};    // the next point to take
        std::atomic<std::size_t> solved{0};  // points solved
    };

    WorkerPool() = default;

    void grow(unsigned workers) {
        while (threads_.size() < workers) {
            try {
                // A worker started now joins the run about to start (number_
                // changes only under busy_, held here).
                threads_.emplace_back([this, seen = number_] { work(seen); });
            } catch (const std::system_error&) {
                return;
            }
        }
    }

    // Takes points until none is left; the last solved tells the caller.
    void work_on(Run& run) {
        for (;;) {
            const std::size_t k = run.next.fetch_add(1, std::memory_order_relaxed);
            if (k >= run.task.n)
                return;
            run.task.solve(run.task.context, k);
            if (run.solved.fetch_add(1, std::memory_order_acq_rel) + 1 == run.task.n) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.notify_one();
            }
        }
    }

    void work(std::uint64_t seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || (number_ != seen && open_ > 0); });
            if (stopping_)
                return;
            seen = number_;
            --open_;
            std::shared_ptr<Run> run = current_;
            lock.unlock();
            work_on(*run);
            run.reset();
            lock.lock();
        }
    }

    void join_all() {  // busy_ held
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }

    // Around a fork: no call in progress and no workers while it forks;
    // both processes start theirs again at their next call.
    void before_fork() {
        busy_.lock();
        join_all();
    }
    void after_fork() { busy_.unlock(); }

    std::mutex busy_;  // held by the call being served, and across a fork
    std::vector<std::thread> threads_;
    std::mutex mutex_;  // guards what follows
    std::condition_variable wake_, done_;
    std::shared_ptr<Run> current_;  // the run workers may join
    std::uint64_t number_ = 0;      // the run's number
    unsigned open_ = 0;             // workers that may still join it
    bool stopping_ = false;
};

// Runs solve(k) for every k below n on up to `threads` threads, the caller's
// among them, each taking the next point not yet taken.
template <class Solve>
void for_each_point(std::size_t n, unsigned threads, const Solve& solve) {
    if (threads == 0)
        threads = usable_processors();
    if (threads > n)
        threads = static_cast<unsigned>(n);
    if (threads <= 1) {
        for (std::size_t k = 0; k < n; ++k)
            solve(k);
        return;
    }
    const PointTask task{
        [](const void* context, std::size_t k) { (*static_cast<const Solve*>(context))(k); },
        &solve, n};
    if (!WorkerPool::instance().try_run(task, threads - 1))
        run_on_new_threads(task, threads - 1);
}

std::string read_whole(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return std::string();
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void add_elements(const Mixture& m, std::vector<std::string>& elements) {
    for (const Component& c : m)
        for (const ElementCount& e : c.formula)
            if (std::find(elements.begin(), elements.end(), e.symbol) == elements.end())
                elements.push_back(e.symbol);
}

Mixture as_mixture(const std::vector<PropellantComponent>& parts) {
    Mixture m;
    for (const PropellantComponent& c : parts)
        m.push_back({c.row->name, c.row->formula, c.row->dhf_kj_mol, c.fraction});
    return m;
}

// The problem of one point: `of` grams of oxidiser with 1 g of fuel, as a
// deck lists them (the same propellant twice is one reactant of the summed
// mass), its exit at an area ratio or a pressure ratio, the combustor of
// contraction ratio `contraction` (0: of infinite area).
void make_problem(const Mixture& oxidiser, const Mixture& fuel, bool same, double of,
                  double pressure_bar, double exit, double contraction,
                  const RocketOptions& options, const TransportData* transport, Problem& p) {
    p.reactants.clear();
    auto add = [&p](const Mixture& m, double grams) {
        for (const Component& c : m)
            p.reactants.push_back({c.name, c.formula, c.dhf_kj_mol, grams * c.fraction});
    };
    if (same) {
        add(oxidiser, of + 1.0);
    } else {
        add(oxidiser, of);
        add(fuel, 1.0);
    }
    p.chamber_pressure_bar = pressure_bar;
    if (options.by_pressure_ratio) {
        p.area_ratio = 1.0;  // not used: the station list holds the exit
        p.pressure_ratios.assign(1, exit);
    } else {
        p.area_ratio = exit;
        p.pressure_ratios.clear();
    }
    p.subsonic_area_ratios.clear();
    p.supersonic_area_ratios.clear();
    p.mode = options.mode;
    p.freeze = options.freeze;
    p.ions = options.ions;
    p.contraction_ratio = contraction;
    p.mass_flux = 0.0;
    p.transport = options.transport;
    p.transport_data = options.transport ? transport : nullptr;
    p.compositions = false;
    p.frozen_chamber_values = true;  // the chamber's own values, as the report prints them
}

// Why a point cannot be solved as given, or empty.
std::string point_input_error(double of, double pressure, double pressure_bar, double exit,
                              double contraction, const RocketOptions& options) {
    if (!(of > 0.0) || !std::isfinite(of))
        return "O/F " + format_value(of) + " is not a number above 0";
    if (!(pressure > 0.0) || !std::isfinite(pressure_bar) || !(pressure_bar > 0.0))
        return "chamber pressure " + format_value(pressure) + " is not a number above 0";
    if (options.by_pressure_ratio) {
        if (!(exit > 1.0) || !std::isfinite(exit))
            return "pressure ratio " + format_value(exit) + " is not a number above 1";
    } else if (!(exit >= 1.0) || !std::isfinite(exit)) {
        return "area ratio " + format_value(exit) + " is not a number of 1 or more";
    }
    if (options.finite_area && (!(contraction > 1.0) || !std::isfinite(contraction)))
        return "contraction ratio " + format_value(contraction) + " is not a number above 1";
    return std::string();
}

void store_point(const Performance& r, const RocketOptions& options, const RocketLayout& layout,
                 std::size_t k, std::size_t n, double* out) {
    out[kIsp * n + k] = r.isp_s;
    out[kIspVacuum * n + k] = r.vacuum_isp_s;
    out[kCstar * n + k] = r.cstar_m_s;
    out[kCf * n + k] = r.cf;
    // With a finite-area combustor the combustor end is the second of the
    // problem's stations.
    const Station* stations[4] = {&r.chamber, &r.throat, &r.exit, nullptr};
    if (layout.stations == 4) {
        stations[1] = &r.stations.at(1);
        stations[2] = &r.throat;
        stations[3] = &r.exit;
    }
    const bool reactions = options.mode == ExpansionMode::shifting;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t s = 0; s < layout.stations; ++s) {
        const Station& st = *stations[s];
        double* f = out + (kFirstStationField + s * layout.station_fields) * n + k;
        f[kPressureAtm * n] = bar_to_atm(st.pressure_bar);
        f[kTemperatureK * n] = st.temperature_k;
        f[kMolarMass * n] = st.molar_mass;
        f[kGamma * n] = st.gamma_s;
        f[kCpKjKgK * n] = st.cp_j_kg_k / 1000.0;
        f[kSoundSpeed * n] = st.sound_speed_m_s;
        f[kMach * n] = st.velocity_m_s / st.sound_speed_m_s;
        f[kAreaRatio * n] = st.area_ratio;
        f[kVelocity * n] = st.velocity_m_s;
        f[kDensity * n] = st.density_kg_m3;
        f[kEnthalpyKjKg * n] = st.enthalpy_j_kg / 1000.0;
        f[kEntropyKjKgK * n] = st.entropy_j_kg_k / 1000.0;
        f[kCondensed * n] = st.condensed_mass_fraction;
        if (layout.station_fields == kTransportStationFields) {
            f[kViscosity * n] = st.viscosity_pa_s * 1e6;  // as the report prints it
            f[kConductivityFrozen * n] = st.conductivity_frozen;
            f[kPrandtlFrozen * n] = st.prandtl_frozen;
            f[kConductivityEquilibrium * n] = reactions ? st.conductivity_equilibrium : nan;
            f[kPrandtlEquilibrium * n] = reactions ? st.prandtl_equilibrium : nan;
        }
    }
}

void store_nan(std::size_t fields, std::size_t k, std::size_t n, double* out) {
    for (std::size_t f = 0; f < fields; ++f)
        out[f * n + k] = std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

RocketLayout rocket_layout(const RocketOptions& options) {
    return {options.finite_area ? 4u : 3u,
            options.transport ? std::size_t{kTransportStationFields} : std::size_t{kStationFields}};
}

void stop_workers() { WorkerPool::instance().stop(); }

bool Calculator::open(const std::string& folder, std::string& error) {
    folder_ = folder;
    if (!file_.open(folder + "thermo.dat", error))
        return false;
    const std::string path = folder + "propellants.csv";
    const std::string text = read_whole(path, error);
    if (!error.empty())
        return false;
    const ThermoFile& thermo = file_;
    auto known = [&thermo](const std::string& symbol) {
        return symbol != "E" && thermo.element_index(symbol) >= 0;
    };
    return parse_propellants(text, path, known, table_, error);
}

bool Calculator::row_mixture(int number, Mixture& out, std::string& error) const {
    const PropellantInfo* row = table_.find(number);
    if (!row) {
        error = "propellant number " + std::to_string(number) + " is not in " + table_.file_name;
        return false;
    }
    std::vector<PropellantComponent> parts;
    if (!propellant_components(table_, *row, parts, error))
        return false;
    out = as_mixture(parts);
    return true;
}

bool Calculator::parse_formula(const std::string& text, std::vector<ElementCount>& out,
                               std::string& error) const {
    // Read as a row of the list is read: one rule for a formula everywhere.
    if (text.find_first_of(",#\r\n") != std::string::npos) {
        error = "formula \"" + text + "\" holds a comma, \"#\" or a line end";
        return false;
    }
    const std::string list = "number,name,formula,dhf_kj_mol,density\n1,FORMULA," + text + ",0,1\n";
    const ThermoFile& thermo = file_;
    auto known = [&thermo](const std::string& symbol) {
        return symbol != "E" && thermo.element_index(symbol) >= 0;
    };
    PropellantTable one;
    if (!parse_propellants(list, "formula", known, one, error)) {
        const std::string prefix = "formula:2: ";
        if (error.compare(0, prefix.size(), prefix) == 0)
            error.erase(0, prefix.size());
        return false;
    }
    const PropellantInfo& row = one.rows.at(0);
    if (row.is_blend()) {
        error = "formula \"" + text + "\" is a blend: make one with blend()";
        return false;
    }
    if (!row.unusable.empty()) {
        error = row.unusable;
        return false;
    }
    out = row.formula;
    return true;
}

std::shared_ptr<const Calculator::Products> Calculator::products(
    const std::vector<const Mixture*>& mixtures, bool ions, const Problem& sample,
    std::string& error) {
    std::vector<std::string> elements;
    for (const Mixture* m : mixtures)
        add_elements(*m, elements);
    if (ions)
        elements.push_back("E");
    std::vector<std::string> key_parts = elements;
    std::sort(key_parts.begin(), key_parts.end());
    std::string key = ions ? "+ions" : "";
    for (const std::string& e : key_parts)
        key += " " + e;

    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = cache_.find(key);
    if (found != cache_.end())
        return found->second;
    auto made = std::make_shared<Products>();
    if (!file_.load(elements, made->data, error))
        return nullptr;
    made->set = problem_products(made->data, sample, made->error);
    // A set that could not be built is not kept: each point then builds
    // its own and says why it has none.
    if (made->set)
        cache_.emplace(key, made);
    return made;
}

bool Calculator::load_transport(std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (transport_)
        return true;
    auto data = std::make_shared<TransportData>();
    if (!load_transport_data(folder_ + "trans.dat", *data, error))
        return false;
    transport_ = std::move(data);
    return true;
}

void Calculator::rocket(const Mixture& oxidiser, const Mixture& fuel, bool same,
                        const RocketPoints& points, const RocketOptions& options, unsigned threads,
                        double* out, std::vector<std::string>& errors) {
    const std::size_t n = points.n;
    const RocketLayout layout = rocket_layout(options);
    auto contraction = [&](std::size_t k) {
        return options.finite_area ? points.contraction_ratio[k] : 0.0;
    };
    errors.assign(n, std::string());
    std::vector<double> bar(n, 0.0);
    std::size_t first_good = n;
    for (std::size_t k = 0; k < n; ++k) {
        if (!pressure_to_bar(points.pressure[k], points.pressure_unit, bar[k])) {
            errors[k] = "unknown pressure unit \"" + points.pressure_unit + "\"";
            continue;
        }
        errors[k] = point_input_error(points.of[k], points.pressure[k], bar[k], points.exit[k],
                                      contraction(k), options);
        if (errors[k].empty() && first_good == n)
            first_good = k;
    }
    std::string shared_error;
    const TransportData* transport = nullptr;
    if (first_good < n && options.transport) {
        if (load_transport(shared_error)) {
            std::lock_guard<std::mutex> lock(mutex_);
            transport = transport_.get();
        } else {
            first_good = n;
        }
    }
    std::shared_ptr<const Products> shared;
    if (first_good < n) {
        Problem sample;
        make_problem(oxidiser, fuel, same, points.of[first_good], bar[first_good],
                     points.exit[first_good], contraction(first_good), options, transport, sample);
        shared = products({&oxidiser, &fuel}, options.ions, sample, shared_error);
        if (!shared)
            first_good = n;
    }
    if (first_good == n && !shared_error.empty())
        for (std::size_t k = 0; k < n; ++k)
            if (errors[k].empty())
                errors[k] = shared_error;
    for_each_point(n, threads, [&](std::size_t k) {
        if (!errors[k].empty() || first_good == n) {
            store_nan(layout.fields(), k, n, out);
            return;
        }
        try {
            thread_local Problem problem;
            make_problem(oxidiser, fuel, same, points.of[k], bar[k], points.exit[k], contraction(k),
                         options, transport, problem);
            Performance result;
            std::string error;
            if (rocket_performance(shared->data, problem, shared->set, result, error)) {
                store_point(result, options, layout, k, n, out);
                return;
            }
            errors[k] = error.empty() ? std::string("no solution") : error;
        } catch (const std::bad_alloc&) {
            errors[k] = "out of memory";
        }
        store_nan(layout.fields(), k, n, out);
    });
}

double area_ratio_as_given(double area_ratio) {
    char text[400];  // a finite %f of a binary64 is at most 317 characters
    std::snprintf(text, sizeof text, "%f", area_ratio);
    return std::strtod(text, nullptr);
}

Calculator::GridResult Calculator::grid_table(int oxidiser_number, int fuel_number,
                                              const std::string& fuel_name, double area_ratio,
                                              ExpansionMode mode, FreezePoint freeze,
                                              unsigned threads, pt_table& out, std::string& error) {
    // The grid as the table tool hands it on: each list value printed as a
    // whole number (ten times the O/F: grams of oxidiser against 10 g of
    // fuel), the area ratio with six decimals; the calculator reads them
    // back as numbers, and the tool records the area ratio it printed.
    auto given = [](double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f", value);
        double v = 0.0;
        parse_decimal(text, v);
        return v;
    };
    GridArgs grid;
    for (int i = 0; i < PT_OF_COUNT; ++i)
        grid.oxidiser_grams.push_back(given(pt_of_values[i] * 10.0));
    for (int j = 0; j < PT_CP_COUNT; ++j)
        grid.pressures_psi.push_back(given(pt_cp_values[j]));
    if (!(area_ratio >= 1.0) || !std::isfinite(area_ratio)) {
        error = "area ratio " + format_value(area_ratio) + " is not a number of 1 or more";
        return GridResult::bad_input;
    }
    char ratio_text[400];
    std::snprintf(ratio_text, sizeof ratio_text, "%f", area_ratio);
    const double recorded = std::strtod(ratio_text, nullptr);
    if (!parse_decimal(ratio_text, grid.area_ratio)) {
        error = std::string("area ratio ") + ratio_text + " cannot be read back";
        return GridResult::bad_input;
    }
    grid.fuel_name = fuel_name;
    grid.fuel_number = fuel_number;
    grid.oxidiser_number = oxidiser_number;

    Mixture oxidiser, fuel;
    if (!row_mixture(oxidiser_number, oxidiser, error) || !row_mixture(fuel_number, fuel, error))
        return GridResult::bad_input;
    const std::size_t n = grid.oxidiser_grams.size() * grid.pressures_psi.size();
    const std::size_t np = grid.pressures_psi.size();
    std::string text;
    if (mode == ExpansionMode::frozen && freeze == FreezePoint::chamber) {
        // The calculator's grid mode itself, on the species of the pair's
        // elements, as cpropep --grid loads them.
        std::vector<PropellantComponent> ox_parts, fuel_parts;
        propellant_components(table_, *table_.find(oxidiser_number), ox_parts, error);
        propellant_components(table_, *table_.find(fuel_number), fuel_parts, error);
        const Problem sample =
            grid_problem(ox_parts, fuel_number == oxidiser_number ? ox_parts : fuel_parts,
                         grid.oxidiser_grams[0], grid.pressures_psi[0], grid.area_ratio);
        const auto shared = products({&oxidiser, &fuel}, false, sample, error);
        if (!shared)
            return GridResult::bad_input;
        switch (run_grid(shared->data, table_, grid, threads, text, error)) {
            case GridStatus::ok:
                break;
            case GridStatus::unknown_propellant:
                return GridResult::bad_input;
            case GridStatus::no_solution:
                return GridResult::no_solution;
        }
    } else {
        // The same problems in shifting equilibrium or frozen at the throat,
        // printed as the grid mode prints its lines.
        std::vector<PropellantComponent> ox_parts, fuel_parts;
        propellant_components(table_, *table_.find(oxidiser_number), ox_parts, error);
        propellant_components(table_, *table_.find(fuel_number), fuel_parts, error);
        const std::vector<PropellantComponent>& fuel_side =
            fuel_number == oxidiser_number ? ox_parts : fuel_parts;
        auto problem_of = [&](std::size_t k) {
            Problem p = grid_problem(ox_parts, fuel_side, grid.oxidiser_grams[k / np],
                                     grid.pressures_psi[k % np], grid.area_ratio);
            p.mode = mode;
            p.freeze = freeze;
            return p;
        };
        const auto shared = products({&oxidiser, &fuel}, false, problem_of(0), error);
        if (!shared)
            return GridResult::bad_input;
        std::vector<std::string> lines(n), errors(n);
        for_each_point(n, threads, [&](std::size_t k) {
            try {
                Performance result;
                if (rocket_performance(shared->data, problem_of(k), shared->set, result, errors[k]))
                    append_grid_line(lines[k], result);
                else if (errors[k].empty())
                    errors[k] = "no solution";
            } catch (const std::bad_alloc&) {
                errors[k] = "out of memory";
            }
        });
        for (std::size_t k = 0; k < n; ++k) {
            if (!errors[k].empty()) {
                error = "no solution for " + format_value(grid.oxidiser_grams[k / np]) + " g of "
                        + table_.find(oxidiser_number)->name + " with 10 g of "
                        + table_.find(fuel_number)->name + " at "
                        + format_value(grid.pressures_psi[k % np]) + " psi, area ratio "
                        + format_value(grid.area_ratio) + ": " + errors[k];
                return GridResult::no_solution;
            }
            text += lines[k];
        }
    }
    // The records as the tool reads the printed lines: four numbers per
    // point, C* turned from m/s into ft/s.
    const char* at = text.c_str();
    for (int i = 0; i < PT_OF_COUNT; ++i)
        for (int j = 0; j < PT_CP_COUNT; ++j) {
            pt_point& p = out.records[i * PT_CP_COUNT + j];
            p.of = pt_of_values[i];
            p.cp = pt_cp_values[j];
            p.nzr = recorded;
            double* fields[4] = {&p.isp, &p.cs, &p.cf, &p.ep};
            for (double* f : fields) {
                char* end = nullptr;
                *f = std::strtod(at, &end);
                if (end == at) {
                    error = "the calculator's grid output cannot be read";
                    return GridResult::no_solution;
                }
                at = end;
            }
            p.cs *= PT_FEET_PER_METRE;
        }
    return GridResult::ok;
}

}  // namespace pypt
