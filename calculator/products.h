// The candidate products of one mixture: which species the equilibrium may
// form, and the constraints they obey. Built once per problem from the data
// and the mixture, and shared (read only) by every solve of the problem.
//
// Constraints: one element balance per element of the mixture,
// sum_j a_ij n_j = b0_i, and, when ions are candidates, the charge balance:
// the electron is the element "E" of the data (an ion's count of E is its
// formula count: NO+ has E -1, the electron e- has E 1), so neutrality is
// the balance of E with b0 = 0.
//
// Phases: the condensed species of one formula are the phases of one
// substance (H2O(cr) and H2O(L); Al2O3(a) and Al2O3(L)), each with its own
// temperature interval; where two intervals meet, the phases hand over.
// A ProductSet is not copied (its candidates may point into itself).
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "thermo.h"

// An allocator whose elements start as plain storage when no value is given
// (as `new T[n]` leaves them): a vector of it resized to n holds n values
// still to be written, without the pass that would first clear them. For
// the tables below, whose every entry is written before it is read.
template <class T>
struct UnclearedAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = UnclearedAllocator<U>;
    };
    UnclearedAllocator() = default;
    template <class U>
    UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T>
using UnclearedVector = std::vector<T, UnclearedAllocator<T>>;

struct GasTable;

struct ProductSet {
    ProductSet() = default;
    ProductSet(const ProductSet&) = delete;
    ProductSet& operator=(const ProductSet&) = delete;

    const ThermoData* data = nullptr;
    std::vector<int> elements;  // data element of each constraint row
    std::vector<double> b0;     // mol/kg of each row (0 for the charge row)
    int charge_row = -1;        // row of the charge balance, or -1 without ions
    bool ions = false;          // built with ions among the candidates

    // Candidates: gases [0, gas_count), then condensed species.
    std::vector<const Species*> species;
    std::size_t gas_count = 0;
    UnclearedVector<double> atoms;  // a_ij: atoms[j * rows() + i]
    // The same by species, only the nonzero counts (most are zero): those of
    // species j are [atom_begin[j], atom_begin[j + 1]) of atom_row (rows,
    // ascending) and atom_count. The Newton steps go through these.
    UnclearedVector<int> atom_begin, atom_row;
    UnclearedVector<double> atom_count;
    // The gases of the standard initial estimate, ascending: those of at
    // most three atoms, or every gas when they leave an element out.
    std::vector<int> start_gases;
    // Every candidate's cp/R, h/RT and s0/R at kStartT, the temperature of
    // the standard initial estimate, where every cold start begins: the
    // same for all the solves of the set, so computed once.
    static constexpr double kStartT = 3000.0;  // K
    UnclearedVector<SpeciesProperties> start_properties;

    // The gases' polynomials laid out for evaluating them all at once (the
    // properties of the gases in the iteration at each Newton step, the
    // screening of the others at each converged T): between two consecutive
    // gas_bounds (the bounds of the gases' intervals and of their data,
    // ascending; then infinity) every gas keeps one interval, whose nine
    // coefficients a1..a7, b1, b2 are gas_table(r)[q * gas_count + j] for
    // range r. A range's table is made when first asked for (a run of one
    // point needs one or two of them), by whichever thread asks first. The
    // gases' atoms by row: gas_atoms[i * gas_count + j].
    static constexpr int kGibbsTerms = 9;
    std::vector<double> gas_bounds;
    UnclearedVector<double> gas_atoms;
    // The range of gas_bounds holding T.
    std::size_t gas_range(double t) const {
        std::size_t r = 0;
        while (r < gas_bounds.size() && t > gas_bounds[r])
            ++r;
        return r;
    }
    const double* gas_table(std::size_t r) const {
        if (!gas_tables_made_[r].load(std::memory_order_acquire))
            make_gas_table_once(r);
        return gas_tables_[r].get();
    }
    // The table of the range holding T, as a GasTable (below).
    GasTable gases_at(double t) const;
    void reset_gas_tables();  // after the gases and gas_bounds change

    // For each condensed species (index j - gas_count): the phase of the
    // same substance whose interval starts where this one's ends
    // (upper_phase) and the one whose interval ends where this one starts
    // (lower_phase), as species indices, or -1.
    std::vector<int> lower_phase, upper_phase;
    // For each condensed species: the lowest temperature at which it is a
    // candidate. The lowest phase of a substance is used 50 K below its data
    // (as NASA's program does: ice below 200 K, for example); the others
    // only inside their intervals, where no other phase takes over. Below
    // that, where a station colder still holds it, the lowest phase is
    // continued at constant cp (its polynomials' there, or its data's
    // end's where those are below zero), as a gas is below its data: its
    // candidate is a copy (in split_phases) whose data_low is that
    // temperature and whose below_data is its continuation, kept in
    // `continuations`. (Its polynomials extrapolated further leave physics
    // quickly: LiCl(cr)'s cp/R is below zero from 133 K, alpha-quartz's -58
    // at 63 K, and s falls as T rises.)
    std::vector<double> lowest_t;
    std::deque<ThermoInterval> continuations;

    // Condensed species whose data change phase inside one record (h and s
    // jump where two intervals meet while g runs on: NASA's AlN(L) at
    // 2,700 K), split there into one species per phase, same name. The
    // candidates point into this store.
    std::deque<Species> split_phases;
    // The intervals of phases cut where two phases' intervals overlap
    // (build_product_set), which their copies in split_phases point into.
    std::deque<std::vector<ThermoInterval>> cut_intervals;

    std::size_t rows() const { return elements.size(); }
    std::size_t condensed_count() const { return species.size() - gas_count; }
    // Whether condensed species j is a candidate at T, to within a relative
    // 1e-9 of its bounds: a solution that lands that close to where two
    // phases meet is taken as it is (the phases' data differ there by far
    // less than they are known).
    bool valid(std::size_t j, double t) const {
        return t >= lowest_t[j - gas_count] * (1.0 - kBoundTolerance)
               && t <= species[j]->t_high() * (1.0 + kBoundTolerance);
    }
    static constexpr double kBoundTolerance = 1e-9;

  private:
    void make_gas_table(std::size_t r) const;
    // Makes range r's table unless another thread has made it meanwhile.
    // A lock rather than std::call_once, which makes two system calls after
    // every first call even with no other thread (a run of one point is
    // a fresh process).
    void make_gas_table_once(std::size_t r) const;
    mutable std::unique_ptr<std::atomic<bool>[]> gas_tables_made_;
    mutable std::unique_ptr<std::mutex> gas_tables_mutex_;
    mutable std::vector<std::unique_ptr<double[]>> gas_tables_;  // not zeroed first
};

// One range's table of the gases' coefficients (ProductSet::gas_table):
// coefficient q (a1..a7, b1, b2) of gas j is row[q][j]. What every pass over
// all the gases at one temperature reads.
struct GasTable {
    const double* row[ProductSet::kGibbsTerms];
    std::size_t gases;

    GasTable(const double* table, std::size_t count) : gases(count) {
        for (int q = 0; q < ProductSet::kGibbsTerms; ++q)
            row[q] = table + static_cast<std::size_t>(q) * count;
    }
    // Gas j's cp/R, h/RT and s0/R: the bits of its Species::properties.
    SpeciesProperties properties(std::size_t j, const TemperaturePowers& tp) const {
        return coefficient_properties(row[0][j], row[1][j], row[2][j], row[3][j], row[4][j],
                                      row[5][j], row[6][j], row[7][j], row[8][j], tp);
    }
};

inline GasTable ProductSet::gases_at(double t) const {
    return GasTable(gas_table(gas_range(t)), gas_count);
}

// The symbol of the electron in the data.
constexpr const char* kElectronSymbol = "E";

// Builds the candidates for a mixture of element_moles (mol/kg, one entry
// per element of the data): every species made only of elements the mixture
// holds, ions and the electron only when `ions` is set (and the data has
// them). Fails with a one-line error text when the mixture holds no element,
// too many, a negative amount, or an element no gas holds.
bool build_product_set(const ThermoData& data, const std::vector<double>& element_moles, bool ions,
                       ProductSet& out, std::string& error);
