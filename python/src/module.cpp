// perf_table._core: the calculator, the table reader and the tool's file
// replacement bound for Python. The package's perf_table/__init__.py is the
// interface; this module is its engine and takes plain values.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <pthread.h>

#include "out_file.h"
#include "perf_table/reader.h"
#include "report.h"
#include "solver.h"

namespace py = pybind11;

// A propellant's reactants stay a C++ value that Python holds (not a list).
PYBIND11_MAKE_OPAQUE(pypt::Mixture)

namespace {

using pypt::Calculator;
using pypt::Mixture;

std::shared_ptr<Calculator> open_calculator(const std::string& folder) {
    auto c = std::make_shared<Calculator>();
    std::string error;
    std::string f = folder;
    if (!f.empty() && f.back() != '/')
        f += '/';
    if (!c->open(f, error))
        throw std::invalid_argument(error);
    return c;
}

// The items as a list of (first, second) tuples of two of their members.
template <class T, class A, class B>
py::list pair_list(const std::vector<T>& items, A T::*first, B T::*second) {
    py::list out;
    for (const T& x : items)
        out.append(py::make_tuple(x.*first, x.*second));
    return out;
}

py::list rows(const Calculator& c) {
    py::list out;
    for (const PropellantInfo& r : c.propellants().rows) {
        py::dict row;
        row["number"] = r.number;
        row["name"] = r.name;
        row["formula_text"] = r.formula_text;
        row["formula"] = pair_list(r.formula, &ElementCount::symbol, &ElementCount::count);
        row["enthalpy"] = r.dhf_kj_mol;
        row["density"] = r.density_g_cm3;
        row["parts"] = pair_list(r.blend, &BlendPart::number, &BlendPart::percent);
        row["unusable"] = r.unusable;
        row["line"] = r.line;
        out.append(row);
    }
    return out;
}

Mixture row_mixture(const Calculator& c, int number) {
    Mixture m;
    std::string error;
    if (!c.row_mixture(number, m, error))
        throw std::invalid_argument(error);
    return m;
}

Mixture formula_mixture(const Calculator& c, const std::string& name, const std::string& formula,
                        double enthalpy_kj_mol) {
    pypt::Component one{name, {}, enthalpy_kj_mol, 1.0};
    std::string error;
    if (!c.parse_formula(formula, one.formula, error))
        throw std::invalid_argument(error);
    return Mixture{one};
}

// A blend's mixture: each part's components with their shares scaled by the
// part's fraction of the blend.
Mixture combine(const std::vector<std::pair<Mixture, double>>& parts) {
    Mixture m;
    for (const auto& [mixture, fraction] : parts)
        for (pypt::Component c : mixture) {
            c.fraction *= fraction;
            m.push_back(std::move(c));
        }
    return m;
}

// Work done without the GIL, and the end of the interpreter. A daemon
// thread that takes the GIL back once the interpreter is ending is ended
// there by the interpreter (pthread_exit, which unwinds the thread's C++
// frames and ends the process at the first that cannot be unwound). So
// once it ends, a call that comes back from its work does not take the GIL
// back: it waits, its results dropped, until the process has ended. A call
// already taking it back when the end comes is waited for.
struct ExitState {
    std::mutex mutex;
    std::condition_variable changed;
    bool ending = false;
    unsigned returning = 0;  // calls taking the GIL back
};

ExitState& exit_state() {
    static ExitState* const state = [] {
        auto* s = new ExitState;  // never destroyed: waiting threads may hold it
        // A fork copies the mutex unlocked.
        pthread_atfork([] { exit_state().mutex.lock(); }, [] { exit_state().mutex.unlock(); },
                       [] { exit_state().mutex.unlock(); });
        return s;
    }();
    return *state;
}

void take_gil_back(PyThreadState* thread) {
    ExitState& e = exit_state();
    {
        std::unique_lock<std::mutex> lock(e.mutex);
        while (e.ending)
            e.changed.wait(lock);  // until the process ends
        ++e.returning;
    }
    PyEval_RestoreThread(thread);
    std::lock_guard<std::mutex> lock(e.mutex);
    if (--e.returning == 0)
        e.changed.notify_all();
}

template <class Work>
void without_gil(const Work& work) {
    PyThreadState* thread = PyEval_SaveThread();
    try {
        work();
    } catch (...) {
        take_gil_back(thread);
        throw;
    }
    take_gil_back(thread);
}

void interpreter_ending() {
    PyThreadState* thread = PyEval_SaveThread();
    {
        ExitState& e = exit_state();
        std::unique_lock<std::mutex> lock(e.mutex);
        e.ending = true;
        e.changed.wait(lock, [&e] { return e.returning == 0; });
    }
    pypt::stop_workers();
    PyEval_RestoreThread(thread);
}

pypt::RocketOptions options_of(const std::string& model, bool ions) {
    pypt::RocketOptions o;
    if (model == "frozen") {
        o.mode = ExpansionMode::frozen;
    } else if (model == "throat") {
        o.mode = ExpansionMode::frozen;
        o.freeze = FreezePoint::throat;
    } else if (model == "shifting") {
        o.mode = ExpansionMode::shifting;
    } else {
        throw std::invalid_argument("unknown model \"" + model + "\"");
    }
    o.ions = ions;
    return o;
}

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// exit: area ratios, or pressure ratios with by_pressure_ratio;
// contraction_ratio None for an infinite-area chamber.
py::tuple rocket(Calculator& c, const Mixture& oxidiser, const Mixture& fuel, bool same,
                 const Doubles& of, const Doubles& pc, const std::string& unit, const Doubles& exit,
                 bool by_pressure_ratio, const std::optional<Doubles>& contraction_ratio,
                 const std::string& model, bool ions, bool transport, unsigned threads) {
    const std::size_t n = static_cast<std::size_t>(of.size());
    if (static_cast<std::size_t>(pc.size()) != n || static_cast<std::size_t>(exit.size()) != n
        || (contraction_ratio && static_cast<std::size_t>(contraction_ratio->size()) != n))
        throw std::invalid_argument("of, pc, the exit and contraction_ratio must be of one length");
    pypt::RocketOptions options = options_of(model, ions);
    options.by_pressure_ratio = by_pressure_ratio;
    options.finite_area = contraction_ratio.has_value();
    options.transport = transport;
    if (transport) {
        std::string error;
        if (!c.load_transport(error)) {
            PyErr_SetString(PyExc_OSError, error.c_str());
            throw py::error_already_set();
        }
    }
    const pypt::RocketLayout layout = pypt::rocket_layout(options);
    py::array_t<double> values({layout.fields(), n});
    std::vector<std::string> errors;
    pypt::RocketPoints points;
    points.of = of.data();
    points.pressure = pc.data();
    points.exit = exit.data();
    points.contraction_ratio = contraction_ratio ? contraction_ratio->data() : nullptr;
    points.n = n;
    points.pressure_unit = unit;
    double* out = values.mutable_data();
    without_gil([&] { c.rocket(oxidiser, fuel, same, points, options, threads, out, errors); });
    py::object failed = py::none();
    for (std::size_t k = 0; k < n; ++k)
        if (!errors[k].empty()) {
            failed = py::cast(errors);
            break;
        }
    return py::make_tuple(values, failed);
}

py::bytes grid_table(Calculator& c, int oxidiser_number, int fuel_number,
                     const std::string& fuel_name, double area_ratio, const std::string& model,
                     unsigned threads) {
    const pypt::RocketOptions options = options_of(model, false);
    auto table = std::make_unique<pt_table>();
    std::string error;
    Calculator::GridResult result;
    without_gil([&] {
        result = c.grid_table(oxidiser_number, fuel_number, fuel_name, area_ratio, options.mode,
                              options.freeze, threads, *table, error);
    });
    if (result == Calculator::GridResult::bad_input)
        throw std::invalid_argument(error);
    if (result == Calculator::GridResult::no_solution)
        throw std::runtime_error(error);
    return py::bytes(reinterpret_cast<const char*>(table.get()), sizeof *table);
}

// A table handed over as its 23,800 bytes.
std::unique_ptr<pt_table> table_of(const py::bytes& bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0)
        throw py::error_already_set();
    if (static_cast<std::size_t>(size) != sizeof(pt_table))
        throw std::invalid_argument("a table is " + std::to_string(sizeof(pt_table)) + " bytes");
    auto table = std::make_unique<pt_table>();
    std::memcpy(table.get(), data, sizeof *table);
    return table;
}

py::bytes read_table(const std::string& path) {
    auto table = std::make_unique<pt_table>();
    char error[512];
    if (pt_table_read(path.c_str(), table.get(), error, sizeof error) != 0)
        throw std::invalid_argument(error);
    return py::bytes(reinterpret_cast<const char*>(table.get()), sizeof *table);
}

py::bytes decode_table(const py::bytes& bytes) {
    const std::string text = bytes;
    auto table = std::make_unique<pt_table>();
    char error[256];
    if (pt_table_decode(text.data(), text.size(), table.get(), error, sizeof error) != 0)
        throw std::invalid_argument(error);
    return py::bytes(reinterpret_cast<const char*>(table.get()), sizeof *table);
}

// The look-up at each (of[k], cp[k]): seven values per point in record
// order, NaN beyond of and cp where the reader finds none.
py::array_t<double> table_at(const py::bytes& table_bytes, const Doubles& of, const Doubles& cp) {
    const std::unique_ptr<pt_table> table = table_of(table_bytes);
    const std::size_t n = static_cast<std::size_t>(of.size());
    if (static_cast<std::size_t>(cp.size()) != n)
        throw std::invalid_argument("of and cp must be of one length");
    constexpr std::size_t kFields = sizeof(pt_point) / sizeof(double);
    py::array_t<double> out({n, kFields});
    double* o = out.mutable_data();
    const double* f = of.data();
    const double* p = cp.data();
    for (std::size_t k = 0; k < n; ++k) {
        pt_point r;
        double* row = o + k * kFields;
        if (pt_table_at(table.get(), f[k], p[k], &r) == 0) {
            std::memcpy(row, &r, sizeof r);
        } else {
            for (std::size_t j = 0; j < kFields; ++j)
                row[j] = std::numeric_limits<double>::quiet_NaN();
            row[0] = f[k];
            row[1] = p[k];
        }
    }
    return out;
}

// The tool's output file keeps a temporary file out of sight when the
// process ends on a signal, by handlers it installs at its first use. In
// Python the interpreter's own handlers (SIGINT's KeyboardInterrupt) stay:
// while the file is written, only the signals that would otherwise end the
// process at once take the file's handler, and afterwards every signal gets
// back what it had.
class SignalsKept {
  public:
    SignalsKept() {
        for (std::size_t k = 0; k < kCount; ++k)
            sigaction(kSignals[k], nullptr, &before_[k]);
    }
    // After out_open: the file's handler (installed now or at an earlier
    // call) where the signal had its default action, the old one elsewhere.
    void file_opened() {
        for (std::size_t k = 0; k < kCount; ++k) {
            struct sigaction now;
            sigaction(kSignals[k], nullptr, &now);
            if (!same(now, before_[k]))
                file_handler()[k] = now;
            if (before_[k].sa_handler == SIG_DFL && !(before_[k].sa_flags & SA_SIGINFO)
                && file_handler()[k].sa_handler != SIG_DFL)
                sigaction(kSignals[k], &file_handler()[k], nullptr);
            else
                sigaction(kSignals[k], &before_[k], nullptr);
        }
    }
    ~SignalsKept() {
        for (std::size_t k = 0; k < kCount; ++k)
            sigaction(kSignals[k], &before_[k], nullptr);
    }
    SignalsKept(const SignalsKept&) = delete;
    SignalsKept& operator=(const SignalsKept&) = delete;

  private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
    static constexpr std::size_t kCount = sizeof kSignals / sizeof kSignals[0];
    static bool same(const struct sigaction& a, const struct sigaction& b) {
        return a.sa_handler == b.sa_handler && a.sa_flags == b.sa_flags;
    }
    // What out_file installed, as first seen (SIG_DFL until then).
    static struct sigaction* file_handler() {
        static struct sigaction installed[kCount] = {};
        return installed;
    }
    struct sigaction before_[kCount];
};

void replace_file(const std::string& path, const py::bytes& content) {
    const std::string bytes = content;
    SignalsKept kept;
    out_file out;
    if (out_open(&out, path.c_str()) != 0) {
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
    kept.file_opened();
    const char* failed =
        out_write_all(out.fd, bytes.data(), bytes.size()) != 0 ? "write" : out_commit(&out);
    if (failed != nullptr) {
        const int e = errno;
        if (std::strcmp(failed, "write") == 0)
            out_discard(&out);
        errno = e;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The calculator, the table reader and the table file writer of perf_table.";

    py::class_<Mixture>(m, "Mixture", "A propellant as the calculator's reactants.")
        .def("__len__", [](const Mixture& x) { return x.size(); })
        .def("components", [](const Mixture& x) {
            py::list out;
            for (const pypt::Component& c : x) {
                py::list formula;
                for (const ElementCount& e : c.formula)
                    formula.append(py::make_tuple(e.symbol, e.count));
                out.append(py::make_tuple(c.name, formula, c.dhf_kj_mol, c.fraction));
            }
            return out;
        });

    py::class_<Calculator, std::shared_ptr<Calculator>>(m, "Calculator")
        .def(py::init(&open_calculator), py::arg("folder"))
        .def_property_readonly("folder", &Calculator::folder)
        .def("rows", &rows)
        .def("row_mixture", &row_mixture, py::arg("number"))
        .def("formula_mixture", &formula_mixture, py::arg("name"), py::arg("formula"),
             py::arg("enthalpy_kj_mol"))
        .def("rocket", &rocket, py::arg("oxidiser"), py::arg("fuel"), py::arg("same"),
             py::arg("of"), py::arg("pc"), py::arg("pc_unit"), py::arg("exit"),
             py::arg("by_pressure_ratio"), py::arg("contraction_ratio").none(true),
             py::arg("model"), py::arg("ions"), py::arg("transport"), py::arg("threads"))
        .def("grid_table", &grid_table, py::arg("oxidiser_number"), py::arg("fuel_number"),
             py::arg("fuel_name"), py::arg("area_ratio"), py::arg("model"), py::arg("threads"));

    m.def("combine", &combine, py::arg("parts"));
    m.def("read_table", &read_table, py::arg("path"));
    m.def("decode_table", &decode_table, py::arg("data"));
    m.def("table_at", &table_at, py::arg("table"), py::arg("of"), py::arg("cp"));
    m.def("replace_file", &replace_file, py::arg("path"), py::arg("data"));
    m.def("format_value", &format_value, py::arg("value"));
    m.def("area_ratio_as_given", &pypt::area_ratio_as_given, py::arg("area_ratio"));
    m.def("usable_processors", &pypt::usable_processors);

    std::vector<double> of(pt_of_values, pt_of_values + PT_OF_COUNT);
    std::vector<double> cp(pt_cp_values, pt_cp_values + PT_CP_COUNT);
    m.attr("OF_VALUES") = of;
    m.attr("CP_VALUES") = cp;
    m.attr("TABLE_BYTES") = static_cast<int>(PT_TABLE_BYTES);
    m.attr("RESULT_FIELDS") = static_cast<std::size_t>(pypt::kFirstStationField);
    m.attr("STATION_FIELDS") = static_cast<std::size_t>(pypt::kStationFields);
    m.attr("TRANSPORT_STATION_FIELDS") = static_cast<std::size_t>(pypt::kTransportStationFields);

    // Before the interpreter ends (its other threads still running): the
    // calls in progress finish without taking the GIL back, the workers are
    // joined.
    py::module_::import("atexit").attr("register")(py::cpp_function(&interpreter_ending));
}
