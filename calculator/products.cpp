#include "products.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && __has_include(<sys/platform/x86.h>)
#include <immintrin.h>
#include <sys/platform/x86.h>
#endif

namespace {

constexpr std::size_t kMaxRows = 24;
constexpr double kBelowLowestPhase = 50.0;  // K
constexpr double kPhaseJump = 1e-3;         // of h/RT between two intervals: a phase change
constexpr double kStartAtoms = 3.0;         // atoms of a gas of the initial estimate

// The properties of every candidate of the set at ProductSet::kStartT, into
// props. A gas's come from the coefficients of the gas table of that
// temperature's range, which are those of its own interval there; the
// operations are those of coefficient_properties, in its order, on two
// gases at once, so the bits are those of Species::properties.
// Fills the set's atom counts in their three layouts (atoms, atom_begin,
// atom_row and atom_count, gas_atoms: sized already) and its start gases,
// those of at most kStartAtoms atoms, in one pass over the species. kL: the
// number of rows l when known here (its loops then unrolled), or 0.
template <std::size_t kL>
void lay_out_atoms(ProductSet& out, std::size_t rows_count) {
    const std::size_t l = kL != 0 ? kL : rows_count;
    const std::size_t ns = out.species.size(), ng = out.gas_count;
    const int* const rows = out.elements.data();
    double* atoms = out.atoms.data();
    int* const begin = out.atom_begin.data();
    int* const atom_row = out.atom_row.data();
    double* const atom_count = out.atom_count.data();
    double* const gas_atoms = out.gas_atoms.data();
    int nonzero = 0;
    for (std::size_t j = 0; j < ns; ++j, atoms += l) {
        const double* const of = out.species[j]->atoms.data();
        for (std::size_t i = 0; i < l; ++i) {
            const double a = of[rows[i]];
            atoms[i] = a;
            if (j < ng)
                gas_atoms[i * ng + j] = a;
            if (a != 0.0) {
                atom_row[nonzero] = static_cast<int>(i);
                atom_count[nonzero] = a;
                ++nonzero;
            }
        }
        begin[j + 1] = nonzero;
    }
    out.atom_row.resize(static_cast<std::size_t>(nonzero));
    out.atom_count.resize(static_cast<std::size_t>(nonzero));
    atoms = out.atoms.data();
    for (std::size_t j = 0; j < ng; ++j) {
        double n_atoms = 0.0;
        for (std::size_t i = 0; i < l; ++i)
            n_atoms += atoms[j * l + i];
        if (n_atoms <= kStartAtoms)
            out.start_gases.push_back(static_cast<int>(j));
    }
}

static_assert(sizeof(SpeciesProperties) == 3 * sizeof(double),
              "a species' properties are three doubles in a row: cp, h, s");

#if defined(__x86_64__) && defined(__GNUC__) && __has_include(<sys/platform/x86.h>)
#define PT_START_AVX 1
// The start properties of the gases of table c four at a time, where the
// processor has AVX (chosen at run time: the build targets plain x86-64):
// AVX's products and sums round as SSE2's do, and without FMA (not enabled
// here) nothing is contracted, so every value keeps its bits. Returns the
// number of gases done, a multiple of four.
__attribute__((target("avx"))) std::size_t start_gases_avx(const double* c, std::size_t ng,
                                                           const TemperaturePowers& tp,
                                                           SpeciesProperties* props) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    std::size_t j = 0;
    for (; j + 4 <= ng; j += 4) {
        const __m256d a0 = _mm256_loadu_pd(c + j), a1 = _mm256_loadu_pd(c + ng + j),
                      a2 = _mm256_loadu_pd(c + 2 * ng + j), a3 = _mm256_loadu_pd(c + 3 * ng + j),
                      a4 = _mm256_loadu_pd(c + 4 * ng + j), a5 = _mm256_loadu_pd(c + 5 * ng + j),
                      a6 = _mm256_loadu_pd(c + 6 * ng + j), b1 = _mm256_loadu_pd(c + 7 * ng + j),
                      b2 = _mm256_loadu_pd(c + 8 * ng + j);
        const __m256d minus_a0 = _mm256_xor_pd(a0, sign);
        __m256d cp = _mm256_add_pd(_mm256_mul_pd(a0, _mm256_set1_pd(tp.inv_t2)),
                                   _mm256_mul_pd(a1, _mm256_set1_pd(tp.inv_t)));
        cp = _mm256_add_pd(cp, a2);
        cp = _mm256_add_pd(cp, _mm256_mul_pd(a3, _mm256_set1_pd(tp.t)));
        cp = _mm256_add_pd(cp, _mm256_mul_pd(a4, _mm256_set1_pd(tp.t2)));
        cp = _mm256_add_pd(cp, _mm256_mul_pd(a5, _mm256_set1_pd(tp.t3)));
        cp = _mm256_add_pd(cp, _mm256_mul_pd(a6, _mm256_set1_pd(tp.t4)));
        __m256d h = _mm256_add_pd(_mm256_mul_pd(minus_a0, _mm256_set1_pd(tp.inv_t2)),
                                  _mm256_mul_pd(a1, _mm256_set1_pd(tp.ln_t_over_t)));
        h = _mm256_add_pd(h, a2);
        h = _mm256_add_pd(h, _mm256_mul_pd(a3, _mm256_set1_pd(tp.t_2)));
        h = _mm256_add_pd(h, _mm256_mul_pd(a4, _mm256_set1_pd(tp.t2_3)));
        h = _mm256_add_pd(h, _mm256_mul_pd(a5, _mm256_set1_pd(tp.t3_4)));
        h = _mm256_add_pd(h, _mm256_mul_pd(a6, _mm256_set1_pd(tp.t4_5)));
        h = _mm256_add_pd(h, _mm256_mul_pd(b1, _mm256_set1_pd(tp.inv_t)));
        __m256d s = _mm256_sub_pd(_mm256_mul_pd(minus_a0, _mm256_set1_pd(tp.inv_t2_2)),
                                  _mm256_mul_pd(a1, _mm256_set1_pd(tp.inv_t)));
        s = _mm256_add_pd(s, _mm256_mul_pd(a2, _mm256_set1_pd(tp.ln_t)));
        s = _mm256_add_pd(s, _mm256_mul_pd(a3, _mm256_set1_pd(tp.t)));
        s = _mm256_add_pd(s, _mm256_mul_pd(a4, _mm256_set1_pd(tp.t2_2)));
        s = _mm256_add_pd(s, _mm256_mul_pd(a5, _mm256_set1_pd(tp.t3_3)));
        s = _mm256_add_pd(s, _mm256_mul_pd(a6, _mm256_set1_pd(tp.t4_4)));
        s = _mm256_add_pd(s, b2);
        // In each half (gases j and j + 1, then j + 2 and j + 3): {cp, h}
        // of the first, {s of the first, cp of the second}, {h, s} of the
        // second; the halves then put in the order of the gases.
        const __m256d first = _mm256_unpacklo_pd(cp, h);
        const __m256d middle = _mm256_shuffle_pd(s, cp, 0xa);
        const __m256d second = _mm256_unpackhi_pd(h, s);
        double* const out = &props[j].cp;
        _mm256_storeu_pd(out, _mm256_permute2f128_pd(first, middle, 0x20));
        _mm256_storeu_pd(out + 4, _mm256_permute2f128_pd(second, first, 0x30));
        _mm256_storeu_pd(out + 8, _mm256_permute2f128_pd(middle, second, 0x31));
    }
    return j;
}

// From the C library's record of the processor, made at its start (see the
// equilibrium's screen, which chooses the same way).
bool have_avx() {
    static const bool avx = CPU_FEATURE_ACTIVE(AVX);
    return avx;
}
#endif

void start_properties(const ProductSet& set, SpeciesProperties* props) {
    const TemperaturePowers tp(ProductSet::kStartT);
    const std::size_t ng = set.gas_count, ns = set.species.size();
    std::size_t j = 0;
    if (ng > 0) {
        const double* const c = set.gas_table(set.gas_range(tp.t));
#if defined(PT_START_AVX)
        if (have_avx())
            j = start_gases_avx(c, ng, tp, props);
#endif
#if defined(__SSE2__)
        const __m128d sign = _mm_set1_pd(-0.0);
        auto mul = [](__m128d a, double b) { return _mm_mul_pd(a, _mm_set1_pd(b)); };
        for (; j + 2 <= ng; j += 2) {
            const __m128d a0 = _mm_loadu_pd(c + j), a1 = _mm_loadu_pd(c + ng + j),
                          a2 = _mm_loadu_pd(c + 2 * ng + j), a3 = _mm_loadu_pd(c + 3 * ng + j),
                          a4 = _mm_loadu_pd(c + 4 * ng + j), a5 = _mm_loadu_pd(c + 5 * ng + j),
                          a6 = _mm_loadu_pd(c + 6 * ng + j), b1 = _mm_loadu_pd(c + 7 * ng + j),
                          b2 = _mm_loadu_pd(c + 8 * ng + j);
            const __m128d minus_a0 = _mm_xor_pd(a0, sign);
            __m128d cp = _mm_add_pd(mul(a0, tp.inv_t2), mul(a1, tp.inv_t));
            cp = _mm_add_pd(cp, a2);
            cp = _mm_add_pd(cp, mul(a3, tp.t));
            cp = _mm_add_pd(cp, mul(a4, tp.t2));
            cp = _mm_add_pd(cp, mul(a5, tp.t3));
            cp = _mm_add_pd(cp, mul(a6, tp.t4));
            __m128d h = _mm_add_pd(mul(minus_a0, tp.inv_t2), mul(a1, tp.ln_t_over_t));
            h = _mm_add_pd(h, a2);
            h = _mm_add_pd(h, mul(a3, tp.t_2));
            h = _mm_add_pd(h, mul(a4, tp.t2_3));
            h = _mm_add_pd(h, mul(a5, tp.t3_4));
            h = _mm_add_pd(h, mul(a6, tp.t4_5));
            h = _mm_add_pd(h, mul(b1, tp.inv_t));
            __m128d s = _mm_sub_pd(mul(minus_a0, tp.inv_t2_2), mul(a1, tp.inv_t));
            s = _mm_add_pd(s, mul(a2, tp.ln_t));
            s = _mm_add_pd(s, mul(a3, tp.t));
            s = _mm_add_pd(s, mul(a4, tp.t2_2));
            s = _mm_add_pd(s, mul(a5, tp.t3_3));
            s = _mm_add_pd(s, mul(a6, tp.t4_4));
            s = _mm_add_pd(s, b2);
            // {cp, h, s} of gas j, then of gas j + 1.
            double* const out = &props[j].cp;
            _mm_storeu_pd(out, _mm_unpacklo_pd(cp, h));
            _mm_storeu_pd(out + 2, _mm_shuffle_pd(s, cp, 2));
            _mm_storeu_pd(out + 4, _mm_unpackhi_pd(h, s));
        }
#endif
        for (; j < ng; ++j)
            props[j] = coefficient_properties(c[j], c[ng + j], c[2 * ng + j], c[3 * ng + j],
                                              c[4 * ng + j], c[5 * ng + j], c[6 * ng + j],
                                              c[7 * ng + j], c[8 * ng + j], tp);
    }
    for (; j < ns; ++j)
        props[j] = set.species[j]->properties(tp);
}

}  // namespace

bool build_product_set(const ThermoData& data, const std::vector<double>& element_moles, bool ions,
                       ProductSet& out, std::string& error) {
    out.elements.clear();
    out.b0.clear();
    out.charge_row = -1;
    out.ions = ions;
    out.species.clear();
    out.split_phases.clear();
    out.data = &data;
    const int electron = data.element_index(kElectronSymbol);
    for (std::size_t e = 0; e < element_moles.size(); ++e) {
        if (element_moles[e] < 0.0 || !std::isfinite(element_moles[e])) {
            error = "negative or invalid element amount";
            return false;
        }
        if (element_moles[e] > 0.0 && static_cast<int>(e) != electron) {
            out.elements.push_back(static_cast<int>(e));
            out.b0.push_back(element_moles[e]);
        }
    }
    if (out.elements.empty() || out.elements.size() + 1 > kMaxRows) {
        error = out.elements.empty() ? "the mixture holds no elements"
                                     : "too many elements in the mixture";
        return false;
    }
    // A species is a candidate when the mixture holds all its elements; an
    // ion (or the electron) also needs the charge row. When the mixture
    // holds every element of the data (the electron aside, or with it when
    // ions are wanted), as it does when the data was loaded for it, every
    // species is one.
    bool all_usable = true;
    for (std::size_t e = 0; e < element_moles.size(); ++e)
        if (static_cast<int>(e) == electron ? !ions : !(element_moles[e] > 0.0))
            all_usable = false;
    auto usable = [&](const Species& sp, bool with_charge) {
        if (all_usable)
            return true;
        for (std::size_t e = 0; e < sp.atoms.size(); ++e) {
            if (sp.atoms[e] == 0.0)
                continue;
            if (static_cast<int>(e) == electron) {
                if (!with_charge)
                    return false;
            } else if (!(element_moles[e] > 0.0)) {
                return false;
            }
        }
        return true;
    };
    std::vector<const Species*> condensed;
    bool any_ion = false;
    // Room for every species at once: the vectors below do not grow step
    // by step (each step a new block and a copy).
    out.species.reserve(data.species.size());
    for (const Species& sp : data.species) {
        if (!usable(sp, ions))
            continue;
        if (electron >= 0 && sp.atoms[static_cast<std::size_t>(electron)] != 0.0)
            any_ion = true;
        if (!sp.condensed) {
            out.species.push_back(&sp);
            continue;
        }
        // One candidate per phase within the record.
        std::size_t first = 0;
        for (std::size_t k = 0; k + 1 <= sp.intervals.size(); ++k) {
            const bool last = k + 1 == sp.intervals.size();
            if (!last) {
                const TemperaturePowers tp(sp.intervals[k].t_high);
                const double jump = interval_properties(sp.intervals[k + 1], tp).h
                                    - interval_properties(sp.intervals[k], tp).h;
                if (!(std::fabs(jump) > kPhaseJump))
                    continue;
            }
            if (first == 0 && last) {
                condensed.push_back(&sp);
            } else {
                Species part = sp;
                part.intervals =
                    DataSpan<ThermoInterval>(sp.intervals.data() + first, k + 1 - first);
                out.split_phases.push_back(std::move(part));
                condensed.push_back(&out.split_phases.back());
            }
            first = k + 1;
        }
    }
    if (any_ion) {
        out.charge_row = static_cast<int>(out.elements.size());
        out.elements.push_back(electron);
        out.b0.push_back(0.0);
    }
    out.gas_count = out.species.size();
    out.species.insert(out.species.end(), condensed.begin(), condensed.end());
    const std::size_t l = out.rows(), ns = out.species.size(), ng = out.gas_count;
    // Every element must occur in some gas, or no gas-phase start exists.
    for (std::size_t i = 0; i < l; ++i) {
        bool found = false;
        for (std::size_t j = 0; j < ng && !found; ++j)
            found = out.species[j]->atoms[static_cast<std::size_t>(out.elements[i])] != 0.0;
        if (!found) {
            error = "no gaseous product holds the element "
                    + data.element_symbols[static_cast<std::size_t>(out.elements[i])];
            return false;
        }
    }
    // The atom counts in the three layouts, in one pass over the species:
    // by species (atoms), their nonzero ones by species (atom_row,
    // atom_count), and the gases' by row (gas_atoms). Every entry of atoms
    // and gas_atoms is written below, and of atom_row and atom_count those
    // kept: none is cleared first.
    out.atoms.resize(ns * l);
    out.atom_begin.resize(ns + 1);
    out.atom_begin[0] = 0;
    out.atom_row.resize(ns * l);
    out.atom_count.resize(ns * l);
    out.gas_atoms.resize(l * ng);
    // The standard initial estimate starts from the small gases (the
    // others join as the element potentials call for them); every element
    // needs one of them (always so with C, H, O and N).
    out.start_gases.clear();
    out.start_gases.reserve(ng);
    switch (l) {
        case 1:
            lay_out_atoms<1>(out, l);
            break;
        case 2:
            lay_out_atoms<2>(out, l);
            break;
        case 3:
            lay_out_atoms<3>(out, l);
            break;
        case 4:
            lay_out_atoms<4>(out, l);
            break;
        case 5:
            lay_out_atoms<5>(out, l);
            break;
        case 6:
            lay_out_atoms<6>(out, l);
            break;
        default:
            lay_out_atoms<0>(out, l);
            break;
    }
    for (std::size_t i = 0; i < l; ++i) {
        bool held = false;
        for (const int j : out.start_gases)
            if (out.atoms[static_cast<std::size_t>(j) * l + i] != 0.0) {
                held = true;
                break;
            }
        if (!held) {
            out.start_gases.clear();
            for (std::size_t j = 0; j < ng; ++j)
                out.start_gases.push_back(static_cast<int>(j));
            break;
        }
    }

    out.gas_bounds.clear();
    for (std::size_t j = 0; j < ng; ++j) {
        const DataSpan<ThermoInterval>& in = out.species[j]->intervals;
        for (std::size_t k = 0; k + 1 < in.size(); ++k)
            if (std::find(out.gas_bounds.begin(), out.gas_bounds.end(), in[k].t_high)
                == out.gas_bounds.end())
                out.gas_bounds.push_back(in[k].t_high);
    }
    std::sort(out.gas_bounds.begin(), out.gas_bounds.end());
    out.reset_gas_tables();

    // Every candidate at the start temperature: the gases from the table
    // of its range (made now: every cold start needs it), two at a time,
    // the condensed species from their own data.
    out.start_properties.resize(ns);
    start_properties(out, out.start_properties.data());

    // Phases: condensed species of the same formula whose intervals meet.
    const std::size_t nc = ns - ng;
    out.lower_phase.assign(nc, -1);
    out.upper_phase.assign(nc, -1);
    out.lowest_t.assign(nc, 0.0);
    auto same_formula = [&](std::size_t j, std::size_t k) {
        return std::equal(out.atoms.begin() + static_cast<std::ptrdiff_t>(j * l),
                          out.atoms.begin() + static_cast<std::ptrdiff_t>((j + 1) * l),
                          out.atoms.begin() + static_cast<std::ptrdiff_t>(k * l));
    };
    for (std::size_t c = 0; c < nc; ++c) {
        const Species& sp = *out.species[ng + c];
        bool lowest = true;
        for (std::size_t k = 0; k < nc; ++k) {
            if (k == c || !same_formula(ng + c, ng + k))
                continue;
            const Species& other = *out.species[ng + k];
            if (other.t_low() < sp.t_low())
                lowest = false;
            if (other.t_low() == sp.t_high())
                out.upper_phase[c] = static_cast<int>(ng + k);
            if (other.t_high() == sp.t_low())
                out.lower_phase[c] = static_cast<int>(ng + k);
        }
        out.lowest_t[c] = lowest ? sp.t_low() - kBelowLowestPhase : sp.t_low();
    }
    return true;
}

void ProductSet::reset_gas_tables() {
    const std::size_t ranges = gas_bounds.size() + 1;
    gas_tables_made_.reset(new std::atomic<bool>[ranges]);
    for (std::size_t r = 0; r < ranges; ++r)
        gas_tables_made_[r].store(false, std::memory_order_relaxed);
    if (!gas_tables_mutex_)
        gas_tables_mutex_.reset(new std::mutex);
    gas_tables_.clear();
    gas_tables_.resize(ranges);
}

void ProductSet::make_gas_table_once(std::size_t r) const {
    std::lock_guard<std::mutex> lock(*gas_tables_mutex_);
    if (gas_tables_made_[r].load(std::memory_order_relaxed))
        return;
    make_gas_table(r);
    gas_tables_made_[r].store(true, std::memory_order_release);
}

void ProductSet::make_gas_table(std::size_t r) const {
    // Range r holds the temperatures up to its bound, which picks the
    // interval that Species::interval picks for them: the first whose upper
    // bound is not below it (the last above them all).
    const std::size_t ng = gas_count;
    // Every entry is written below: the table is not zeroed first.
    std::unique_ptr<double[]>& table = gas_tables_[r];
    table.reset(new double[static_cast<std::size_t>(kGibbsTerms) * ng]);
    const bool last_range = r == gas_bounds.size();
    const double bound = last_range ? 0.0 : gas_bounds[r];
    const Species* const* const gases = species.data();
    double* const g = table.get();
    for (std::size_t j = 0; j < ng; ++j) {
        const ThermoInterval* const in = gases[j]->intervals.data();
        const std::size_t last = gases[j]->intervals.size() - 1;
        std::size_t k = 0;
        if (last_range) {
            k = last;
        } else {
            while (k < last && in[k].t_high < bound)
                ++k;
        }
        const ThermoInterval& c = in[k];
        double* const at = g + j;
        for (std::size_t q = 0; q < 7; ++q)
            at[q * ng] = c.a[q];
        at[7 * ng] = c.b1;
        at[8 * ng] = c.b2;
    }
}
