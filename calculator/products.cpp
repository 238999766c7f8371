#include "products.h"

#include <algorithm>
#include <cmath>

#include "constant_dispatch.h"

namespace {

constexpr std::size_t kMaxRows = 24;
constexpr double kBelowLowestPhase = 50.0;  // K
constexpr double kPhaseJump = 1e-3;         // of h/RT between two intervals: a phase change
constexpr double kStartAtoms = 3.0;         // atoms of a gas of the initial estimate
constexpr int kCrossingSteps = 60;          // bisections of two phases' overlap: to rounding

// Fills the set's atom counts in their three layouts (atoms, atom_begin,
// atom_row and atom_count, gas_atoms: sized already) and its start gases,
// those of at most kStartAtoms atoms, in one pass over the species. kL: the
// number of rows l when known here (its loops then unrolled), or 0.
template <int kL>
void lay_out_atoms(ProductSet& out, std::size_t rows_count) {
    const std::size_t l = kL != 0 ? static_cast<std::size_t>(kL) : rows_count;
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

// The properties of every candidate of the set at ProductSet::kStartT, into
// props: a gas's from the coefficients of the gas table of that
// temperature's range, which are those of its own interval there, the
// condensed species' from their own data.
void start_properties(const ProductSet& set, SpeciesProperties* __restrict props) {
    const TemperaturePowers tp(ProductSet::kStartT);
    const std::size_t ng = set.gas_count, ns = set.species.size();
    if (ng > 0) {
        const GasTable table = set.gases_at(tp.t);
        for (std::size_t j = 0; j < ng; ++j)
            props[j] = table.properties(j, tp);
    }
    for (std::size_t j = ng; j < ns; ++j)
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
    out.continuations.clear();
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
    with_rows(l, [&](auto rows) { lay_out_atoms<decltype(rows)::value>(out, l); });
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

    // The gases' bounds: where their intervals meet and where their data
    // end (the continuations beyond, see continued_data).
    // (Most gases have the bounds of the one before: those are skipped.)
    out.gas_bounds.clear();
    const DataSpan<ThermoInterval>* before = nullptr;
    auto same_bounds = [](const DataSpan<ThermoInterval>& a, const DataSpan<ThermoInterval>& b) {
        if (a.size() != b.size() || a[0].t_low != b[0].t_low)
            return false;
        for (std::size_t k = 0; k < a.size(); ++k)
            if (a[k].t_high != b[k].t_high)
                return false;
        return true;
    };
    for (std::size_t j = 0; j < ng; ++j) {
        const DataSpan<ThermoInterval>& in = out.species[j]->intervals;
        if (before && same_bounds(in, *before))
            continue;
        before = &in;
        auto add = [&](double t) {
            if (std::find(out.gas_bounds.begin(), out.gas_bounds.end(), t) == out.gas_bounds.end())
                out.gas_bounds.push_back(t);
        };
        add(in[0].t_low);
        for (std::size_t k = 0; k < in.size(); ++k)
            add(in[k].t_high);
    }
    std::sort(out.gas_bounds.begin(), out.gas_bounds.end());
    out.reset_gas_tables();

    // Every candidate at the start temperature: the gases from the table
    // of its range (made now: every cold start needs it), several at a
    // time, the condensed species from their own data.
    out.start_properties.resize(ns);
    start_properties(out, out.start_properties.data());

    // Phases: condensed species of the same formula whose intervals meet
    // (those that overlap are cut below so that they do).
    const std::size_t nc = ns - ng;
    out.lower_phase.assign(nc, -1);
    out.upper_phase.assign(nc, -1);
    out.lowest_t.assign(nc, 0.0);
    auto same_formula = [&](std::size_t j, std::size_t k) {
        return std::equal(out.atoms.begin() + static_cast<std::ptrdiff_t>(j * l),
                          out.atoms.begin() + static_cast<std::ptrdiff_t>((j + 1) * l),
                          out.atoms.begin() + static_cast<std::ptrdiff_t>(k * l));
    };
    // Two phases whose intervals overlap (NASA's LiNO3(cr) to 526 K,
    // LiNO3(L) from 525 K) hand over where their Gibbs energies cross
    // within the overlap, the lower phase the stable one below; where they
    // do not cross so, at the upper phase's start if that is the stable
    // one there (SrCl2(b) from 900 K, (a) to 990 K), else at the lower
    // phase's end. Each is cut there (a copy in split_phases), and the two
    // meet.
    for (std::size_t c = 0; c < nc; ++c) {
        for (std::size_t k = 0; k < nc; ++k) {
            const Species& lo = *out.species[ng + c];
            const Species& hi = *out.species[ng + k];
            if (k == c || !same_formula(ng + c, ng + k) || !(hi.t_low() > lo.t_low())
                || !(hi.t_low() < lo.t_high()) || !(hi.t_high() > lo.t_high()))
                continue;
            auto excess = [&](double t) {  // g/RT of the lower phase less the upper's
                const TemperaturePowers tp(t);
                const SpeciesProperties a = lo.properties(tp), b = hi.properties(tp);
                return (a.h - a.s) - (b.h - b.s);
            };
            double below = hi.t_low(), above = lo.t_high();
            const bool lower_holds = excess(below) <= 0.0, upper_holds = excess(above) >= 0.0;
            double t = lower_holds ? above : below;
            if (lower_holds && upper_holds) {
                for (int step = 0; step < kCrossingSteps; ++step) {
                    t = 0.5 * (below + above);
                    (excess(t) <= 0.0 ? below : above) = t;
                }
            }
            auto cut = [&](std::size_t j, bool end) {
                Species phase = *out.species[ng + j];
                out.cut_intervals.emplace_back(phase.intervals.begin(), phase.intervals.end());
                std::vector<ThermoInterval>& in = out.cut_intervals.back();
                (end ? in.back().t_high : in.front().t_low) = t;
                phase.intervals = DataSpan<ThermoInterval>(in.data(), in.size());
                out.split_phases.push_back(phase);
                out.species[ng + j] = &out.split_phases.back();
            };
            cut(c, true);
            cut(k, false);
        }
    }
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
        if (lowest) {
            // At the cp of the polynomials at the allowance's end, h and s
            // meeting theirs there; where they have gone below zero within
            // the 50 K already (as many do: MgF2(cr)'s cp/R -1.6, KOH(a)'s
            // -32), at the cp of the data's own end.
            const ThermoInterval& first = sp.intervals.front();
            const TemperaturePowers end(out.lowest_t[c]);
            const SpeciesProperties at = interval_properties(first, end);
            const double cp =
                at.cp > 0.0 ? at.cp : interval_properties(first, TemperaturePowers(sp.t_low())).cp;
            ThermoInterval below = {-kInfinity, end.t, {}, 0.0, 0.0};
            below.a[2] = cp;
            below.b1 = (at.h - cp) * end.t;
            below.b2 = at.s - cp * end.ln_t;
            out.continuations.push_back(below);
            Species continued = sp;
            continued.data_low = out.lowest_t[c];
            continued.below_data = &out.continuations.back();
            out.split_phases.push_back(continued);
            out.species[ng + c] = &out.split_phases.back();
        }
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
    // interval that Species::interval picks for them (each gas's bounds are
    // among the ranges', so one interval serves the whole range).
    const std::size_t ng = gas_count;
    // Every entry is written below: the table is not zeroed first.
    std::unique_ptr<double[]>& table = gas_tables_[r];
    table.reset(new double[static_cast<std::size_t>(kGibbsTerms) * ng]);
    const bool last_range = r == gas_bounds.size();
    const double bound = last_range ? kInfinity : gas_bounds[r];
    const Species* const* const gases = species.data();
    double* const g = table.get();
    for (std::size_t j = 0; j < ng; ++j) {
        const ThermoInterval& c = gases[j]->interval(bound);
        double* const at = g + j;
        for (std::size_t q = 0; q < 7; ++q)
            at[q * ng] = c.a[q];
        at[7 * ng] = c.b1;
        at[8 * ng] = c.b2;
    }
}
