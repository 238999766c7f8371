// A stand-in for the calculator's physics in the program's unit tests: quick,
// deterministic results that depend on every input, and a failure on demand
// (an oxidiser mass of 13 g has "no solution"), a wrong result on demand
// (19 g) and an allocation that fails on demand (17 g); and a call held up
// on demand, and the threads that make calls counted (fake_physics.h).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "fake_physics.h"
#include "performance.h"

namespace {

std::mutex hold_mutex;
std::condition_variable hold_changed;
bool armed = false, holding = false;
std::thread::id exempt;

std::mutex count_mutex;
bool counting = false;
std::chrono::microseconds call_time{0};
std::set<std::thread::id> callers;

// The count of fake_count_threads, at the start of every call.
void count_call() {
    std::chrono::microseconds wait{0};
    {
        std::lock_guard<std::mutex> lock(count_mutex);
        if (!counting)
            return;
        callers.insert(std::this_thread::get_id());
        wait = call_time;
    }
    std::this_thread::sleep_for(wait);
}

// The hold of fake_hold_one_worker, at the start of every call.
void hold_point() {
    std::unique_lock<std::mutex> lock(hold_mutex);
    if (!armed)
        return;
    if (std::this_thread::get_id() == exempt) {
        hold_changed.wait_for(lock, std::chrono::seconds(30), [] { return holding || !armed; });
        return;
    }
    if (holding)
        return;
    holding = true;
    hold_changed.notify_all();
    hold_changed.wait_for(lock, std::chrono::seconds(30), [] { return !armed; });
    holding = false;
}

}  // namespace

void fake_hold_one_worker() {
    std::lock_guard<std::mutex> lock(hold_mutex);
    armed = true;
    holding = false;
    exempt = std::this_thread::get_id();
}

bool fake_holding() {
    std::lock_guard<std::mutex> lock(hold_mutex);
    return holding;
}

void fake_release() {
    std::lock_guard<std::mutex> lock(hold_mutex);
    armed = false;
    hold_changed.notify_all();
}

double formula_molar_mass(const ThermoData&, const std::vector<ElementCount>& formula,
                          std::string& error) {
    double m = 0.0;
    for (const ElementCount& e : formula) {
        const double w = e.symbol == "C"   ? 12.0107
                         : e.symbol == "H" ? 1.00794
                         : e.symbol == "O" ? 15.9994
                         : e.symbol == "N" ? 14.0067
                                           : 0.0;
        if (w == 0.0) {
            error = "unknown element " + e.symbol;
            return 0.0;
        }
        m += e.count * w;
    }
    return m;
}

void fake_count_threads(std::chrono::microseconds per_call) {
    std::lock_guard<std::mutex> lock(count_mutex);
    counting = true;
    call_time = per_call;
    callers.clear();
}

std::set<std::thread::id> fake_counted_threads() {
    std::lock_guard<std::mutex> lock(count_mutex);
    counting = false;
    std::set<std::thread::id> counted;
    counted.swap(callers);
    return counted;
}

bool rocket_performance(const ThermoData&, const Problem& problem, Performance& out,
                        std::string& error) {
    hold_point();
    count_call();
    if (problem.reactants.size() == 2 && problem.reactants[0].mass_g == 17.0)
        throw std::bad_alloc();
    if (problem.reactants.size() != 2 || problem.reactants[0].mass_g == 13.0) {
        error = "fake physics found no solution";
        return false;
    }
    const double of = problem.reactants[0].mass_g / problem.reactants[1].mass_g;
    const double p = problem.chamber_pressure_bar;
    const double eps = problem.area_ratio;
    const double frozen = problem.mode == ExpansionMode::frozen ? 0.0 : 1.0;
    out = Performance();
    // A sound state at every station, as the result checks want it.
    for (Station* s : {&out.chamber, &out.throat, &out.exit}) {
        s->molar_mass = 24.0;
        s->gamma_s = 1.2;
        s->density_kg_m3 = 1.0;
        s->enthalpy_j_kg = -1e6;
        s->entropy_j_kg_k = 9000.0;
        s->cp_j_kg_k = 2000.0;
    }
    out.chamber.temperature_k = 3000.0;
    out.throat.temperature_k = 2700.0;
    out.exit.temperature_k = 1500.0;
    out.chamber.sound_speed_m_s = 1100.0;
    out.chamber.pressure_bar = p;
    out.throat.pressure_bar = p / 1.8;
    out.exit.pressure_bar = p / (7.0 * eps + of);
    out.exit.velocity_m_s = 2000.0 + 31.0 * of + 3.0 * p + 7.0 * eps + frozen
                            + problem.reactants[1].dhf_kj_mol / 1000.0;
    out.throat.velocity_m_s = 1000.0 + of;
    out.throat.sound_speed_m_s = out.throat.velocity_m_s;
    out.exit.sound_speed_m_s = 900.0;
    out.throat.area_ratio = 1.0;
    out.exit.area_ratio = eps;
    out.chamber.evidence.filled = true;
    // A wrong answer on demand: 19 g of oxidiser heat the flow on its way
    // out (the result checks refuse it).
    if (problem.reactants[0].mass_g == 19.0)
        out.exit.temperature_k = 3100.0;
    out.cstar_m_s = 1400.0 + 17.0 * of + p / 3.0;
    out.isp_s = out.exit.velocity_m_s / 9.80665;
    out.cf = out.exit.velocity_m_s / out.cstar_m_s;
    out.chamber.composition = {{"CO", 0.5}, {"H2O", 0.5}};
    return true;
}

// No shared product set: every point is solved on its own, as above.
std::shared_ptr<const ProductSet> problem_products(const ThermoData&, const Problem&,
                                                   std::string&) {
    return nullptr;
}

bool rocket_performance(const ThermoData& data, const Problem& problem,
                        const std::shared_ptr<const ProductSet>&, Performance& out,
                        std::string& error) {
    return rocket_performance(data, problem, out, error);
}
