// Gibbs-energy minimisation by the Lagrange-multiplier Newton method.
//
// Notation (all per kilogram of mixture, dimensionless with R and T):
//   n_j       moles of product j; n the total moles of gas (a variable of
//             the method, equal to sum of gaseous n_j at the solution)
//   a_ij      atoms of element i in species j; b0_i the mixture's moles of
//             element i, b_i = sum_j a_ij n_j
//   H_j = h_j/RT, S_j = s_j/R, Cp_j = cp_j/R
//   mu_j = g0_j/RT + ln(n_j/n) + ln(p/1 bar) for a gas, g0_j/RT condensed
//   pi_i      element potentials (Lagrange multipliers over -RT)
//
// At equilibrium every gas satisfies mu_j = sum_i a_ij pi_i, every condensed
// species present mu_j = sum_i a_ij pi_i, and the element balances hold.
// One Newton step linearises these conditions around the current estimate,
// eliminating the gas corrections through
//   dln n_j = -mu_j + sum_i a_ij pi_i + dln n + H_j dln T        (1)
// which leaves a small system in pi_i, the condensed corrections dn_j,
// dln n and (when T is not given) dln T:
//   element i:  sum_k (sum_j a_ij a_kj n_j) pi_k + sum_c a_ic dn_c
//               + b_i,gas dln n + (sum_j a_ij n_j H_j) dln T
//               = b0_i - b_i + sum_j a_ij n_j mu_j
//   condensed c: sum_i a_ic pi_i + H_c dln T = mu_c
//   gas moles:  sum_i b_i,gas pi_i + (sum n_j - n) dln n + (sum n_j H_j) dln T
//               = n - sum n_j + sum n_j mu_j
//   enthalpy (h given):
//               sum_i (sum_j a_ij n_j H_j) pi_i + sum_c H_c dn_c
//               + (sum n_j H_j) dln n
//               + (sum_all n_j Cp_j + sum n_j H_j^2) dln T
//               = h0/RT - h/RT + sum n_j H_j mu_j
//   entropy (s given), with S_j = s0_j/R - ln(n_j/n) - ln p for a gas:
//               sum_i (sum_j a_ij n_j S_j) pi_i + sum_c S_c dn_c
//               + (sum n_j S_j) dln n
//               + (sum_all n_j Cp_j + sum n_j H_j S_j) dln T
//               = s0/R - s/R + n - sum n_j + sum n_j S_j mu_j
// (sums over gases unless marked "all"). Steps are damped so that no major
// gas rises by more than a factor e^2 (or falls by more than e^8) and T and
// n change by no more than e^0.4 per step, and trace gases do not jump
// above a mole fraction of 1e-4.
//
// Trace gases below a mole fraction of 1e-16 leave the iteration (they
// change no property by a measurable amount) and return when the converged
// element potentials say they would exceed 1e-14: their equilibrium amount
// follows from ln(n_j/n) = -g0_j/RT - ln p + sum_i a_ij pi_i. This keeps the
// Newton steps to the few dozen gases that matter.
//
// Ions: the charge balance is the row of the element E (b0 = 0). While no
// ion is in the iteration the row rests, and the electron's potential is
// the one that balances the charges of the ions' trace amounts.
//
// Condensed species enter and leave the solution between converged rounds:
// one is added when its test  mu_c - sum_i a_ic pi_i < 0  says it would
// lower the Gibbs energy (the most negative first), and one is dropped when
// its moles turn negative. A condensed species is used only inside its
// temperature interval (the product set's lowest_t..t_high); outside it,
// the phase of the same substance whose interval holds T takes its place.
// When T then comes back (T is free: h or s given), the substance is held
// in both phases at the temperature where their intervals meet: the upper
// phase's equation gives way to dln T = 0, and the energy row sets the
// split, until one of them runs out.
//
// A cold start solves loosely at a fixed T first (3000 K; then 4500, 1000
// and 300 K when that fails), then with T free. Its first try is a quicker
// one at 3000 K (see cold_solve); every result is tested as fully as any.
#include "equilibrium.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#endif

namespace {

constexpr int kMaxNewtonSteps = 200;      // per round
constexpr int kMaxRounds = 40;            // condensed-set changes per solve
constexpr double kTolerance = 1e-11;      // convergence of corrections
constexpr double kStartTolerance = 1e-3;  // the same for a cold start's first solve
constexpr double kQuickStartTolerance = 1.0;     // the quick start's: its first full step
constexpr double kBeforeTracesTolerance = 1e-2;  // and for a solve before the trace gases join
constexpr double kTraceLog = -18.420681;         // ln 1e-8: trace gas
constexpr double kTraceCap = 9.2103404;          // -ln 1e-4: cap for rising traces
constexpr double kMinT = 50.0, kMaxT = 20000.0;
constexpr double kReviveLog = -32.236191;        // ln 1e-14: a trace gas returns
constexpr double kReviveCap = -3.912023;         // ln 0.02: the most it returns with
constexpr double kScreenMargin = 1e-6;           // of ln x, far beyond the rounding of g0/RT
constexpr double kLeastStart = 1e-6;             // mol/kg: the least a gas starts with
constexpr int kMaxPivots = 64;                   // of gibbs_estimate's simplex method
constexpr double kReducedCostTolerance = 1e-9;   // its optimality test (costs are g0/RT)
constexpr double kPivotTolerance = 1e-12;        // the least pivot of its ratio test
constexpr double kBasisFloor = 1e-3;             // the least share of a basis gas
constexpr double kOtherCap = -2.302585;          // ln 0.1: the most share of another gas
constexpr double kStartT = ProductSet::kStartT;  // K, of the cold start
constexpr double kStartTemperatures[] = {kStartT, 4500.0, 1000.0, 300.0};  // K, tried in turn
constexpr double kDropLog = -36.841361;                                    // ln 1e-16: a gas leaves
constexpr std::size_t kMaxElements = 24;    // rows, the charge row included
constexpr int kEarlyTestSteps = 8;          // steps between early condensed tests
constexpr double kEarlyTest = -1.0;         // test value for an early addition
constexpr double kJoinTest = -0.1;          // the same where the trace gases join: far
                                            // beyond the loose solve's 1e-2
constexpr double kRetryTest = -1e-2;        // test value for another try of a dropped species
constexpr int kMaxRetries = 4;              // such tries per solve
constexpr int kHoldSteps = 12;              // steps a held split may pass below zero
constexpr double kMinSwing = 1.0 / 1024.0;  // shortest step against a swinging T
constexpr double kMinGasShare = 1e-6;       // of all moles, for a solution
constexpr double kMaxDlnvDlnt = 1e8;        // beyond it, (d ln V/d ln T)_p counts as unbounded

// State of a mixture of fixed composition at (T, p) from its sums per kg:
// h/R, s/R and cp/R over all species, moles of gas and of all species. With
// the composition held, cp is the frozen cp and the isentropic exponent is
// cp / (cp - nR).
MixtureState fixed_composition_state(double t_k, double p_bar, double h, double s, double cp,
                                     double gas_moles, double total_moles) {
    MixtureState st;
    st.t_k = t_k;
    st.p_bar = p_bar;
    st.h = h * kGasConstant * t_k;
    st.s = s * kGasConstant;
    st.cp = st.cp_frozen = cp * kGasConstant;
    st.gas_moles = gas_moles;
    st.total_moles = total_moles;
    const double nr = gas_moles * kGasConstant;
    st.gamma_s = st.cp / (st.cp - nr);
    st.sound_speed = std::sqrt(nr * t_k * st.gamma_s);
    st.density = p_bar * 1e5 / (nr * t_k);
    return st;
}

}  // namespace

namespace {

// Loops of a trip count known at compile time, unrolled whole (GCC's
// pragma; other compilers choose for themselves).
#if defined(__GNUC__) && !defined(__clang__)
#define PT_UNROLL _Pragma("GCC unroll 16")
#else
#define PT_UNROLL
#endif

// Gaussian elimination with partial pivoting, for a size known at compile
// time (kN > 0: the loops unrolled) or not (kN = 0).
template <int kN>
bool eliminate(double* m, double* r, int size) {
    const int n = kN > 0 ? kN : size;
    PT_UNROLL
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        PT_UNROLL
        for (int row = col + 1; row < n; ++row)
            if (std::fabs(m[row * n + col]) > std::fabs(m[pivot * n + col]))
                pivot = row;
        if (!(std::fabs(m[pivot * n + col]) > 1e-300))
            return false;
        if (pivot != col) {
            for (int k = 0; k < n; ++k)
                std::swap(m[col * n + k], m[pivot * n + k]);
            std::swap(r[col], r[pivot]);
        }
        const double inv = 1.0 / m[col * n + col];
        PT_UNROLL
        for (int row = col + 1; row < n; ++row) {
            const double f = m[row * n + col] * inv;
            if (f == 0.0)
                continue;
            PT_UNROLL
            for (int k = col; k < n; ++k)
                m[row * n + k] -= f * m[col * n + k];
            r[row] -= f * r[col];
        }
    }
    for (int row = n - 1; row >= 0; --row) {
        double v = r[row];
        PT_UNROLL
        for (int k = row + 1; k < n; ++k)
            v -= m[row * n + k] * r[k];
        r[row] = v / m[row * n + row];
    }
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(r[k]))
            return false;
    return true;
}

}  // namespace

bool solve_linear(double* m, double* r, int n) {
    // The sizes of the Newton steps of a few elements and condensed phases.
    switch (n) {
    case 4: return eliminate<4>(m, r, n);
    case 5: return eliminate<5>(m, r, n);
    case 6: return eliminate<6>(m, r, n);
    case 7: return eliminate<7>(m, r, n);
    case 8: return eliminate<8>(m, r, n);
    case 9: return eliminate<9>(m, r, n);
    default: return eliminate<0>(m, r, n);
    }
}

bool Equilibrium::set_mixture(const ThermoData& data, const std::vector<double>& element_moles,
                              std::string& error, bool ions) {
    auto products = std::make_shared<ProductSet>();
    if (!build_product_set(data, element_moles, ions, *products, error))
        return false;
    set_products(std::move(products));
    return true;
}

void Equilibrium::set_products(std::shared_ptr<const ProductSet> products) {
    products_ = std::move(products);
    const ProductSet& set = *products_;
    sp_ = set.species.data();
    a_ = set.atoms.data();
    ab_ = set.atom_begin.data();
    ar_ = set.atom_row.data();
    ac_ = set.atom_count.data();
    ng_ = set.gas_count;
    ns_ = set.species.size();
    l_ = set.rows();
    charge_ = set.charge_row;
    b0_ = set.b0;
    const std::size_t ns = ns_, l = l_;
    // Sized here; reset() clears the amounts and the flags of the phases
    // and of the gases in the iteration.
    ln_n_.assign(ns, 0.0);
    n_.resize(ns);
    active_.resize(ns);
    // Every species evaluated at the cold start's temperature already.
    cp_.resize(ns);
    h_.resize(ns);
    s_.resize(ns);
    for (std::size_t j = 0; j < ns; ++j) {
        const SpeciesProperties& p = set.start_properties[j];
        cp_[j] = p.cp;
        h_[j] = p.h;
        s_[j] = p.s;
    }
    evaluated_at_.assign(ns, kStartT);
    // The gases' mu_ and dln_ are set before every use (work space).
    mu_.resize(ns);
    dln_.resize(ns);
    removed_.assign(ns, 0);
    handed_.assign(ns, 0);
    live_.clear();
    live_.reserve(ng_);
    is_live_.resize(ng_);
    pi_.assign(l, 0.0);
    // Every use of the matrix and the right-hand sides sets the part it
    // uses first: storage of the right size is kept as it is.
    const std::size_t max_size = l + (ns - ng_) + 2;
    if (matrix_.size() != 2 * max_size * max_size)
        matrix_.assign(2 * max_size * max_size, 0.0);
    if (rhs_.size() != 2 * max_size)
        rhs_.assign(2 * max_size, 0.0);
    columns_.clear();
    columns_.reserve(ns - ng_);
    // gibbs_estimate sets all of its tableau that it reads.
    lp_.resize((l + 2) * (set.start_gases.size() + (ns - ng_) + 1));
    lp_columns_.reserve(set.start_gases.size() + (ns - ng_));
    // A solver used before (a thread's, from one problem to the next)
    // starts as a new one would: the same result whatever it solved.
    iterations_ = 0;
    tolerance_ = kTolerance;
    with_traces_ = true;
    traces_pending_ = false;
    last_dlnt_ = 0.0;
    last_size_ = 0.0;
    swing_ = 1.0;
    swings_ = 0;
    state_ = MixtureState();
    reset();
}

void Equilibrium::set_elements(const std::vector<double>& element_moles) {
    for (std::size_t i = 0; i < l_; ++i)
        if (static_cast<int>(i) != charge_)
            b0_[i] = element_moles[static_cast<std::size_t>(products_->elements[i])];
}

void Equilibrium::reset() {
    // The initial estimate: 0.1 kmol of gas per kg shared equally among the
    // small gases (at most three atoms: the others join as the potentials
    // call for them), no condensed phase, 3000 K.
    warm_ = false;
    n_gas_ = 100.0;
    t_ = kStartT;
    std::fill(active_.begin(), active_.end(), 0);
    std::fill(n_.begin(), n_.end(), 0.0);
    std::fill(is_live_.begin(), is_live_.end(), 0);
    live_ = products_->start_gases;
    for (const int j : live_)
        is_live_[static_cast<std::size_t>(j)] = 1;
    const double share = n_gas_ / static_cast<double>(live_.size());
    const double ln_share = std::log(share);
    for (const int j : live_) {
        n_[static_cast<std::size_t>(j)] = share;
        ln_n_[static_cast<std::size_t>(j)] = ln_share;
    }
}

void Equilibrium::balanced_estimate() {
    // Each gas of the initial estimate gets the least, over its elements,
    // of an equal share of the element among the gases that hold it: no
    // gas starts with more of an element than the mixture has, and the
    // gases of an abundant element start large. Closer to the solution
    // than equal amounts of all, it takes fewer damped steps. (The charge
    // row, with b0 = 0, is left out; a gas of no other element starts at
    // kLeastStart.)
    int holders[kMaxElements] = {0};
    for (const int j : live_)
        for (int k = ab_[j]; k < ab_[j + 1]; ++k)
            ++holders[ar_[k]];
    n_gas_ = 0.0;
    for (const int jj : live_) {
        const std::size_t j = static_cast<std::size_t>(jj);
        double amount = std::numeric_limits<double>::infinity();
        for (int k = ab_[j]; k < ab_[j + 1]; ++k)
            if (ar_[k] != charge_)
                amount = std::min(amount, b0_[static_cast<std::size_t>(ar_[k])]
                                              / (std::fabs(ac_[k]) * holders[ar_[k]]));
        if (!(amount > kLeastStart) || !std::isfinite(amount))
            amount = kLeastStart;
        n_[j] = amount;
        ln_n_[j] = std::log(amount);
        n_gas_ += amount;
    }
}

// A start near the equilibrium at the quick start's temperature (kStartT,
// whose properties the product set holds), from the problem alone: every
// point's start is its own, whatever was solved before. Without the mixing
// terms ln(n_j/n), the Gibbs energy of the start gases and of the condensed
// species valid at kStartT,
//   G/RT = sum_gas n_j (g0_j/RT + ln p) + sum_cond n_j g0_j/RT,
// is linear in the amounts, and its least value under the element balances
// sum_j a_ij n_j = b0_i, n_j >= 0 is a linear program. Its solution holds
// one species per element (a basis): those the equilibrium is mostly made
// of, CO, H2O, N2 and H2 for a fuel-rich CHON mixture, CO2, H2O, N2 and O2
// for a lean one, liquid alumina where there is aluminium. The simplex
// method finds it from the basis of the elements' atoms (C, H, O, N...),
// each holding its element whole. The basis species start with their
// amounts (a condensed one in the solution; a gas with at least
// kBasisFloor of the gas, where the solution gives it none), and they set
// the element potentials:
//   sum_i a_ij pi_i = g0_j/RT + ln p + ln(n_j/n)   for a basis gas,
//   sum_i a_ij pi_i = g0_j/RT                      for a condensed one,
// from which every other start gas takes the amount of the equilibrium,
//   ln(n_j/n) = -g0_j/RT - ln p + sum_i a_ij pi_i,
// (at most a tenth of the gas): the products of dissociation (OH, H, O,
// CO in a lean gas) start near where they end, and the first Newton steps
// need little damping. It needs an atom among the start gases for every
// element and a gas in the basis; with ions (whose charge balance it
// leaves out) or where the linear program does not settle, the balanced
// estimate is used.
bool Equilibrium::gibbs_estimate() {
    if (charge_ >= 0)
        return false;
    const std::size_t l = l_;
    const ProductSet& set = *products_;
    const SpeciesProperties* props = set.start_properties.data();
    const double ln_p = std::log(p_);
    // The columns: the start gases, then the condensed species of kStartT.
    lp_columns_.assign(live_.begin(), live_.end());
    const std::size_t gases = lp_columns_.size();
    for (std::size_t c = ng_; c < ns_; ++c)
        if (set.valid(c, kStartT))
            lp_columns_.push_back(static_cast<int>(c));
    const std::size_t cols = lp_columns_.size();
    const std::size_t width = cols + 1;  // a row's counts, then its amount
    // The tableau's rows, the reduced costs of the columns and the columns'
    // costs: g0_j/RT + ln p for a gas, g0_j/RT for a condensed species.
    lp_.resize((l + 2) * width);
    double* table = lp_.data();
    double* reduced = table + l * width;
    double* cost = reduced + width;
    std::size_t basis[kMaxElements];
    bool found[kMaxElements] = {false};
    for (std::size_t k = 0; k < cols; ++k) {
        const int j = lp_columns_[k];
        const SpeciesProperties& p = props[j];
        cost[k] = k < gases ? p.h - p.s + ln_p : p.h - p.s;
        if (k < gases && ab_[j + 1] - ab_[j] == 1 && ac_[ab_[j]] == 1.0) {
            const std::size_t i = static_cast<std::size_t>(ar_[ab_[j]]);
            basis[i] = k;
            found[i] = true;
        }
    }
    for (std::size_t i = 0; i < l; ++i)
        if (!found[i])
            return false;
    for (std::size_t k = 0; k < cols; ++k)
        reduced[k] = cost[k];
    reduced[cols] = 0.0;  // the objective's column: carried along, never used
    for (std::size_t i = 0; i < l; ++i) {
        double* row = table + i * width;
        const double c = cost[basis[i]];
        for (std::size_t k = 0; k < cols; ++k) {
            row[k] = a_[static_cast<std::size_t>(lp_columns_[k]) * l + i];
            reduced[k] -= c * row[k];
        }
        row[cols] = b0_[i];
    }
    // Dantzig's rule: the column of the most negative reduced cost enters;
    // the row that runs out first leaves.
    bool optimal = false;
    for (int pivot = 0; pivot < kMaxPivots && !optimal; ++pivot) {
        std::size_t in = cols;
        double least = -kReducedCostTolerance;
        for (std::size_t k = 0; k < cols; ++k) {
            if (reduced[k] < least) {
                least = reduced[k];
                in = k;
            }
        }
        if (in == cols) {
            optimal = true;
            break;
        }
        std::size_t out = l;
        double ratio = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < l; ++i) {
            const double t = table[i * width + in];
            if (t > kPivotTolerance && std::max(table[i * width + cols], 0.0) / t < ratio) {
                ratio = std::max(table[i * width + cols], 0.0) / t;
                out = i;
            }
        }
        if (out == l)
            return false;
        double* prow = table + out * width;
        const double inv = 1.0 / prow[in];
        for (std::size_t k = 0; k <= cols; ++k)
            prow[k] *= inv;
        prow[in] = 1.0;
        for (std::size_t i = 0; i <= l; ++i) {
            if (i == out)
                continue;
            double* row = table + i * width;
            const double f = row[in];
            if (f == 0.0)
                continue;
            for (std::size_t k = 0; k <= cols; ++k)
                row[k] -= f * prow[k];
            row[in] = 0.0;
        }
        basis[out] = in;
    }
    if (!optimal)
        return false;
    // The basis species' amounts and the potentials they set.
    double amount[kMaxElements];
    double n = 0.0;  // moles of gas
    for (std::size_t r = 0; r < l; ++r) {
        amount[r] = std::max(table[r * width + cols], 0.0);
        if (basis[r] < gases)
            n += amount[r];
    }
    if (!(n > 0.0) || !std::isfinite(n))
        return false;
    // The basis's system in the solver's matrix and right-hand side (work
    // space, sized for far more), not on the stack: a frame this deep in a
    // run of one point would take a page of its own.
    double* const m = matrix_.data();
    double* const pi = rhs_.data();
    for (std::size_t r = 0; r < l; ++r) {
        const std::size_t j = static_cast<std::size_t>(lp_columns_[basis[r]]);
        for (std::size_t i = 0; i < l; ++i)
            m[r * l + i] = a_[j * l + i];
        pi[r] = cost[basis[r]];
        if (basis[r] < gases) {
            amount[r] = std::max(amount[r], kBasisFloor * n);
            pi[r] += std::log(amount[r] / n);
        }
    }
    if (!solve_linear(m, pi, static_cast<int>(l)))
        return false;
    const double ln_n = std::log(n);
    for (std::size_t k = 0; k < gases; ++k) {
        const std::size_t j = static_cast<std::size_t>(lp_columns_[k]);
        double ln_x = -cost[k];
        for (int q = ab_[j]; q < ab_[j + 1]; ++q)
            ln_x += ac_[q] * pi[ar_[q]];
        ln_n_[j] = ln_n + std::min(ln_x, kOtherCap);
    }
    for (std::size_t r = 0; r < l; ++r) {
        const std::size_t j = static_cast<std::size_t>(lp_columns_[basis[r]]);
        if (basis[r] < gases) {
            ln_n_[j] = std::log(amount[r]);
        } else if (amount[r] > 0.0) {
            active_[j] = 1;
            n_[j] = amount[r];
        }
    }
    n_gas_ = 0.0;
    for (std::size_t k = 0; k < gases; ++k) {
        const std::size_t j = static_cast<std::size_t>(lp_columns_[k]);
        n_[j] = std::exp(ln_n_[j]);
        n_gas_ += n_[j];
    }
    return true;
}

void Equilibrium::drop_gas(std::size_t j) {
    is_live_[j] = 0;
    n_[j] = 0.0;
}

// The species' cp/R, h/RT and s0/R at T. A species last evaluated at this
// very T keeps its values (the steps at a fixed T, the converged T once
// more): they would come out the same.
void Equilibrium::evaluate(std::size_t j, const TemperaturePowers& tp) {
    if (evaluated_at_[j] == tp.t)
        return;  // a fixed T: the same values again
    evaluated_at_[j] = tp.t;
    const SpeciesProperties p = sp_[j]->properties(tp);
    cp_[j] = p.cp;
    h_[j] = p.h;
    s_[j] = p.s;
}

void Equilibrium::evaluate_species(double t, bool all_gases) {
    const TemperaturePowers tp(t);
    // The gases from the product set's table of their coefficients in the
    // range of T (no search for each one's interval).
    const std::size_t ng = ng_;
    const double* c = products_->gas_table(products_->gas_range(t));
    const double* __restrict c0 = c;
    const double* __restrict c1 = c + ng;
    const double* __restrict c2 = c + 2 * ng;
    const double* __restrict c3 = c + 3 * ng;
    const double* __restrict c4 = c + 4 * ng;
    const double* __restrict c5 = c + 5 * ng;
    const double* __restrict c6 = c + 6 * ng;
    const double* __restrict c7 = c + 7 * ng;
    const double* __restrict c8 = c + 8 * ng;
    double* __restrict at = evaluated_at_.data();
    double* __restrict cp = cp_.data();
    double* __restrict h = h_.data();
    double* __restrict s = s_.data();
    auto gas = [&](std::size_t j) {
        if (at[j] == t)
            return;
        at[j] = t;
        const SpeciesProperties p = coefficient_properties(
            c0[j], c1[j], c2[j], c3[j], c4[j], c5[j], c6[j], c7[j], c8[j], tp);
        cp[j] = p.cp;
        h[j] = p.h;
        s[j] = p.s;
    };
    if (all_gases) {
        for (std::size_t j = 0; j < ng; ++j)
            gas(j);
    } else {
        for (int j : live_)
            gas(static_cast<std::size_t>(j));
    }
    for (std::size_t k = ng; k < ns_; ++k)
        evaluate(k, tp);
}

void Equilibrium::place_charges(double ln_p) {
    // With no ion in the iteration the electron's potential pi_E is free;
    // the one that balances the charges of the ions' trace amounts,
    //   sum_j a_Ej exp(base_j + a_Ej pi_E) = 0,
    // decides whether they return. For singly charged ions
    // pi_E = ln(sum_+ e^base / sum_- e^base) / 2 (computed relative to the
    // largest terms, which may lie far beyond a double's range).
    const std::size_t l = l_, e = static_cast<std::size_t>(charge_);
    for (const int j : live_)
        if (a_[static_cast<std::size_t>(j) * l + e] != 0.0)
            return;
    double max_pos = -std::numeric_limits<double>::infinity(), max_neg = max_pos;
    std::vector<double>& base = dln_;  // work space
    for (std::size_t j = 0; j < ng_; ++j) {
        const double q = a_[j * l + e];
        if (q == 0.0)
            continue;
        double b = s_[j] - h_[j] - ln_p;
        for (std::size_t i = 0; i < l; ++i)
            if (i != e)
                b += a_[j * l + i] * pi_[i];
        base[j] = b;
        if (q < 0.0)
            max_pos = std::max(max_pos, b);
        else
            max_neg = std::max(max_neg, b);
    }
    if (!std::isfinite(max_pos) || !std::isfinite(max_neg))
        return;
    double sum_pos = 0.0, sum_neg = 0.0;
    for (std::size_t j = 0; j < ng_; ++j) {
        const double q = a_[j * l + e];
        if (q < 0.0)
            sum_pos += -q * std::exp(base[j] - max_pos);
        else if (q > 0.0)
            sum_neg += q * std::exp(base[j] - max_neg);
    }
    pi_[e] = 0.5 * (max_pos - max_neg + std::log(sum_pos / sum_neg));
}

namespace {

constexpr int kGibbsPowers = 8;  // the powers of T of g0/RT but the constant

// The screen's pass over the gases for kL elements (see screen_gases_for):
// out[j] = -g0_j/RT - ln p + sum_i a_ij p_i, one gas's operations in the
// order of Species::gibbs and then the elements in order.
template <int kL>
inline __attribute__((always_inline)) void screen_pass(const double* __restrict c,
                                                       std::size_t ng,
                                                       const double* __restrict atoms,
                                                       const double* powers, const double* p,
                                                       double ln_p, double* __restrict out) {
    const double g_inv_t2 = powers[0], g_a2 = powers[1], g_ln = powers[2], g_t = powers[3],
                 g_t2 = powers[4], g_t3 = powers[5], g_t4 = powers[6], inv_t = powers[7];
    double pk[kL];
    for (int i = 0; i < kL; ++i)
        pk[i] = p[i];
    const double* __restrict c0 = c;
    const double* __restrict c1 = c + ng;
    const double* __restrict c2 = c + 2 * ng;
    const double* __restrict c3 = c + 3 * ng;
    const double* __restrict c4 = c + 4 * ng;
    const double* __restrict c5 = c + 5 * ng;
    const double* __restrict c6 = c + 6 * ng;
    const double* __restrict c7 = c + 7 * ng;
    const double* __restrict c8 = c + 8 * ng;
    for (std::size_t j = 0; j < ng; ++j) {
        const double g = c0[j] * g_inv_t2 + c1[j] * g_a2 + c2[j] * g_ln + c3[j] * g_t
                         + c4[j] * g_t2 + c5[j] * g_t3 + c6[j] * g_t4 + c7[j] * inv_t - c8[j];
        double v = -g - ln_p;
        for (int i = 0; i < kL; ++i)
            v += atoms[static_cast<std::size_t>(i) * ng + j] * pk[i];
        out[j] = v;
    }
}

#if defined(__x86_64__) && defined(__GNUC__) && __has_include(<sys/platform/x86.h>)
#define PT_SCREEN_AVX 1
// The same pass on four values to a register where the processor has AVX
// (chosen at run time: the build targets plain x86-64). AVX's products and
// sums round as SSE2's do, and without FMA (not enabled here) nothing is
// contracted: every value keeps its bits.
template <int kL>
__attribute__((target("avx"))) void screen_pass_avx(const double* __restrict c, std::size_t ng,
                                                    const double* __restrict atoms,
                                                    const double* powers, const double* p,
                                                    double ln_p, double* __restrict out) {
    screen_pass<kL>(c, ng, atoms, powers, p, ln_p, out);
}

// From the C library's record of the processor, made at its start: the
// compiler's own check (__builtin_cpu_supports) would link a constructor
// that asks the processor again at every start of the program, a dozen
// CPUID instructions, each a trap to the hypervisor on a virtual machine
// (about 1.4 us here), paid by every one-point run of the per-point sweep.
bool have_avx() {
    static const bool avx = CPU_FEATURE_ACTIVE(AVX);
    return avx;
}
#endif

}  // namespace

// ln x_j = -g0_j/RT - ln p + sum_i a_ij pi_i of every gas at the potentials
// pi_, from the product set's table of the gases' polynomials: the same
// operations as Species::gibbs in the same order, so the same bits, over
// arrays that the compiler evaluates several gases at a time.
template <int kL>
void Equilibrium::screen_gases_for(const TemperaturePowers& tp, double ln_p,
                                   double* __restrict out) const {
    const ProductSet& set = *products_;
    const std::size_t ng = ng_;
    const int l = kL > 0 ? kL : static_cast<int>(l_);
    const double* __restrict c = set.gas_table(set.gas_range(tp.t));
    const double* __restrict c0 = c;
    const double* __restrict c1 = c + ng;
    const double* __restrict c2 = c + 2 * ng;
    const double* __restrict c3 = c + 3 * ng;
    const double* __restrict c4 = c + 4 * ng;
    const double* __restrict c5 = c + 5 * ng;
    const double* __restrict c6 = c + 6 * ng;
    const double* __restrict c7 = c + 7 * ng;
    const double* __restrict c8 = c + 8 * ng;
    const double g_inv_t2 = tp.g_inv_t2, g_a2 = tp.g_a2, g_ln = tp.g_ln, g_t = tp.g_t,
                 g_t2 = tp.g_t2, g_t3 = tp.g_t3, g_t4 = tp.g_t4, inv_t = tp.inv_t;
    const double* __restrict atoms = set.gas_atoms.data();
    if constexpr (kL > 0) {
        // A known number of elements: the sum over the potentials, in the
        // same order, joins the polynomial's pass (no second pass over out
        // per element).
        double p[kL > 0 ? kL : 1];
        for (int i = 0; i < kL; ++i)
            p[i] = pi_[static_cast<std::size_t>(i)];
        const double powers[kGibbsPowers] = {g_inv_t2, g_a2, g_ln, g_t, g_t2, g_t3, g_t4, inv_t};
#if defined(PT_SCREEN_AVX)
        if (have_avx()) {
            screen_pass_avx<kL>(c, ng, atoms, powers, p, ln_p, out);
            return;
        }
#endif
        screen_pass<kL>(c, ng, atoms, powers, p, ln_p, out);
        return;
    }
    for (std::size_t j = 0; j < ng; ++j) {
        const double g = c0[j] * g_inv_t2 + c1[j] * g_a2 + c2[j] * g_ln + c3[j] * g_t
                         + c4[j] * g_t2 + c5[j] * g_t3 + c6[j] * g_t4 + c7[j] * inv_t - c8[j];
        out[j] = -g - ln_p;
    }
    for (int i = 0; i < l; ++i) {
        const double p = pi_[static_cast<std::size_t>(i)];
        const double* __restrict row = atoms + static_cast<std::size_t>(i) * ng;
        for (std::size_t j = 0; j < ng; ++j)
            out[j] += row[j] * p;
    }
}

void Equilibrium::screen_gases(const TemperaturePowers& tp, double ln_p, double* out) const {
    switch (l_) {
    case 4: screen_gases_for<4>(tp, ln_p, out); break;
    case 5: screen_gases_for<5>(tp, ln_p, out); break;
    default: screen_gases_for<0>(tp, ln_p, out); break;
    }
}

bool Equilibrium::update_trace_gases(bool joining) {
    // Equilibrium amount of every gas at the converged potentials (the
    // gases in the iteration and the condensed species are evaluated at
    // this T).
    const double ln_p = std::log(p_), ln_n = std::log(n_gas_);
    if (charge_ >= 0)
        place_charges(ln_p);
    bool revived = false;
    const double* pi = pi_.data();
    const TemperaturePowers tp(t_);
    // ln x of every gas at once from the polynomials (screen_gases), which
    // agrees with the exact value below to far less than kScreenMargin. A
    // gas out of the iteration that it puts below the return threshold
    // stays out, and one in the iteration that it puts above the leaving
    // threshold stays in: the exact test could decide neither otherwise.
    // Only the gases near a threshold (or above the return one) are
    // evaluated and take the exact test.
    double* screen = dln_.data();  // work space
    screen_gases(tp, ln_p, screen);
    // The gases in the iteration after the test, ascending as before.
    live_.clear();
    for (std::size_t j = 0; j < ng_; ++j) {
        if (is_live_[j]) {
            if (screen[j] > kDropLog + kScreenMargin) {
                live_.push_back(static_cast<int>(j));
                continue;
            }
        } else if (screen[j] < kReviveLog - kScreenMargin) {
            continue;
        }
        if (!is_live_[j] && evaluated_at_[j] != t_)
            evaluate(j, tp);
        double ln_x = s_[j] - h_[j] - ln_p;
        for (int k = ab_[j]; k < ab_[j + 1]; ++k)
            ln_x += ac_[k] * pi[ar_[k]];
        if (is_live_[j]) {
            if (ln_x < kDropLog)
                drop_gas(j);
        } else if (ln_x > kReviveLog) {
            is_live_[j] = 1;
            // Potentials of a solution without a gas that matters (methane
            // in a cold fuel-rich gas, left out of the quick start) can put
            // it far above the whole gas: on joining it starts at a few per
            // cent, and the steps take it on from there.
            ln_n_[j] = (joining ? std::min(ln_x, kReviveCap) : ln_x) + ln_n;
            n_[j] = std::exp(ln_n_[j]);
            revived = true;
        }
        if (is_live_[j])
            live_.push_back(static_cast<int>(j));
    }
    return revived;
}

bool Equilibrium::condensed_valid(std::size_t c, double t) const { return products_->valid(c, t); }

// The sums over the gases of a Newton step's equations (see the top of this
// file), by dense rows of atoms: a zero count adds an exact zero, so the
// sums are those over the nonzero atoms alone, and with the number of rows
// known at compile time they stay in registers.
struct Equilibrium::GasSums {
    double* m;  // sum_j a_ij a_kj n_j, k <= i, rows of l (the caller's storage, l * l)
    double b[kMaxElements];                 // sum_j a_ij n_j
    double bm[kMaxElements];                // sum_j a_ij n_j mu_j
    double bh[kMaxElements];                // sum_j a_ij n_j H_j
    double be[kMaxElements];                // sum_j a_ij n_j S_j (s given)
    double sum_n, rn, nh, ne, ntt, rt;      // sum n_j, n_j mu_j, n_j H_j, n_j e_j,
                                            // n_j (Cp_j + H_j e_j), n_j e_j mu_j
};

template <int kL, bool kFreeT, bool kByS>
void Equilibrium::gas_sums_for(double ln_n, double ln_p, GasSums& out) {
    const int l = kL > 0 ? kL : static_cast<int>(l_);
    constexpr int kRows = kL > 0 ? kL : static_cast<int>(kMaxElements);
    double m[kRows * kRows] = {0.0};
    double b[kRows] = {0.0}, bm[kRows] = {0.0}, bh[kRows] = {0.0}, be[kRows] = {0.0};
    double sum_n = 0.0, rn = 0.0, nh = 0.0, ne = 0.0, ntt = 0.0, rt = 0.0;
    const double* h = h_.data();
    const double* s = s_.data();
    const double* cp = cp_.data();
    const double* lnn = ln_n_.data();
    const double* n = n_.data();
    double* mu_out = mu_.data();
    for (const int jj : live_) {
        const std::size_t j = static_cast<std::size_t>(jj);
        const double mu = h[j] - s[j] + lnn[j] - ln_n + ln_p;
        mu_out[j] = mu;
        const double nj = n[j];
        if (nj == 0.0)
            continue;
        const double hj = h[j];
        // S_j of the gas, the weight of the energy row with s given.
        const double ej = kByS ? s[j] - (lnn[j] - ln_n) - ln_p : hj;
        const double* aj = a_ + j * static_cast<std::size_t>(l);
        for (int i = 0; i < l; ++i) {
            const double an = aj[i] * nj;
            for (int k = 0; k <= i; ++k)
                m[i * kRows + k] += an * aj[k];
            b[i] += an;
            bm[i] += an * mu;
            if (kFreeT)
                bh[i] += an * hj;
            if (kByS)
                be[i] += an * ej;
        }
        sum_n += nj;
        rn += nj * mu;
        if (kFreeT) {
            nh += nj * hj;
            if (kByS)
                ne += nj * ej;
            ntt += nj * (cp[j] + hj * ej);
            rt += nj * ej * mu;
        }
    }
    for (int i = 0; i < l; ++i) {
        for (int k = 0; k <= i; ++k)
            out.m[i * l + k] = m[i * kRows + k];
        out.b[i] = b[i];
        out.bm[i] = bm[i];
        out.bh[i] = bh[i];
        out.be[i] = be[i];
    }
    out.sum_n = sum_n;
    out.rn = rn;
    out.nh = nh;
    out.ne = kByS ? ne : nh;
    out.ntt = ntt;
    out.rt = rt;
}

#if defined(__SSE2__)
// The same sums for four rows (the mixtures of C, H, O and N), two values
// to an SSE2 register: each value takes the same operations in the same
// order as in gas_sums_for<4, kFreeT, false>, so it has the same bits.
template <bool kFreeT>
void Equilibrium::gas_sums_four(double ln_n, double ln_p, GasSums& out) {
    const __m128d zero = _mm_setzero_pd();
    __m128d m0 = zero, m1 = zero, m2a = zero, m2b = zero, m3a = zero, m3b = zero;
    __m128d b01 = zero, b23 = zero, bm01 = zero, bm23 = zero, bh01 = zero, bh23 = zero;
    __m128d n_nh = zero, rn_rt = zero;  // [sum n_j, sum n_j H_j], [sum n_j mu_j, sum n_j H_j mu_j]
    double ntt = 0.0;
    const double* h = h_.data();
    const double* s = s_.data();
    const double* cp = cp_.data();
    const double* lnn = ln_n_.data();
    const double* n = n_.data();
    double* mu_out = mu_.data();
    for (const int jj : live_) {
        const std::size_t j = static_cast<std::size_t>(jj);
        const double mu = h[j] - s[j] + lnn[j] - ln_n + ln_p;
        mu_out[j] = mu;
        const double nj = n[j];
        if (nj == 0.0)
            continue;
        const double hj = h[j];
        const double* aj = a_ + j * 4;
        const __m128d a01 = _mm_loadu_pd(aj), a23 = _mm_loadu_pd(aj + 2);
        const __m128d vn = _mm_set1_pd(nj);
        const __m128d an01 = _mm_mul_pd(a01, vn), an23 = _mm_mul_pd(a23, vn);
        // Row i of the element block: an_i a_k for k <= i.
        m0 = _mm_add_pd(m0, _mm_mul_pd(_mm_unpacklo_pd(an01, an01), a01));
        m1 = _mm_add_pd(m1, _mm_mul_pd(_mm_unpackhi_pd(an01, an01), a01));
        const __m128d an2 = _mm_unpacklo_pd(an23, an23), an3 = _mm_unpackhi_pd(an23, an23);
        m2a = _mm_add_pd(m2a, _mm_mul_pd(an2, a01));
        m2b = _mm_add_pd(m2b, _mm_mul_pd(an2, a23));
        m3a = _mm_add_pd(m3a, _mm_mul_pd(an3, a01));
        m3b = _mm_add_pd(m3b, _mm_mul_pd(an3, a23));
        b01 = _mm_add_pd(b01, an01);
        b23 = _mm_add_pd(b23, an23);
        const __m128d vmu = _mm_set1_pd(mu);
        bm01 = _mm_add_pd(bm01, _mm_mul_pd(an01, vmu));
        bm23 = _mm_add_pd(bm23, _mm_mul_pd(an23, vmu));
        if (kFreeT) {
            const __m128d vh = _mm_set1_pd(hj);
            bh01 = _mm_add_pd(bh01, _mm_mul_pd(an01, vh));
            bh23 = _mm_add_pd(bh23, _mm_mul_pd(an23, vh));
            // [n_j, n_j H_j] (n_j * 1 is n_j exactly)
            const __m128d w = _mm_mul_pd(vn, _mm_set_pd(hj, 1.0));
            n_nh = _mm_add_pd(n_nh, w);
            rn_rt = _mm_add_pd(rn_rt, _mm_mul_pd(w, vmu));
            ntt += nj * (cp[j] + hj * hj);
        } else {
            n_nh = _mm_add_pd(n_nh, vn);
            rn_rt = _mm_add_pd(rn_rt, _mm_mul_pd(vn, vmu));
        }
    }
    double lane[2];
    _mm_storeu_pd(lane, m0);
    out.m[0] = lane[0];
    _mm_storeu_pd(out.m + 4, m1);
    _mm_storeu_pd(out.m + 8, m2a);
    _mm_storeu_pd(lane, m2b);
    out.m[10] = lane[0];
    _mm_storeu_pd(out.m + 12, m3a);
    _mm_storeu_pd(out.m + 14, m3b);
    _mm_storeu_pd(out.b, b01);
    _mm_storeu_pd(out.b + 2, b23);
    _mm_storeu_pd(out.bm, bm01);
    _mm_storeu_pd(out.bm + 2, bm23);
    _mm_storeu_pd(out.bh, bh01);
    _mm_storeu_pd(out.bh + 2, bh23);
    _mm_storeu_pd(lane, n_nh);
    out.sum_n = lane[0];
    out.nh = out.ne = kFreeT ? lane[1] : 0.0;
    _mm_storeu_pd(lane, rn_rt);
    out.rn = lane[0];
    out.rt = kFreeT ? lane[1] : 0.0;
    out.ntt = ntt;
}
#endif

template <int kL, bool kFreeT>
void Equilibrium::gas_sums_by(Fixed fixed, double ln_n, double ln_p, GasSums& out) {
    if (fixed == Fixed::sp)
        gas_sums_for<kL, true, true>(ln_n, ln_p, out);
    else
        gas_sums_for<kL, kFreeT, false>(ln_n, ln_p, out);
}

void Equilibrium::gas_sums(Fixed fixed, double ln_n, double ln_p, GasSums& out) {
#if defined(__SSE2__)
    if (l_ == 4 && fixed != Fixed::sp) {
        if (fixed == Fixed::tp)
            gas_sums_four<false>(ln_n, ln_p, out);
        else
            gas_sums_four<true>(ln_n, ln_p, out);
        return;
    }
#endif
    auto pick = [&](auto rows) {
        constexpr int kL = decltype(rows)::value;
        if (fixed == Fixed::tp)
            gas_sums_for<kL, false, false>(ln_n, ln_p, out);
        else
            gas_sums_by<kL, true>(fixed, ln_n, ln_p, out);
    };
    switch (l_) {
    case 1: pick(std::integral_constant<int, 1>{}); break;
    case 2: pick(std::integral_constant<int, 2>{}); break;
    case 3: pick(std::integral_constant<int, 3>{}); break;
    case 4: pick(std::integral_constant<int, 4>{}); break;
    case 5: pick(std::integral_constant<int, 5>{}); break;
    case 6: pick(std::integral_constant<int, 6>{}); break;
    case 7: pick(std::integral_constant<int, 7>{}); break;
    default: pick(std::integral_constant<int, 0>{}); break;
    }
}

// The gas corrections of (1) from the step's solution r (the potentials
// first, then dln n and dln T), with the measures of the step length.
template <int kL>
void Equilibrium::gas_corrections_for(const double* r, double dlnn, double dlnt, double ln_n,
                                      double& big, double& lambda2, double& change) {
    const int l = kL > 0 ? kL : static_cast<int>(l_);
    double pi[kL > 0 ? kL : kMaxElements];
    for (int i = 0; i < l; ++i)
        pi[i] = r[i];
    for (const int jj : live_) {
        const std::size_t j = static_cast<std::size_t>(jj);
        double d = -mu_[j] + dlnn + h_[j] * dlnt;
        const double* aj = a_ + j * static_cast<std::size_t>(l);
        for (int i = 0; i < l; ++i)
            d += aj[i] * pi[i];
        dln_[j] = d;
        const double ln_x = ln_n_[j] - ln_n;
        if (ln_x > kTraceLog) {
            // A falling gas moves towards the traces, where it does no
            // harm: it may fall four times as far as a gas may rise.
            big = std::max(big, d > 0.0 ? d : -0.25 * d);
        } else if (d >= 0.0 && d - dlnn > 0.0) {
            lambda2 = std::min(lambda2, std::fabs((-ln_x - kTraceCap) / (d - dlnn)));
        }
        change += n_[j] * std::fabs(d);
    }
}

void Equilibrium::gas_corrections(const double* r, double dlnn, double dlnt, double ln_n,
                                  double& big, double& lambda2, double& change) {
    switch (l_) {
    case 1: gas_corrections_for<1>(r, dlnn, dlnt, ln_n, big, lambda2, change); break;
    case 2: gas_corrections_for<2>(r, dlnn, dlnt, ln_n, big, lambda2, change); break;
    case 3: gas_corrections_for<3>(r, dlnn, dlnt, ln_n, big, lambda2, change); break;
    case 4: gas_corrections_for<4>(r, dlnn, dlnt, ln_n, big, lambda2, change); break;
    case 5: gas_corrections_for<5>(r, dlnn, dlnt, ln_n, big, lambda2, change); break;
    case 6: gas_corrections_for<6>(r, dlnn, dlnt, ln_n, big, lambda2, change); break;
    case 7: gas_corrections_for<7>(r, dlnn, dlnt, ln_n, big, lambda2, change); break;
    default: gas_corrections_for<0>(r, dlnn, dlnt, ln_n, big, lambda2, change); break;
    }
}

bool Equilibrium::newton_step(Fixed fixed, double target, bool& converged) {
    const int l = static_cast<int>(l_);
    columns_.clear();
    for (std::size_t c = ng_; c < ns_; ++c)
        if (active_[c])
            columns_.push_back(static_cast<int>(c));
    const int nc = static_cast<int>(columns_.size());
    const int col_n = l + nc;      // dln n
    const int col_t = l + nc + 1;  // dln T
    const int size = fixed == Fixed::tp ? l + nc + 1 : l + nc + 2;
    double* m = matrix_.data();
    double* r = rhs_.data();
    std::fill(m, m + size * size, 0.0);
    std::fill(r, r + size, 0.0);
    const bool free_t = fixed != Fixed::tp;
    const bool by_s = fixed == Fixed::sp;

    const double ln_p = std::log(p_);
    const double ln_n = std::log(n_gas_);
    const double* a = a_;
    const std::size_t L = static_cast<std::size_t>(l);
    // The element block of the sums in the second half of the matrix's
    // storage, which the step's system (of at most half) leaves free: off
    // the stack, where it would take a page of its own.
    GasSums g;
    g.m = matrix_.data() + matrix_.size() / 2;
    gas_sums(fixed, ln_n, ln_p, g);
    const double sum_n = g.sum_n;
    double total = g.ne;             // h/RT or s/R
    double b[kMaxElements];          // b_i of the gases and condensed
    for (int i = 0; i < l; ++i) {
        const double* mi = g.m + i * l;
        double* row = m + i * size;
        for (int k = 0; k <= i; ++k) {
            row[k] = mi[k];
            m[k * size + i] = mi[k];
        }
        row[col_n] = g.b[i];
        m[col_n * size + i] = g.b[i];
        b[i] = g.b[i];
        r[i] = g.bm[i];
        if (free_t) {
            row[col_t] = g.bh[i];
            m[col_t * size + i] = by_s ? g.be[i] : g.bh[i];
        }
    }
    r[col_n] = g.rn;
    if (free_t) {
        m[col_n * size + col_t] = g.nh;
        m[col_t * size + col_n] = g.ne;
        m[col_t * size + col_t] = g.ntt;
        r[col_t] = g.rt;
    }
    for (int k = 0; k < nc; ++k) {
        const std::size_t c = static_cast<std::size_t>(columns_[static_cast<std::size_t>(k)]);
        const double* ac = a + c * L;
        for (int i = 0; i < l; ++i) {
            m[i * size + l + k] = ac[i];
            m[(l + k) * size + i] = ac[i];
            b[i] += ac[i] * n_[c];
        }
        mu_[c] = h_[c] - s_[c];
        r[l + k] = mu_[c];
        if (free_t) {
            const double ec = by_s ? s_[c] : h_[c];
            m[(l + k) * size + col_t] = h_[c];
            m[col_t * size + l + k] = ec;
            m[col_t * size + col_t] += n_[c] * cp_[c];
            total += n_[c] * ec;
        }
    }
    for (int i = 0; i < l; ++i)
        r[i] += b0_[static_cast<std::size_t>(i)] - b[i];
    m[col_n * size + col_n] = sum_n - n_gas_;
    r[col_n] += n_gas_ - sum_n;
    if (free_t) {
        if (by_s)
            r[col_t] += target - total + n_gas_ - sum_n;
        else
            r[col_t] += target / t_ - total;
    }
    // No ion in the iteration: neutrality holds by itself, and the
    // electron's potential keeps its value (it places the traces).
    if (charge_ >= 0 && m[charge_ * size + charge_] == 0.0) {
        m[charge_ * size + charge_] = 1.0;
        r[charge_] = pi_[static_cast<std::size_t>(charge_)];
    }
    // Two phases of one substance: T stays where their intervals meet, and
    // the upper phase's equation gives way to dln T = 0.
    const int hold = free_t ? coexisting_phase() : -1;
    if (hold >= 0) {
        int k = 0;
        while (columns_[static_cast<std::size_t>(k)] != hold)
            ++k;
        double* row = m + (l + k) * size;
        std::fill(row, row + size, 0.0);
        row[col_t] = 1.0;
        r[l + k] = 0.0;
    }

    if (!solve_linear(m, r, size))
        return false;

    // Gas corrections from (1), then the step length.
    const double dlnn = r[col_n];
    const double dlnt = free_t && hold < 0 ? r[col_t] : 0.0;
    double big = 5.0 * std::max(std::fabs(dlnt), std::fabs(dlnn));
    double lambda2 = 1.0;
    double change = 0.0;  // weighted size of the gas corrections
    gas_corrections(r, dlnn, dlnt, ln_n, big, lambda2, change);
    double lambda = big > 2.0 ? 2.0 / big : 1.0;
    lambda = std::min(lambda, lambda2);
    const bool full_step = lambda == 1.0;
    // T swinging back and forth about as far each time, again and again:
    // the iteration is jumping over a kink of the data (where a species'
    // polynomials change, its cp jumps). Steps shortened further at every
    // swing close in on it.
    if (dlnt * last_dlnt_ < 0.0 && std::fabs(dlnt) > 0.9 * std::fabs(last_dlnt_)) {
        if (++swings_ >= 3)
            swing_ = std::max(kMinSwing, 0.5 * swing_);
    } else {
        swings_ = 0;
    }
    lambda = std::min(lambda, swing_);
    last_dlnt_ = lambda * dlnt;
    for (const int jj : live_) {
        const std::size_t j = static_cast<std::size_t>(jj);
        ln_n_[j] += lambda * dln_[j];
        n_[j] = std::exp(ln_n_[j]);
    }
    double cond_change = 0.0;
    for (int k = 0; k < nc; ++k) {
        const std::size_t c = static_cast<std::size_t>(columns_[static_cast<std::size_t>(k)]);
        n_[c] += lambda * r[l + k];
        cond_change = std::max(cond_change, std::fabs(r[l + k]));
    }
    n_gas_ *= std::exp(lambda * dlnn);
    t_ *= std::exp(lambda * dlnt);
    for (int i = 0; i < l; ++i)
        pi_[static_cast<std::size_t>(i)] = r[i];

    const double tol = tolerance_;
    converged = full_step && change <= tol * sum_n && cond_change <= tol * sum_n
                && std::fabs(dlnn) <= tol && std::fabs(dlnt) <= tol;
    // Near the solution each full step's correction c is a fraction of the
    // last full step's, c_last. That fraction falls with c where Newton's
    // method converges quadratically and at worst holds steady (linear
    // convergence), so the next correction is at most c^2 / c_last: where
    // that is below the tolerance, the step that would only confirm it is
    // not made. Not with ions: the charge balance weighs amounts far below
    // those of the corrections' measure, and takes that step.
    const double c = std::max(std::max(change / sum_n, cond_change / sum_n),
                              std::max(std::fabs(dlnn), std::fabs(dlnt)));
    if (!converged && charge_ < 0 && full_step && last_size_ > 0.0)
        converged = c < last_size_ && c * c <= tol * last_size_;
    last_size_ = full_step ? c : 0.0;
    return true;
}

bool Equilibrium::change_condensed_phases(Fixed fixed) {
    const ProductSet& set = *products_;
    for (std::size_t c = ng_; c < ns_; ++c) {
        if (!active_[c] || condensed_valid(c, t_))
            continue;
        // The phase of the same substance on the side where T went.
        const bool up = t_ > sp_[c]->t_high();
        auto next = [&](std::size_t k) {
            return up ? set.upper_phase[k - ng_] : set.lower_phase[k - ng_];
        };
        int to = next(c);
        if (to < 0 || active_[static_cast<std::size_t>(to)])
            continue;  // none: extrapolated
        if (condensed_valid(static_cast<std::size_t>(to), t_) && fixed != Fixed::tp
            && handed_[static_cast<std::size_t>(to)]) {
            // T went back to the phase the substance came from: with T free
            // the substance is part one phase, part the other, at the
            // temperature where the intervals meet. Both join, T is held
            // there, and the energy balance sets the split; a phase whose
            // share runs out leaves, and the other goes on alone.
            const std::size_t u = static_cast<std::size_t>(to);
            active_[u] = 1;
            n_[u] = 0.5 * n_[c];
            n_[c] *= 0.5;
            t_ = up ? sp_[c]->t_high() : sp_[c]->t_low();
            return true;
        }
        // Otherwise the phase that holds T takes the substance over.
        while (to >= 0 && !condensed_valid(static_cast<std::size_t>(to), t_))
            to = next(static_cast<std::size_t>(to));
        if (to < 0 || active_[static_cast<std::size_t>(to)])
            continue;
        const std::size_t u = static_cast<std::size_t>(to);
        active_[u] = 1;
        n_[u] = n_[c];
        active_[c] = 0;
        n_[c] = 0.0;
        handed_[c] = 1;
        return true;
    }
    return false;
}

bool Equilibrium::other_phase_active(std::size_t c) const {
    const int lo = products_->lower_phase[c - ng_], hi = products_->upper_phase[c - ng_];
    return (lo >= 0 && active_[static_cast<std::size_t>(lo)])
           || (hi >= 0 && active_[static_cast<std::size_t>(hi)]);
}

// The upper phase of a substance present in two phases at once, whose
// equation gives way to holding T where the two intervals meet; or -1.
int Equilibrium::coexisting_phase() const {
    const ProductSet& set = *products_;
    for (const int c : columns_) {
        const int u = set.upper_phase[static_cast<std::size_t>(c) - ng_];
        if (u >= 0 && active_[static_cast<std::size_t>(u)])
            return u;
    }
    return -1;
}

int Equilibrium::add_condensed(const double* pi, double below, double* test_out,
                               bool colder) const {
    const std::size_t l = l_;
    int best = -1;
    double best_test = below;
    for (std::size_t c = ng_; c < ns_; ++c) {
        if (active_[c])
            continue;
        const bool lowest_below =
            colder && products_->lower_phase[c - ng_] < 0 && t_ < sp_[c]->t_low();
        if (!condensed_valid(c, t_) && !lowest_below)
            continue;
        // One phase of a substance at a time; two meet only by a hand-over.
        if (other_phase_active(c))
            continue;
        double test = h_[c] - s_[c];
        for (std::size_t i = 0; i < l; ++i)
            test -= a_[c * l + i] * pi[i];
        if (test < best_test) {
            best_test = test;
            best = static_cast<int>(c);
        }
    }
    if (test_out)
        *test_out = best_test;
    return best;
}

bool Equilibrium::iterate(Fixed fixed, double target, std::string& error) {
    iterations_ = 0;
    int retries = 0;
    std::fill(removed_.begin(), removed_.end(), 0);
    std::fill(handed_.begin(), handed_.end(), 0);
    for (int round = 0; round < kMaxRounds; ++round) {
        bool converged = false;
        last_dlnt_ = 0.0;
        last_size_ = 0.0;
        swing_ = 1.0;
        swings_ = 0;
        bool dropped = false, added = false;
        for (int step = 0; step < kMaxNewtonSteps && !converged; ++step) {
            evaluate_species(t_, false);
            ++iterations_;
            if (!newton_step(fixed, target, converged)) {
                error = "singular equilibrium equations";
                return false;
            }
            if (!(t_ > kMinT && t_ < kMaxT) || !std::isfinite(n_gas_)) {
                error = "equilibrium temperature out of range";
                return false;
            }
            // While two phases of a substance share it at a held T, their
            // split follows from the energy alone and swings far on the way:
            // amounts may pass below zero until the round has converged, for
            // a few steps (a held T that no split can meet drives them off).
            const bool wait =
                !converged && step < kHoldSteps && fixed != Fixed::tp && coexisting_phase() >= 0;
            for (std::size_t c = ng_; c < ns_ && !wait; ++c) {
                if (active_[c] && n_[c] < 0.0) {
                    // The end of a phase hand-over is no sign of a cycle.
                    if (!other_phase_active(c))
                        ++removed_[c];
                    active_[c] = 0;
                    n_[c] = 0.0;
                    dropped = true;
                }
            }
            if (dropped)
                break;
            // A round that is slow to converge may be looking for a
            // condensed phase: a mixture rich in carbon crowds its gas into
            // ever larger molecules. A condensed species far below
            // saturation's balance joins at once.
            if (!converged && step % kEarlyTestSteps == kEarlyTestSteps - 1) {
                const int add = add_condensed(pi_.data(), kEarlyTest);
                if (add >= 0 && removed_[static_cast<std::size_t>(add)] < 2) {
                    active_[static_cast<std::size_t>(add)] = 1;
                    n_[static_cast<std::size_t>(add)] = 0.0;
                    added = true;
                    break;
                }
            }
        }
        if (dropped || added)
            continue;
        if (!converged) {
            error = "equilibrium did not converge";
            return false;
        }
        if (traces_pending_) {
            // Converged loosely on the start's gases: the trace gases join
            // at these potentials, and the solve goes on to full precision
            // (where every test below is made).
            traces_pending_ = false;
            tolerance_ = kTolerance;
            evaluate_species(t_, charge_ >= 0);
            update_trace_gases(true);
            // A condensed species far beyond saturation at these potentials
            // (solid carbon from a fuel-rich gas) joins with them: otherwise
            // a whole round would converge without it first.
            const int add = add_condensed(pi_.data(), kJoinTest);
            if (add >= 0 && removed_[static_cast<std::size_t>(add)] < 2) {
                active_[static_cast<std::size_t>(add)] = 1;
                n_[static_cast<std::size_t>(add)] = 0.0;
            }
            continue;
        }
        if (change_condensed_phases(fixed))
            continue;
        // With ions, the electron's potential needs every charged gas.
        if (with_traces_) {
            evaluate_species(t_, charge_ >= 0);
            if (update_trace_gases(false))
                continue;
        }
        // A species dropped twice in this solve is not tried again: that
        // ends a cycle of adding and dropping near the balance. One far
        // from it (a metal vapour far beyond saturation, say) is tried
        // again a few times: without it the result would be no equilibrium.
        double test = 0.0;
        // Colder than the data of a substance's lowest phase, that phase
        // is tried too (on its data continued down): a gas far below its
        // frost point condenses, and the heat it gives up may bring T back
        // (water in a very lean exit expanded to 100 K ends as ice at
        // 183 K); where T stays below, the phase stays with it.
        const int add = add_condensed(pi_.data(), -1e-9, &test, fixed != Fixed::tp);
        if (add >= 0) {
            const bool blocked = removed_[static_cast<std::size_t>(add)] >= 2;
            if (!blocked || (test < kRetryTest && retries < kMaxRetries)) {
                if (blocked)
                    ++retries;
                active_[static_cast<std::size_t>(add)] = 1;
                n_[static_cast<std::size_t>(add)] = 0.0;
                continue;
            }
        }
        // A "solution" that has condensed everything has left the gas
        // equations behind (the gas is what expands): no equilibrium.
        double gas = 0.0, all = 0.0;
        for (const int j : live_)
            gas += n_[static_cast<std::size_t>(j)];
        for (std::size_t c = ng_; c < ns_; ++c)
            all += n_[c];
        if (!(gas > kMinGasShare * (gas + all))) {
            error = "equilibrium did not converge";
            return false;
        }
        return true;
    }
    error = "condensed phases did not settle";
    return false;
}

// From the standard estimate, a problem with T free starts with the
// equilibrium at a fixed temperature: that problem is convex and always
// converges, condensed phases included, while the free temperature can run
// away from an estimate far off (with much solid carbon, for example).
bool Equilibrium::cold_solve(Fixed fixed, double value, double target, std::string& error) {
    if (fixed == Fixed::tp) {
        t_ = value;
        return iterate(fixed, target, error);
    }
    // Some mixtures are not reached from the 3000 K start: one that ends
    // mostly condensed and cold (water as ice) runs away below the data
    // before the condensed phases appear, and a hot one rich in boron can
    // lose its gas to the wrong condensed phases on the way. Other starts
    // follow.
    //
    // The first try is the quickest: its start keeps to the gases of the
    // initial estimate (the small ones), with the amounts of the gases of
    // least Gibbs energy (gibbs_estimate; where that does not apply, amounts
    // balanced to the elements: balanced_estimate), and ends at its first
    // undamped Newton step; the trace gases join only in the solve with T
    // free, once that has converged loosely (to 1%); then it converges fully.
    // Every shipped propellant needs no more. Where that fails (a mixture
    // that ends cold and mostly condensed, or whose larger gases matter on
    // the way), the full starts follow, the trace gases joining in each.
    struct Start {
        double t;
        bool with_traces;
    };
    static constexpr Start kStarts[] = {{kStartTemperatures[0], false},
                                        {kStartTemperatures[0], true},
                                        {kStartTemperatures[1], true},
                                        {kStartTemperatures[2], true},
                                        {kStartTemperatures[3], true}};
    int spent = 0;
    bool ok = false;
    bool first = true;
    for (const Start& start : kStarts) {
        if (!first)
            reset();  // the first finds it reset
        first = false;
        t_ = start.t;
        if (!start.with_traces && !gibbs_estimate())
            balanced_estimate();
        // Only a start: converged loosely.
        tolerance_ = start.with_traces ? kStartTolerance : kQuickStartTolerance;
        with_traces_ = start.with_traces;
        const bool started = iterate(Fixed::tp, 0.0, error);
        with_traces_ = true;
        tolerance_ = kTolerance;
        spent += iterations_;
        if (!started)
            reset();
        // Without the trace gases, the first round need not converge
        // closely: they change the solution anyway.
        traces_pending_ = !start.with_traces;
        if (traces_pending_)
            tolerance_ = kBeforeTracesTolerance;
        ok = iterate(fixed, target, error);
        traces_pending_ = false;
        tolerance_ = kTolerance;
        spent += iterations_;
        if (ok)
            break;
    }
    iterations_ = spent;
    return ok;
}

bool Equilibrium::solve(Fixed fixed, double value, double p_bar, std::string& error) {
    if (!products_) {
        error = "no mixture set";
        return false;
    }
    if (!(p_bar > 0.0) || !std::isfinite(value)) {
        error = "invalid pressure or state for the equilibrium";
        return false;
    }
    p_ = p_bar;
    // The targets in the method's dimensionless units: h0/R (K mol/kg) or
    // s0/R (mol/kg).
    const double target = fixed == Fixed::tp ? 0.0 : value / kGasConstant;
    if (fixed == Fixed::tp)
        t_ = value;
    bool ok = warm_ ? iterate(fixed, target, error) : cold_solve(fixed, value, target, error);
    if (!ok && warm_) {
        // A start from the previous solution can fail far from it; the
        // standard estimate is the fallback.
        const int spent = iterations_;
        reset();
        ok = cold_solve(fixed, value, target, error);
        iterations_ += spent;
    }
    if (!ok) {
        reset();
        return false;
    }
    warm_ = true;
    compute_state(derivatives_);
    return true;
}

// The gas sums of the equilibrium derivatives (compute_state), by dense
// rows as in gas_sums_for: the element block whole (both halves summed, as
// they always were), b_i, sum_j a_ij n_j H_j, sum n_j H_j and sum n_j H_j^2.
struct Equilibrium::StateSums {
    double* m;  // the caller's storage, l * l
    double b[kMaxElements], bh[kMaxElements];
    double nh, nhh;
};

template <int kL>
void Equilibrium::state_sums_for(StateSums& out) const {
    const int l = kL > 0 ? kL : static_cast<int>(l_);
    constexpr int kRows = kL > 0 ? kL : static_cast<int>(kMaxElements);
    double m[kRows * kRows] = {0.0};
    double b[kRows] = {0.0}, bh[kRows] = {0.0};
    double nh = 0.0, nhh = 0.0;
    for (const int jj : live_) {
        const std::size_t j = static_cast<std::size_t>(jj);
        const double nj = n_[j];
        if (nj == 0.0)
            continue;
        const double hj = h_[j];
        const double* aj = a_ + j * static_cast<std::size_t>(l);
        for (int i = 0; i < l; ++i) {
            const double an = aj[i] * nj;
            for (int k = 0; k < l; ++k)
                m[i * kRows + k] += an * aj[k];
            b[i] += an;
            bh[i] += an * hj;
        }
        nh += nj * hj;
        nhh += nj * hj * hj;
    }
    for (int i = 0; i < l; ++i) {
        for (int k = 0; k < l; ++k)
            out.m[i * l + k] = m[i * kRows + k];
        out.b[i] = b[i];
        out.bh[i] = bh[i];
    }
    out.nh = nh;
    out.nhh = nhh;
}

void Equilibrium::state_sums(StateSums& out) const {
    switch (l_) {
    case 1: state_sums_for<1>(out); break;
    case 2: state_sums_for<2>(out); break;
    case 3: state_sums_for<3>(out); break;
    case 4: state_sums_for<4>(out); break;
    case 5: state_sums_for<5>(out); break;
    case 6: state_sums_for<6>(out); break;
    case 7: state_sums_for<7>(out); break;
    default: state_sums_for<0>(out); break;
    }
}

// Properties of the current solution. With equilibrium = true the
// derivatives hold the composition in equilibrium as T and p change
// (RP-1311 section 2.5); otherwise the composition is frozen.
//   (d ln V/d ln T)_p = 1 + (d ln n/d ln T)_p
//   (d ln V/d ln p)_T = -1 + (d ln n/d ln p)_T
// where the derivatives of ln n follow from the same linear system as a
// Newton step at fixed T and p, with right-hand sides
//   T: -sum_j a_ij n_j H_j, -H_c, -sum_j n_j H_j
//   p:  sum_j a_ij n_j,      0,    sum_j n_j
// and cp = sum_all n_j Cp_j + sum_j n_j H_j^2 + sum_i (sum_j a_ij n_j H_j)
//          dpi_i/dlnT + sum_c H_c dn_c/dlnT + (sum_j n_j H_j) dln n/dlnT.
// Then cv = cp + n R (dlnV/dlnT)^2 / (dlnV/dlnp), gamma_s = -(cp/cv) /
// (dlnV/dlnp), and the sound speed a^2 = n R T gamma_s.
void Equilibrium::compute_state(bool equilibrium) {
    evaluate_species(t_, false);
    const std::size_t l = l_;
    double sum_n = 0.0, h = 0.0, cp = 0.0, total = 0.0;
    for (const int j : live_)
        sum_n += n_[static_cast<std::size_t>(j)];
    const double ln_p = std::log(p_), ln_sum = std::log(sum_n);
    double s = 0.0;
    auto add = [&](std::size_t j, bool gas) {
        const double nj = n_[j];
        if (nj == 0.0)
            return;
        total += nj;
        h += nj * h_[j];
        cp += nj * cp_[j];
        s += nj * (gas ? s_[j] - (ln_n_[j] - ln_sum) - ln_p : s_[j]);
    };
    for (const int j : live_)
        add(static_cast<std::size_t>(j), true);
    for (std::size_t c = ng_; c < ns_; ++c)
        if (active_[c])
            add(c, false);
    MixtureState& st = state_;
    st.t_k = t_;
    st.p_bar = p_;
    st.h = h * kGasConstant * t_;
    st.s = s * kGasConstant;
    st.cp_frozen = cp * kGasConstant;
    st.gas_moles = sum_n;
    st.total_moles = total;
    st.dlnv_dlnt = 1.0;
    st.dlnv_dlnp = -1.0;
    double cp_eq = cp;
    bool coexisting = false;
    if (equilibrium) {
        columns_.clear();
        for (std::size_t c = ng_; c < ns_; ++c)
            if (active_[c])
                columns_.push_back(static_cast<int>(c));
        // Two phases of one substance: one of them stands for the substance
        // (the split does not change the gas).
        const int hold = coexisting_phase();
        if (hold >= 0) {
            coexisting = true;
            columns_.erase(std::find(columns_.begin(), columns_.end(), hold));
        }
        const int nc = static_cast<int>(columns_.size());
        const int L = static_cast<int>(l);
        const int size = L + nc + 1;
        const int col_n = L + nc;
        double* m = matrix_.data();
        double* r_t = rhs_.data();
        double* r_p = rhs_.data() + size;
        std::fill(m, m + size * size, 0.0);
        std::fill(r_t, r_t + 2 * size, 0.0);
        double hb[kMaxElements] = {0.0};
        double nh = 0.0, nhh = 0.0;
        // The element block of the sums in the second half of the matrix's
        // storage (as newton_step's), read before the copy of the system
        // is made there.
        StateSums g;
        g.m = matrix_.data() + matrix_.size() / 2;
        state_sums(g);
        for (int i = 0; i < L; ++i) {
            for (int k = 0; k < L; ++k)
                m[i * size + k] = g.m[i * L + k];
            m[i * size + col_n] = g.b[i];
            m[col_n * size + i] = g.b[i];
            r_p[i] = g.b[i];
            hb[i] = g.bh[i];
        }
        nh = g.nh;
        nhh = g.nhh;
        for (int k = 0; k < nc; ++k) {
            const std::size_t c = static_cast<std::size_t>(columns_[static_cast<std::size_t>(k)]);
            for (int i = 0; i < L; ++i) {
                m[i * size + L + k] = a_[c * l + i];
                m[(L + k) * size + i] = a_[c * l + i];
            }
            r_t[L + k] = -h_[c];
        }
        if (charge_ >= 0 && m[charge_ * size + charge_] == 0.0)
            m[charge_ * size + charge_] = 1.0;  // no ions: nothing to balance
        for (int i = 0; i < L; ++i)
            r_t[i] = -hb[i];
        r_t[col_n] = -nh;
        r_p[col_n] = sum_n;
        double* m2 = m + size * size;  // a copy for the second solve
        std::copy(m, m + size * size, m2);
        const bool ok_t = solve_linear(m, r_t, size);
        const bool ok_p = solve_linear(m2, r_p, size);
        if (ok_t && ok_p) {
            cp_eq = cp + nhh + nh * r_t[col_n];
            for (int i = 0; i < L; ++i)
                cp_eq += hb[i] * r_t[i];
            for (int k = 0; k < nc; ++k)
                cp_eq += h_[static_cast<std::size_t>(columns_[static_cast<std::size_t>(k)])]
                         * r_t[L + k];
            st.dlnv_dlnt = 1.0 + r_t[col_n];
            st.dlnv_dlnp = -1.0 + r_p[col_n];
        }
    }
    st.cp = cp_eq * kGasConstant;
    const double nr = sum_n * kGasConstant;
    if (coexisting) {
        // T is pinned where the phases meet: heat goes into the phase
        // change, not into T, so cp is unbounded, and along an isentrope T
        // stays put, so (d ln V/d ln p)_s = (d ln V/d ln p)_T. NASA's program
        // prints cp and (d ln V/d ln T)_p as 0 here; so does this state.
        st.cp = 0.0;
        st.dlnv_dlnt = 0.0;
        st.gamma_s = -1.0 / st.dlnv_dlnp;
    } else {
        const double cv = st.cp + nr * st.dlnv_dlnt * st.dlnv_dlnt / st.dlnv_dlnp;
        st.gamma_s = -(st.cp / cv) / st.dlnv_dlnp;
        double dlnv_s = 0.0;
        if (equilibrium
            && !(std::fabs(st.dlnv_dlnt) < kMaxDlnvDlnt && st.gamma_s > 0.0
                 && std::isfinite(st.gamma_s))
            && isentropic_dlnv_dlnp(dlnv_s) && dlnv_s < 0.0) {
            // As many condensed phases as make T a function of p alone (a
            // liquid metal boiling off into the gas, say): cp and
            // (d ln V/d ln T)_p are unbounded, printed 0 as for two phases
            // of one substance; the isentrope has its own exponent.
            st.cp = 0.0;
            st.dlnv_dlnt = 0.0;
            st.gamma_s = -1.0 / dlnv_s;
        }
    }
    st.sound_speed = std::sqrt(nr * t_ * st.gamma_s);
    st.density = p_ * 1e5 / (nr * t_);
}

// (d ln V/d ln p)_s of the current equilibrium, V = nRT/p, from the same
// linearisation as a Newton step at fixed entropy (see the top of this
// file), with the derivatives with respect to ln p on the right:
//   element i:   b_i,gas        condensed c: 0
//   gas moles:   n              entropy:     sum_j n_j S_j + n
// Then (d ln V/d ln p)_s = dln n/dln p + dln T/dln p - 1. Valid wherever
// the phases leave the state one degree of freedom along the isentrope.
bool Equilibrium::isentropic_dlnv_dlnp(double& out) {
    columns_.clear();
    for (std::size_t c = ng_; c < ns_; ++c)
        if (active_[c])
            columns_.push_back(static_cast<int>(c));
    const int L = static_cast<int>(l_), nc = static_cast<int>(columns_.size());
    const int size = L + nc + 2, col_n = L + nc, col_t = L + nc + 1;
    double* m = matrix_.data();
    double* r = rhs_.data();
    std::fill(m, m + size * size, 0.0);
    std::fill(r, r + size, 0.0);
    double sum_n = 0.0;
    for (const int j : live_)
        sum_n += n_[static_cast<std::size_t>(j)];
    const double ln_p = std::log(p_), ln_sum = std::log(sum_n);
    for (const int jj : live_) {
        const std::size_t j = static_cast<std::size_t>(jj);
        const double nj = n_[j];
        if (nj == 0.0)
            continue;
        const double hj = h_[j], sj = s_[j] - (ln_n_[j] - ln_sum) - ln_p;
        const double* aj = a_ + j * l_;
        for (int i = 0; i < L; ++i) {
            if (aj[i] == 0.0)
                continue;
            const double an = aj[i] * nj;
            for (int k = 0; k < L; ++k)
                m[i * size + k] += an * aj[k];
            m[i * size + col_n] += an;
            m[i * size + col_t] += an * hj;
            m[col_n * size + i] += an;
            m[col_t * size + i] += an * sj;
            r[i] += an;
        }
        m[col_n * size + col_t] += nj * hj;
        m[col_t * size + col_n] += nj * sj;
        m[col_t * size + col_t] += nj * (cp_[j] + hj * sj);
        r[col_t] += nj * sj;
    }
    r[col_n] = sum_n;
    r[col_t] += sum_n;
    for (int k = 0; k < nc; ++k) {
        const std::size_t c = static_cast<std::size_t>(columns_[static_cast<std::size_t>(k)]);
        for (int i = 0; i < L; ++i) {
            m[i * size + L + k] = a_[c * l_ + static_cast<std::size_t>(i)];
            m[(L + k) * size + i] = a_[c * l_ + static_cast<std::size_t>(i)];
        }
        m[(L + k) * size + col_t] = h_[c];
        m[col_t * size + L + k] = s_[c];
        m[col_t * size + col_t] += n_[c] * cp_[c];
    }
    if (charge_ >= 0 && m[charge_ * size + charge_] == 0.0)
        m[charge_ * size + charge_] = 1.0;
    const int hold = coexisting_phase();
    if (hold >= 0) {
        int k = 0;
        while (columns_[static_cast<std::size_t>(k)] != hold)
            ++k;
        double* row = m + (L + k) * size;
        std::fill(row, row + size, 0.0);
        row[col_t] = 1.0;
    }
    if (!solve_linear(m, r, size))
        return false;
    out = r[col_n] + r[col_t] - 1.0;
    return std::isfinite(out);
}

MixtureState Equilibrium::frozen_state(double t_k, double p_bar) const {
    const TemperaturePowers tp(t_k);
    double sum_n = 0.0;
    for (const int j : live_)
        sum_n += n_[static_cast<std::size_t>(j)];
    const double ln_p = std::log(p_bar), ln_sum = std::log(sum_n);
    double h = 0.0, s = 0.0, cp = 0.0, total = 0.0;
    auto add = [&](std::size_t j, bool gas) {
        const double nj = n_[j];
        if (nj == 0.0)
            return;
        const SpeciesProperties p = sp_[j]->properties(tp);
        total += nj;
        h += nj * p.h;
        cp += nj * p.cp;
        s += nj * (gas ? p.s - (ln_n_[j] - ln_sum) - ln_p : p.s);
    };
    for (const int j : live_)
        add(static_cast<std::size_t>(j), true);
    for (std::size_t c = ng_; c < ns_; ++c)
        if (active_[c])
            add(c, false);
    return fixed_composition_state(t_k, p_bar, h, s, cp, sum_n, total);
}

void FrozenMixture::set(const Equilibrium& eq) {
    bounds_.clear();
    ranges_.clear();
    made_.clear();
    present_.clear();
    products_ = eq.shared_products();
    const ProductSet& set = *products_;
    // At most the gases of the iteration and the condensed species (a
    // fraction of all the candidates).
    present_.reserve(eq.live_gases().size() + (eq.species_count() - set.gas_count));
    gas_moles_ = total_moles_ = mixing_ = 0.0;
    // The gases' bounds are the product set's (a range more than the
    // present gases need changes no sum: each species keeps its interval
    // within it); the condensed species present add theirs.
    bounds_.assign(set.gas_bounds.begin(), set.gas_bounds.end());
    // The gases out of the iteration hold none: the species of nonzero
    // moles in ascending order are those of the iteration's, then the
    // condensed.
    for (const int jj : eq.live_gases()) {
        const std::size_t j = static_cast<std::size_t>(jj);
        const double nj = eq.moles(j);
        if (nj == 0.0)
            continue;
        present_.emplace_back(j, nj);
        total_moles_ += nj;
        gas_moles_ += nj;
    }
    for (std::size_t j = set.gas_count; j < eq.species_count(); ++j) {
        const double nj = eq.moles(j);
        if (nj == 0.0)
            continue;
        present_.emplace_back(j, nj);
        total_moles_ += nj;
        const Species& sp = eq.species(j);
        for (std::size_t k = 0; k + 1 < sp.intervals.size(); ++k)
            if (std::find(bounds_.begin(), bounds_.end(), sp.intervals[k].t_high) == bounds_.end())
                bounds_.push_back(sp.intervals[k].t_high);
    }
    std::sort(bounds_.begin(), bounds_.end());
    bounds_.push_back(std::numeric_limits<double>::infinity());
    ranges_.assign(bounds_.size(), ThermoInterval{});
    made_.assign(bounds_.size(), 0);
    // ln(n_j/n) from the solver's ln n_j, as its own entropy takes it.
    const double ln_gas = std::log(gas_moles_);
    for (const auto& [j, nj] : present_) {
        if (nj > 0.0 && j < set.gas_count)
            mixing_ -= nj * (eq.ln_moles(j) - ln_gas);
    }
}

const ThermoInterval& FrozenMixture::range(std::size_t r) const {
    ThermoInterval& sum = ranges_[r];
    if (made_[r])
        return sum;
    made_[r] = 1;
    // A temperature inside the range picks each species' interval (the
    // gases' from the product set's table).
    const double lo = r == 0 ? -std::numeric_limits<double>::infinity() : bounds_[r - 1];
    const double t =
        r == 0 ? bounds_[0] - 1.0 : (r + 1 == bounds_.size() ? lo + 1.0 : 0.5 * (lo + bounds_[r]));
    sum.t_low = lo;
    sum.t_high = bounds_[r];
    const ProductSet& set = *products_;
    const std::size_t ng = set.gas_count;
    const double* g = set.gas_table(set.gas_range(t));
    const double* __restrict g0 = g;
    const double* __restrict g1 = g + ng;
    const double* __restrict g2 = g + 2 * ng;
    const double* __restrict g3 = g + 3 * ng;
    const double* __restrict g4 = g + 4 * ng;
    const double* __restrict g5 = g + 5 * ng;
    const double* __restrict g6 = g + 6 * ng;
    const double* __restrict g7 = g + 7 * ng;
    const double* __restrict g8 = g + 8 * ng;
    // Each sum in the order of present_ (gases first), from 0 as before.
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, a4 = 0.0, a5 = 0.0, a6 = 0.0;
    double b1 = 0.0, b2 = 0.0;
    for (const auto& [j, nj] : present_) {
        if (j < ng) {
            a0 += nj * g0[j];
            a1 += nj * g1[j];
            a2 += nj * g2[j];
            a3 += nj * g3[j];
            a4 += nj * g4[j];
            a5 += nj * g5[j];
            a6 += nj * g6[j];
            b1 += nj * g7[j];
            b2 += nj * g8[j];
            continue;
        }
        const ThermoInterval& c = set.species[j]->interval(t);
        a0 += nj * c.a[0];
        a1 += nj * c.a[1];
        a2 += nj * c.a[2];
        a3 += nj * c.a[3];
        a4 += nj * c.a[4];
        a5 += nj * c.a[5];
        a6 += nj * c.a[6];
        b1 += nj * c.b1;
        b2 += nj * c.b2;
    }
    sum.a[0] = a0;
    sum.a[1] = a1;
    sum.a[2] = a2;
    sum.a[3] = a3;
    sum.a[4] = a4;
    sum.a[5] = a5;
    sum.a[6] = a6;
    sum.b1 = b1;
    sum.b2 = b2;
    return sum;
}

MixtureState FrozenMixture::state(double t_k, double p_bar) const {
    return state(t_k, p_bar, std::log(p_bar));
}

MixtureState FrozenMixture::state(double t_k, double p_bar, double ln_p) const {
    std::size_t r = 0;
    while (t_k > bounds_[r])
        ++r;
    const SpeciesProperties sum = interval_properties(range(r), TemperaturePowers(t_k));
    return fixed_composition_state(t_k, p_bar, sum.h, sum.s + mixing_ - gas_moles_ * ln_p, sum.cp,
                                   gas_moles_, total_moles_);
}

void FrozenMixture::entropy_cp(double t_k, double ln_p, double& s, double& cp) const {
    std::size_t r = 0;
    while (t_k > bounds_[r])
        ++r;
    const ThermoInterval& c = range(r);
    // The powers of T and the sums of TemperaturePowers and
    // coefficient_properties that cp/R and s0/R take, in their order.
    const double ln_t = std::log(t_k);
    const double inv_t = 1.0 / t_k;
    const double inv_t2 = inv_t * inv_t;
    const double t2 = t_k * t_k;
    const double t3 = t2 * t_k;
    const double t4 = t2 * t2;
    const double* a = c.a;
    const double sum_cp =
        a[0] * inv_t2 + a[1] * inv_t + a[2] + a[3] * t_k + a[4] * t2 + a[5] * t3 + a[6] * t4;
    const double sum_s = -a[0] * (inv_t2 / 2.0) - a[1] * inv_t + a[2] * ln_t + a[3] * t_k
                         + a[4] * (t2 / 2.0) + a[5] * (t3 / 3.0) + a[6] * (t4 / 4.0) + c.b2;
    // As fixed_composition_state takes them.
    s = (sum_s + mixing_ - gas_moles_ * ln_p) * kGasConstant;
    cp = sum_cp * kGasConstant;
}
