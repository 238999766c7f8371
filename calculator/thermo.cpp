// Reader of the thermodynamic data file and evaluation of the NASA Glenn
// polynomials (formulas in thermo.h).
//
// The file is plain text (see calculator/tools/extract_thermo.py for its
// layout). It is read whole into memory and scanned once with
// std::from_chars: the calculator loads it at every start, so this path is
// kept short.
#include "thermo.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

TemperaturePowers::TemperaturePowers(double temperature)
    : t(temperature),
      ln_t(std::log(temperature)),
      inv_t(1.0 / temperature),
      inv_t2(inv_t * inv_t),
      t2(temperature * temperature),
      t3(t2 * temperature),
      t4(t2 * t2) {}

SpeciesProperties interval_properties(const ThermoInterval& c,
                                      const TemperaturePowers& tp) {
    const double* a = c.a;
    SpeciesProperties p;
    p.cp = a[0] * tp.inv_t2 + a[1] * tp.inv_t + a[2] + a[3] * tp.t +
           a[4] * tp.t2 + a[5] * tp.t3 + a[6] * tp.t4;
    p.h = -a[0] * tp.inv_t2 + a[1] * tp.ln_t * tp.inv_t + a[2] +
          a[3] * tp.t / 2.0 + a[4] * tp.t2 / 3.0 + a[5] * tp.t3 / 4.0 +
          a[6] * tp.t4 / 5.0 + c.b1 * tp.inv_t;
    p.s = -a[0] * tp.inv_t2 / 2.0 - a[1] * tp.inv_t + a[2] * tp.ln_t +
          a[3] * tp.t + a[4] * tp.t2 / 2.0 + a[5] * tp.t3 / 3.0 +
          a[6] * tp.t4 / 4.0 + c.b2;
    return p;
}

const ThermoInterval& Species::interval(double t) const {
    // At most three intervals: a linear scan is the quickest.
    const std::size_t last = intervals.size() - 1;
    for (std::size_t k = 0; k < last; ++k)
        if (t <= intervals[k].t_high) return intervals[k];
    return intervals[last];
}

SpeciesProperties Species::properties(const TemperaturePowers& tp) const {
    return interval_properties(interval(tp.t), tp);
}

int ThermoData::element_index(const std::string& symbol) const {
    for (std::size_t i = 0; i < element_symbols.size(); ++i)
        if (element_symbols[i] == symbol) return static_cast<int>(i);
    return -1;
}

int ThermoData::species_index(const std::string& name) const {
    for (std::size_t j = 0; j < species.size(); ++j)
        if (species[j].name == name) return static_cast<int>(j);
    return -1;
}

namespace {

// Scans blank-separated fields of the file, counting lines for messages.
class Scanner {
public:
    Scanner(const char* begin, const char* end) : p_(begin), end_(end) {}

    int line() const { return line_; }

    // Next field; false at the end of the file. Skips "#" comment lines.
    bool word(std::string_view& out) {
        for (;;) {
            while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' ||
                                 *p_ == '\n')) {
                if (*p_ == '\n') ++line_;
                ++p_;
            }
            if (p_ < end_ && *p_ == '#') {
                while (p_ < end_ && *p_ != '\n') ++p_;
                continue;
            }
            break;
        }
        if (p_ == end_) return false;
        const char* start = p_;
        while (p_ < end_ && *p_ != ' ' && *p_ != '\t' && *p_ != '\r' &&
               *p_ != '\n')
            ++p_;
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        return true;
    }

    bool number(double& out) {
        std::string_view w;
        if (!word(w)) return false;
        const auto r = std::from_chars(w.data(), w.data() + w.size(), out);
        return r.ec == std::errc() && r.ptr == w.data() + w.size();
    }

    bool count(std::size_t& out) {
        std::string_view w;
        if (!word(w)) return false;
        const auto r = std::from_chars(w.data(), w.data() + w.size(), out);
        return r.ec == std::errc() && r.ptr == w.data() + w.size();
    }

    bool keyword(const char* expected) {
        std::string_view w;
        return word(w) && w == expected;
    }

private:
    const char* p_;
    const char* end_;
    int line_ = 1;
};

bool read_file(const std::string& path, std::string& text) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(
        std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return false;
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f.get())) > 0)
        text.append(buffer, got);
    return !std::ferror(f.get());
}

}  // namespace

bool load_thermo_data(const std::string& path, ThermoData& out,
                      std::string& error) {
    out = ThermoData();
    std::string text;
    if (!read_file(path, text)) {
        error = path + ": cannot read thermodynamic data";
        return false;
    }
    Scanner in(text.data(), text.data() + text.size());
    auto fail = [&](const char* what) {
        error = path + ":" + std::to_string(in.line()) + ": " + what;
        out = ThermoData();
        return false;
    };

    std::size_t n_elements = 0;
    if (!in.keyword("elements") || !in.count(n_elements) || n_elements == 0)
        return fail("expected \"elements <count>\"");
    for (std::size_t i = 0; i < n_elements; ++i) {
        std::string_view symbol;
        double weight = 0.0;
        if (!in.word(symbol) || !in.number(weight) || !(weight > 0.0))
            return fail("expected an element symbol and its atomic weight");
        out.element_symbols.emplace_back(symbol);
        out.atomic_weights.push_back(weight);
    }

    std::size_t n_species = 0;
    if (!in.keyword("species") || !in.count(n_species))
        return fail("expected \"species <count>\"");
    out.species.resize(n_species);
    for (Species& sp : out.species) {
        std::string_view name, phase;
        std::size_t n_formula = 0, n_intervals = 0;
        if (!in.word(name) || !in.word(phase) || (phase != "g" && phase != "c") ||
            !in.number(sp.molar_mass) || !in.count(n_formula))
            return fail("expected \"name g|c molar_mass elements...\"");
        sp.name = std::string(name);
        sp.condensed = phase == "c";
        sp.atoms.assign(n_elements, 0.0);
        for (std::size_t k = 0; k < n_formula; ++k) {
            std::string_view symbol;
            double n = 0.0;
            if (!in.word(symbol) || !in.number(n))
                return fail("expected an element symbol and its count");
            const int e = out.element_index(std::string(symbol));
            if (e < 0) return fail("element not declared in the header");
            sp.atoms[static_cast<std::size_t>(e)] += n;
        }
        if (!in.count(n_intervals) || n_intervals == 0)
            return fail("expected the number of temperature intervals");
        sp.intervals.resize(n_intervals);
        for (ThermoInterval& c : sp.intervals) {
            bool ok = in.number(c.t_low) && in.number(c.t_high);
            for (double& a : c.a) ok = ok && in.number(a);
            ok = ok && in.number(c.b1) && in.number(c.b2);
            if (!ok || !(c.t_low < c.t_high))
                return fail("expected t_low t_high a1..a7 b1 b2");
        }
    }
    std::string_view extra;
    if (in.word(extra)) return fail("unexpected text after the last species");
    return true;
}
