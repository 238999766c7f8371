#include "solver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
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

#include <sched.h>

#include "grid_mode.h"
#include "deck.h"
#include "perf_table/units.h"
#include "report.h"

namespace pypt {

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

namespace {

// Runs solve(k) for every k below n on up to `threads` threads, the caller's
// among them; each takes the next point not yet taken. A thread that cannot
// be started leaves its share to the others.
template <class Solve>
void for_each_point(std::size_t n, unsigned threads, const Solve& solve) {
    if (threads == 0)
        threads = usable_processors();
    if (threads > n)
        threads = static_cast<unsigned>(n);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (;;) {
            const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= n)
                return;
            solve(k);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& t : pool)
        t.join();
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
// mass). The further options of RocketOptions are set here.
void make_problem(const Mixture& oxidiser, const Mixture& fuel, bool same, double of,
                  double pressure_bar, double area_ratio, const RocketOptions& options,
                  Problem& p) {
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
    p.area_ratio = area_ratio;
    p.mode = options.mode;
    p.ions = options.ions;
    p.compositions = false;
    p.frozen_chamber_values = true;  // the chamber's own values, as the report prints them
}

// Why a point cannot be solved as given, or empty.
std::string point_input_error(double of, double pressure, double pressure_bar, double area_ratio) {
    if (!(of > 0.0) || !std::isfinite(of))
        return "O/F " + format_value(of) + " is not a number above 0";
    if (!(pressure > 0.0) || !std::isfinite(pressure_bar) || !(pressure_bar > 0.0))
        return "chamber pressure " + format_value(pressure) + " is not a number above 0";
    if (!(area_ratio >= 1.0) || !std::isfinite(area_ratio))
        return "area ratio " + format_value(area_ratio) + " is not a number of 1 or more";
    return std::string();
}

void store_point(const Performance& r, std::size_t k, std::size_t n, double* out) {
    out[kIsp * n + k] = r.isp_s;
    out[kIspVacuum * n + k] = r.vacuum_isp_s;
    out[kCstar * n + k] = r.cstar_m_s;
    out[kCf * n + k] = r.cf;
    const Station* stations[3] = {&r.chamber, &r.throat, &r.exit};
    for (std::size_t s = 0; s < 3; ++s) {
        const Station& st = *stations[s];
        double* f = out + (kFirstStationField + s * kStationFields) * n + k;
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
    }
}

void store_nan(std::size_t k, std::size_t n, double* out) {
    for (std::size_t f = 0; f < kRocketFields; ++f)
        out[f * n + k] = std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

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
    const std::string list =
        "number,name,formula,dhf_kj_mol,density\n1,FORMULA," + text + ",0,1\n";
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

void Calculator::rocket(const Mixture& oxidiser, const Mixture& fuel, bool same,
                        const RocketPoints& points, const RocketOptions& options,
                        unsigned threads, double* out, std::vector<std::string>& errors) {
    const std::size_t n = points.n;
    errors.assign(n, std::string());
    std::vector<double> bar(n, 0.0);
    std::size_t first_good = n;
    for (std::size_t k = 0; k < n; ++k) {
        if (!pressure_to_bar(points.pressure[k], points.pressure_unit, bar[k])) {
            errors[k] = "unknown pressure unit \"" + points.pressure_unit + "\"";
            continue;
        }
        errors[k] = point_input_error(points.of[k], points.pressure[k], bar[k],
                                      points.area_ratio[k]);
        if (errors[k].empty() && first_good == n)
            first_good = k;
    }
    std::shared_ptr<const Products> shared;
    if (first_good < n) {
        Problem sample;
        make_problem(oxidiser, fuel, same, points.of[first_good], bar[first_good],
                     points.area_ratio[first_good], options, sample);
        std::string error;
        shared = products({&oxidiser, &fuel}, options.ions, sample, error);
        if (!shared) {
            for (std::size_t k = 0; k < n; ++k)
                if (errors[k].empty())
                    errors[k] = error;
            first_good = n;
        }
    }
    for_each_point(n, threads, [&](std::size_t k) {
        if (!errors[k].empty() || first_good == n) {
            store_nan(k, n, out);
            return;
        }
        try {
            thread_local Problem problem;
            make_problem(oxidiser, fuel, same, points.of[k], bar[k], points.area_ratio[k],
                         options, problem);
            Performance result;
            std::string error;
            if (rocket_performance(shared->data, problem, shared->set, result, error)) {
                store_point(result, k, n, out);
                return;
            }
            errors[k] = error.empty() ? std::string("no solution") : error;
        } catch (const std::bad_alloc&) {
            errors[k] = "out of memory";
        }
        store_nan(k, n, out);
    });
}

double area_ratio_as_given(double area_ratio) {
    char text[400];  // a finite %f of a binary64 is at most 317 characters
    std::snprintf(text, sizeof text, "%f", area_ratio);
    return std::strtod(text, nullptr);
}

Calculator::GridResult Calculator::grid_table(int oxidiser_number, int fuel_number, const std::string& fuel_name,
                            double area_ratio, ExpansionMode mode, unsigned threads,
                            pt_table& out, std::string& error) {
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
    if (mode == ExpansionMode::frozen) {
        // The calculator's grid mode itself, on the species of the pair's
        // elements, as cpropep --grid loads them.
        std::vector<PropellantComponent> ox_parts, fuel_parts;
        propellant_components(table_, *table_.find(oxidiser_number), ox_parts, error);
        propellant_components(table_, *table_.find(fuel_number), fuel_parts, error);
        const Problem sample = grid_problem(ox_parts, fuel_number == oxidiser_number ? ox_parts
                                                                                    : fuel_parts,
                                            grid.oxidiser_grams[0], grid.pressures_psi[0],
                                            grid.area_ratio);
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
        // The same problems in shifting equilibrium, printed as the grid
        // mode prints its lines.
        std::vector<PropellantComponent> ox_parts, fuel_parts;
        propellant_components(table_, *table_.find(oxidiser_number), ox_parts, error);
        propellant_components(table_, *table_.find(fuel_number), fuel_parts, error);
        const std::vector<PropellantComponent>& fuel_side =
            fuel_number == oxidiser_number ? ox_parts : fuel_parts;
        auto problem_of = [&](std::size_t k) {
            Problem p = grid_problem(ox_parts, fuel_side, grid.oxidiser_grams[k / np],
                                     grid.pressures_psi[k % np], grid.area_ratio);
            p.mode = mode;
            return p;
        };
        const auto shared = products({&oxidiser, &fuel}, false, problem_of(0), error);
        if (!shared)
            return GridResult::bad_input;
        std::vector<std::string> lines(n), errors(n);
        for_each_point(n, threads, [&](std::size_t k) {
            try {
                Performance result;
                if (rocket_performance(shared->data, problem_of(k), shared->set, result,
                                       errors[k]))
                    append_grid_line(lines[k], result);
                else if (errors[k].empty())
                    errors[k] = "no solution";
            } catch (const std::bad_alloc&) {
                errors[k] = "out of memory";
            }
        });
        for (std::size_t k = 0; k < n; ++k) {
            if (!errors[k].empty()) {
                error = "no solution for " + format_value(grid.oxidiser_grams[k / np])
                        + " g of " + table_.find(oxidiser_number)->name + " with 10 g of "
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
