// Reader of the thermodynamic data file and evaluation of the NASA Glenn
// polynomials (formulas in thermo.h).
//
// The file is read whole into memory in one call and its fixed-layout
// records copied out.
#include "thermo.h"

#include <cstdint>
#include <cstring>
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
      t4(t2 * t2),
      ln_t_over_t(ln_t * inv_t),
      t_2(t / 2.0),
      t2_3(t2 / 3.0),
      t3_4(t3 / 4.0),
      t4_5(t4 / 5.0),
      inv_t2_2(inv_t2 / 2.0),
      t2_2(t2 / 2.0),
      t3_3(t3 / 3.0),
      t4_4(t4 / 4.0) {}

SpeciesProperties interval_properties(const ThermoInterval& c,
                                      const TemperaturePowers& tp) {
    const double* a = c.a;
    SpeciesProperties p;
    p.cp = a[0] * tp.inv_t2 + a[1] * tp.inv_t + a[2] + a[3] * tp.t +
           a[4] * tp.t2 + a[5] * tp.t3 + a[6] * tp.t4;
    p.h = -a[0] * tp.inv_t2 + a[1] * tp.ln_t_over_t + a[2] + a[3] * tp.t_2 +
          a[4] * tp.t2_3 + a[5] * tp.t3_4 + a[6] * tp.t4_5 + c.b1 * tp.inv_t;
    p.s = -a[0] * tp.inv_t2_2 - a[1] * tp.inv_t + a[2] * tp.ln_t + a[3] * tp.t +
          a[4] * tp.t2_2 + a[5] * tp.t3_3 + a[6] * tp.t4_4 + c.b2;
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

// The whole file in one read.
bool read_file(const std::string& path, std::string& bytes) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(
        std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return false;
    if (std::fseek(f.get(), 0, SEEK_END) != 0) return false;
    const long size = std::ftell(f.get());
    if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) return false;
    bytes.resize(static_cast<std::size_t>(size));
    return size == 0 ||
           std::fread(&bytes[0], 1, bytes.size(), f.get()) == bytes.size();
}

// Reads little-endian fields in order, failing past the end.
class Fields {
public:
    explicit Fields(const std::string& bytes) : bytes_(bytes) {}
    std::size_t offset() const { return at_; }
    bool take(void* out, std::size_t n) {
        if (bytes_.size() - at_ < n) return false;
        std::memcpy(out, bytes_.data() + at_, n);
        at_ += n;
        return true;
    }
    bool u32(std::uint32_t& v) { return take(&v, 4); }
    bool f64(double& v) { return take(&v, 8); }
    bool f64s(double* v, std::size_t n) { return take(v, 8 * n); }
    // A NUL-padded text of width n.
    bool text(std::string& out, std::size_t n) {
        if (bytes_.size() - at_ < n) return false;
        const char* p = bytes_.data() + at_;
        const void* nul = std::memchr(p, '\0', n);
        if (nul == nullptr || nul == p) return false;
        out.assign(p, static_cast<const char*>(nul));
        at_ += n;
        return true;
    }
    bool at_end() const { return at_ == bytes_.size(); }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

}  // namespace

// The file layout is described in calculator/tools/extract_thermo.py, which
// writes it from NASA's thermo.inp. It is binary because the calculator
// reads it at every start: parsing the same data as text cost several times
// a whole one-point calculation.
bool load_thermo_data(const std::string& path, ThermoData& out,
                      std::string& error) {
    static_assert(sizeof(double) == 8, "the data file holds IEEE doubles");
    out = ThermoData();
    std::string bytes;
    if (!read_file(path, bytes)) {
        error = path + ": cannot read thermodynamic data";
        return false;
    }
    Fields in(bytes);
    auto fail = [&](const char* what) {
        error = path + ": " + what + " (byte " + std::to_string(in.offset()) + ")";
        out = ThermoData();
        return false;
    };
    char magic[8];
    std::uint32_t version = 0, n_elements = 0, n_species = 0, zero = 1;
    double check = 0.0;
    if (!in.take(magic, 8) || std::memcmp(magic, "CPTHERMO", 8) != 0)
        return fail("not a thermodynamic data file");
    if (!in.u32(version) || !in.u32(n_elements) || !in.u32(n_species) ||
        !in.u32(zero) || !in.f64(check) || version != 1 || zero != 0 ||
        check != 1.5)
        return fail("unknown version or byte order of the data file");
    if (n_elements == 0 || n_elements > 64 || n_species > 100000)
        return fail("implausible element or species count");

    out.element_symbols.resize(n_elements);
    out.atomic_weights.resize(n_elements);
    for (std::uint32_t i = 0; i < n_elements; ++i) {
        if (!in.text(out.element_symbols[i], 8) || !in.f64(out.atomic_weights[i]) ||
            !(out.atomic_weights[i] > 0.0))
            return fail("bad element record");
    }
    out.species.resize(n_species);
    for (Species& sp : out.species) {
        std::uint32_t phase = 0, n_intervals = 0;
        if (!in.text(sp.name, 32) || !in.u32(phase) || !in.u32(n_intervals) ||
            !in.f64(sp.molar_mass) || phase > 1 || n_intervals == 0 ||
            n_intervals > 16 || !(sp.molar_mass > 0.0))
            return fail("bad species record");
        sp.condensed = phase == 1;
        sp.atoms.resize(n_elements);
        if (!in.f64s(sp.atoms.data(), n_elements)) return fail("bad species record");
        sp.intervals.resize(n_intervals);
        for (ThermoInterval& c : sp.intervals) {
            double v[11];
            if (!in.f64s(v, 11)) return fail("truncated species record");
            c.t_low = v[0];
            c.t_high = v[1];
            std::memcpy(c.a, v + 2, sizeof c.a);
            c.b1 = v[9];
            c.b2 = v[10];
            if (!(c.t_low < c.t_high)) return fail("bad temperature interval");
        }
        for (std::size_t k = 1; k < sp.intervals.size(); ++k)
            if (sp.intervals[k].t_low != sp.intervals[k - 1].t_high)
                return fail("temperature intervals not contiguous");
    }
    if (!in.at_end()) return fail("unexpected data after the last species");
    return true;
}
