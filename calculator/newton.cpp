// The Newton iteration: the steps of one round, the rounds between which
// trace gases and condensed species join and leave, the phase hand-overs.
// (The method and its equations: equilibrium.cpp and
// equilibrium_system.cpp.)
#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "equilibrium.h"
#include "gas_kernels.h"
#include "linear_solve.h"

namespace {

constexpr int kMaxNewtonSteps = 200;  // per round
constexpr int kMaxRounds = 40;        // condensed-set changes per solve
constexpr double kMinT = 50.0, kMaxT = 20000.0;
constexpr double kReviveLog = -32.236191;  // ln 1e-14: a trace gas returns
constexpr double kReviveCap = -3.912023;   // ln 0.02: the most it returns with
constexpr double kScreenMargin = 1e-6;     // of ln x, far beyond the rounding of g0/RT
constexpr double kDropLog = -36.841361;    // ln 1e-16: a gas leaves
constexpr int kEarlyTestSteps = 8;         // steps between early condensed tests
constexpr double kEarlyTest = -1.0;        // test value for an early addition
constexpr double kJoinTest = -0.1;         // the same where the trace gases join: far
                                           // beyond the loose solve's 1e-2
constexpr double kRetryTest = -1e-2;       // test value for another try of a dropped species
constexpr int kMaxRetries = 4;             // such tries per solve
constexpr double kEndTest = -1e-6;
constexpr double kSplitPrecision =
    1e-8;  // of a substance held in two phases          // the least test value of a solution
constexpr double kSplitAgain = 1e-7;        // the same in a cycle of splits that left it
constexpr int kSplitCycle = 3;              // below zero this many times
constexpr int kHoldSteps = 12;              // steps a held split may pass below zero
constexpr double kMinSwing = 1.0 / 1024.0;  // shortest step against a swinging T
constexpr double kMinGasShare = 1e-6;       // of all moles, for a solution
constexpr int kMaxLeftAbove = 2;  // times a substance leaves above its data, then joins no more
constexpr double kCombinationPrecision = 1e-9;  // of atom counts, for a dependent species
constexpr int kSettleSteps = 4;       // a join's first steps, which do not empty a species present
constexpr double kPinWeight = 1e-10;  // of the element block's largest term, per potential
constexpr double kPinMiss = 1e-6;     // the most a tie may carry, of the same term

}  // namespace

bool Equilibrium::iterate(Fixed fixed, double target, std::string& error) {
    iterations_ = 0;
    int retries = 0;
    std::fill(removed_.begin(), removed_.end(), 0);
    std::fill(handed_.begin(), handed_.end(), 0);
    std::fill(exchanged_.begin(), exchanged_.end(), 0);
    std::fill(split_out_.begin(), split_out_.end(), 0);
    left_above_.clear();
    // A species joins before a round has converged (an early test, the
    // trace gases joining) unless dropped twice, or left above its data:
    // on the way, T may pass far below the solution's (the atoms it gave
    // back to the gas take their heat), where it lowers G again; only the
    // test at a converged T says whether it belongs to the solution.
    auto joins_early = [&](int c) {
        return c >= 0 && removed_[static_cast<std::size_t>(c)] < 2
               && std::find(left_above_.begin(), left_above_.end(), c) == left_above_.end();
    };
    for (int round = 0; round < kMaxRounds; ++round) {
        bool converged = false;
        last_dlnt_ = 0.0;
        last_size_ = 0.0;
        swing_ = 1.0;
        swings_ = 0;
        bool dropped = false, added = false;
        // A species that joins at zero moles may take the first steps below
        // zero: the linearisation holds only near the solution, and where
        // its atoms are those of phases present (Si2N2O between SiO2 and
        // Si3N4), it is one of those that has to go.
        for (std::size_t c = ng_; c < ns_; ++c)
            joined_[c] = active_[c] && n_[c] == 0.0;
        int steps = kMaxNewtonSteps;
        for (int step = 0; step < steps && !converged; ++step) {
            evaluate_species(t_, false);
            ++iterations_;
            settling_ = false;
            if (step < kSettleSteps && fixed != Fixed::tp)
                for (std::size_t c = ng_; c < ns_ && !settling_; ++c)
                    settling_ = joined_[c] && active_[c];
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
            // A converged split that leaves one phase a share below the
            // data's precision (their Gibbs energies meet a little off the
            // common bound) is the transition point itself, that phase
            // empty: dropping it would put the other a hair outside its
            // interval, and the two would meet again. Where splits have
            // left that phase below zero kSplitCycle times in this solve,
            // the other alone did land outside and the two met again: a
            // cycle, and a share within the amounts' own precision is then
            // the transition point too.
            const int held = converged && fixed != Fixed::tp ? coexisting_phase() : -1;
            int below = 0;
            if (converged && retrying_ && emptied_ < 0)
                for (std::size_t c = ng_; c < ns_; ++c)
                    below += active_[c] && n_[c] < 0.0;
            const bool several = below > 1 && !wait;
            std::vector<std::size_t> out;
            for (std::size_t c = ng_; c < ns_ && !wait; ++c) {
                if (held >= 0 && active_[c] && n_[c] < 0.0 && other_phase_active(c)) {
                    const int lo = products_->lower_phase[c - ng_];
                    const std::size_t o = static_cast<std::size_t>(
                        static_cast<int>(c) == held ? lo : products_->upper_phase[c - ng_]);
                    const double precision =
                        split_out_[c] >= kSplitCycle ? kSplitAgain : kSplitPrecision;
                    if (n_[c] >= -precision * n_[o]) {
                        active_[c] = 0;
                        n_[c] = 0.0;
                        continue;
                    }
                    split_out_[c] = static_cast<char>(std::min(kSplitCycle, split_out_[c] + 1));
                }
                const bool emptied = static_cast<int>(c) == emptied_;
                if (!emptied && joined_[c] && !converged && step < kHoldSteps && fixed != Fixed::tp)
                    continue;
                if (active_[c] && (n_[c] < 0.0 || emptied)) {
                    if (several) {
                        out.push_back(c);
                        continue;
                    }
                    // The end of a phase hand-over is no sign of a cycle.
                    if (!other_phase_active(c))
                        ++removed_[c];
                    active_[c] = 0;
                    n_[c] = 0.0;
                    dropped = true;
                }
            }
            // In the second set of starts, at a converged round where
            // several come out below zero, the deepest goes alone, the
            // others stay at zero for the next round's steps to take back:
            // dropped at once, each set without one of them can leave the
            // other's species lowering G, and the joins and drops go round
            // (TiC(cr) and a split of Ti2O3 both left by TiO(L)).
            if (!out.empty()) {
                std::size_t deepest = out.front();
                for (const std::size_t c : out)
                    if (n_[c] < n_[deepest])
                        deepest = c;
                for (const std::size_t c : out)
                    n_[c] = 0.0;
                if (!other_phase_active(deepest))
                    ++removed_[deepest];
                active_[deepest] = 0;
                dropped = true;
            }
            if (dropped)
                break;
            // A round that is slow to converge may be looking for a
            // condensed phase: a mixture rich in carbon crowds its gas into
            // ever larger molecules. A condensed species far below
            // saturation's balance joins at once.
            if (!converged && step % kEarlyTestSteps == kEarlyTestSteps - 1) {
                const int add = add_condensed(pi_.data(), kEarlyTest);
                if (joins_early(add)) {
                    join_condensed(static_cast<std::size_t>(add), false);
                    added = true;
                    break;
                }
            }
            // Steps cut short against a swinging T may close in on the
            // solution at a few thousandths of a step each, long after T
            // has stopped swinging: two condensed phases of two elements
            // beside a gas of a few per cent (Li(L) and LiCL(L)), whose
            // tie of T to p the steps in ln n overshoot. In the second set
            // of starts (cold_solve) a round that runs out of steps so gets
            // as many again at full length, once.
            if (!converged && retrying_ && step == steps - 1 && steps == kMaxNewtonSteps
                && swing_ < 1.0) {
                steps += kMaxNewtonSteps;
                swing_ = 1.0;
                swings_ = 0;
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
            if (joins_early(add))
                join_condensed(static_cast<std::size_t>(add), false);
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
                join_condensed(static_cast<std::size_t>(add), fixed != Fixed::tp);
                continue;
            }
        }
        // A substance that left above its data kMaxLeftAbove times joins no
        // more (add_condensed): the others may make an equilibrium without
        // it (silicon with SiO2(L) above Si2N2O's data). Where none does,
        // and it still lowers G at the T they end at, it lowers G at every
        // T it is tried at, and T rises above its data with it: within the
        // data there is no equilibrium.
        const int above = left_out_above(-1e-9);
        if (above >= 0) {
            const Species& sp = *sp_[static_cast<std::size_t>(above)];
            std::ostringstream text;
            text << "no equilibrium within the data: with " << sp.name
                 << ", T goes above its data's " << sp.t_high() << " K";
            error = text.str();
            return false;
        }
        // Left out, a species whose test says it lowers G by more than the
        // solution's precision leaves no equilibrium: a result only when
        // none does.
        if (add >= 0 && test < kEndTest) {
            error = "condensed phases did not settle";
            return false;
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

bool Equilibrium::newton_step(Fixed fixed, double target, bool& converged) {
    const int l = static_cast<int>(l_);
    select_columns(false);
    const int nc = static_cast<int>(columns_.size());
    const double ln_p = std::log(p_);
    const double ln_n = std::log(n_gas_);
    // The element block of the sums in the second half of the matrix's
    // storage, which the step's system (of at most half) leaves free: off
    // the stack, where it would take a page of its own.
    GasSums g;
    g.block = matrix_.data() + matrix_.size() / 2;
    const bool free_t = fixed != Fixed::tp;
    gas_sums(live_gas_view(), kMu | (free_t ? kT : 0u) | (fixed == Fixed::sp ? kS : 0u), ln_n, ln_p,
             mu_.data(), g);
    const double sum_n = g.sum_n;
    const System system = build_system(fixed, g, n_gas_, {Rhs::residuals}, target);
    double* const r = rhs_.data();
    if (!solve_linear(matrix_.data(), r, system.size)) {
        if (!amounts_in_range(g))
            return false;
        // A direction of the element potentials that no species in the
        // iteration fixes to the precision of the sums (NH4Cl holding all
        // the N and Cl of a cold exit, their gases below a mole fraction
        // of 1e-16: only pi_N + pi_Cl counts): each potential is tied to
        // its last value by a weight far below the system's, which holds
        // that direction where it was and leaves the others as they are.
        // At a solution the potentials are their last values, and the
        // conditions the same. Only for amounts of the mixture's size (not
        // run off after a step far out), and a system that is consistent,
        // so that its solution meets the conditions without the ties:
        // where it is not (a phase set that cannot meet the balances), the
        // ties would carry the misses, and it stays singular.
        build_system(fixed, g, n_gas_, {Rhs::residuals}, target);
        const int size = system.size;
        double* const m = matrix_.data();
        double scale = 0.0;
        for (int i = 0; i < l; ++i)
            scale = std::max(scale, std::fabs(m[i * size + i]));
        const double weight = kPinWeight * scale;
        for (int i = 0; i < l; ++i) {
            // An element that no species holds (its only gas gone below a
            // double's range) has no balance left to meet: that stays a
            // singular system.
            if (std::all_of(m + i * size, m + (i + 1) * size, [](double v) { return v == 0.0; }))
                continue;
            m[i * size + i] += weight;
            r[i] += weight * pi_[static_cast<std::size_t>(i)];
        }
        if (!solve_linear(matrix_.data(), r, system.size))
            return false;
        for (int i = 0; i < l; ++i)
            if (weight * std::fabs(r[i] - pi_[static_cast<std::size_t>(i)]) > kPinMiss * scale)
                return false;
    }

    // Gas corrections from (1), then the step length.
    const double dlnn = r[system.col_n];
    const double dlnt = free_t && system.held < 0 ? r[system.col_t] : 0.0;
    StepMeasures step{5.0 * std::max(std::fabs(dlnt), std::fabs(dlnn)), 1.0, 0.0};
    gas_corrections(live_gas_view(), mu_.data(), r, dlnn, dlnt, ln_n, dln_.data(), step);
    const double change = step.change;  // weighted size of the gas corrections
    double lambda = step.big > 2.0 ? 2.0 / step.big : 1.0;
    lambda = std::min(lambda, step.lambda2);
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
    // A condensed species present whose amount the step would take below
    // zero ends the step where it runs out, and leaves: the others keep
    // amounts of their own sign. (A species that joined at zero moles and
    // steps below, or a held split, which swings on its way, is left to
    // the test of iterate.) While a species that joined at zero takes its
    // first steps, the linearisation is far from the solution and may
    // overshoot the exchange with the species present (MgO to Mg(OH)2 with
    // the gas's water): those steps halve a species present at most, and
    // only the later ones may empty it (a few only: held longer, species
    // that have to go stay through the next joins).
    emptied_ = -1;
    if (coexisting_phase() < 0) {
        for (int pass = settling_ ? 0 : 1; pass < 2; ++pass) {
            for (int k = 0; k < nc; ++k) {
                const std::size_t c =
                    static_cast<std::size_t>(columns_[static_cast<std::size_t>(k)]);
                const double dn = r[l + k];
                if (!(n_[c] > 0.0 && n_[c] + lambda * dn < 0.0))
                    continue;
                if (pass == 0) {
                    if (!joined_[c] && n_[c] + lambda * dn < 0.5 * n_[c])
                        lambda = 0.5 * n_[c] / -dn;
                } else {
                    lambda = n_[c] / -dn;
                    emptied_ = static_cast<int>(c);
                }
            }
        }
    }
    last_dlnt_ = lambda * dlnt;
    for (const int jj : live_) {
        const std::size_t j = static_cast<std::size_t>(jj);
        ln_n_[j] += lambda * dln_[j];
        n_[j] = std::exp(ln_n_[j]);
    }
    double cond_change = 0.0;
    for (int k = 0; k < nc; ++k) {
        const std::size_t c = static_cast<std::size_t>(columns_[static_cast<std::size_t>(k)]);
        n_[c] = static_cast<int>(c) == emptied_ ? 0.0 : n_[c] + lambda * r[l + k];
        cond_change = std::max(cond_change, std::fabs(r[l + k]));
    }
    n_gas_ *= std::exp(lambda * dlnn);
    t_ *= std::exp(lambda * dlnt);
    for (int i = 0; i < l; ++i)
        pi_[static_cast<std::size_t>(i)] = r[i];

    const double tol = tolerance_;
    const bool whole = full_step && emptied_ < 0;
    converged = whole && change <= tol * sum_n && cond_change <= tol * sum_n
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
    if (!converged && charge_ < 0 && whole && last_size_ > 0.0)
        converged = c < last_size_ && c * c <= tol * last_size_;
    last_size_ = whole ? c : 0.0;
    return true;
}

bool Equilibrium::amounts_in_range(const GasSums& g) const {
    double largest = 0.0, miss = 0.0;
    for (std::size_t i = 0; i < l_; ++i) {
        double b = g.b[i];
        for (std::size_t c = ng_; c < ns_; ++c)
            if (active_[c])
                b += a_[c * l_ + i] * n_[c];
        largest = std::max(largest, std::fabs(b0_[i]));
        miss = std::max(miss, std::fabs(b0_[i] - b));
    }
    return miss <= largest;
}

void Equilibrium::drop_gas(std::size_t j) {
    is_live_[j] = 0;
    n_[j] = 0.0;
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
    screen_gases(products_->gases_at(t_), products_->gas_atoms.data(), l_, pi, tp, ln_p, screen);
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
            ln_n_[j] = (joining || retrying_ ? std::min(ln_x, kReviveCap) : ln_x) + ln_n;
            n_[j] = std::exp(ln_n_[j]);
            revived = true;
        }
        if (is_live_[j])
            live_.push_back(static_cast<int>(j));
    }
    return revived;
}

bool Equilibrium::condensed_valid(std::size_t c, double t) const { return products_->valid(c, t); }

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
        if (to < 0 && !up)
            continue;  // below the lowest phase: its data continued (see iterate)
        if (to >= 0 && condensed_valid(static_cast<std::size_t>(to), t_) && fixed != Fixed::tp
            && handed_[static_cast<std::size_t>(to)] && !active_[static_cast<std::size_t>(to)]) {
            // T went back to the phase the substance came from: with T free
            // the substance is part one phase, part the other, at the
            // temperature where the intervals meet (where they overlap,
            // the end of the lower one's). Both join, T is held there, and
            // the energy balance sets the split; a phase whose share runs
            // out leaves, and the other goes on alone.
            const std::size_t u = static_cast<std::size_t>(to);
            active_[u] = 1;
            n_[u] = 0.5 * n_[c];
            n_[c] *= 0.5;
            t_ = up ? sp_[c]->t_high() : sp_[u]->t_high();
            return true;
        }
        // Otherwise the phase that holds T takes the substance over (joining
        // its share where it is present already); above the data of the
        // substance's highest phase none does, and it leaves the solution;
        // below the data of its lowest phase that phase does, on its data
        // continued down (a station far colder than the one it is solved
        // from passes every phase between the two).
        int last = static_cast<int>(c);
        while (to >= 0 && !condensed_valid(static_cast<std::size_t>(to), t_)) {
            last = to;
            to = next(static_cast<std::size_t>(to));
        }
        if (to < 0 && !up)
            to = last;
        if (to >= 0) {
            const std::size_t u = static_cast<std::size_t>(to);
            n_[u] = active_[u] ? n_[u] + n_[c] : n_[c];
            active_[u] = 1;
        } else {
            // Above the data of the substance's highest phase (on its
            // polynomials continued) the solution may be one on the way
            // only: a species that lowers G there joins first, and the
            // substance stays (Si(L) beside Si2N2O(cr) at 2,545 K brings
            // T back into its data; Li(L) beside Li3N(cr) at 1,376 K
            // takes T on past it, and Li3N(cr) leaves). Where none does,
            // the substance leaves.
            const int add = add_condensed(pi_.data(), kEndTest);
            if (add >= 0 && removed_[static_cast<std::size_t>(add)] < 2) {
                join_condensed(static_cast<std::size_t>(add), false);
                return true;
            }
            left_above_.push_back(static_cast<int>(c));
        }
        active_[c] = 0;
        n_[c] = 0.0;
        handed_[c] = 1;
        return true;
    }
    return false;
}

void Equilibrium::join_condensed(std::size_t c, bool settled) {
    active_[c] = 1;
    n_[c] = 0.0;
    const std::size_t l = l_;
    // The substances present other than c's: one entry for the phases of
    // one formula (two of them at a held hand-over), with their amount.
    std::vector<std::size_t> present;
    std::vector<double> held;
    for (std::size_t k = ng_; k < ns_; ++k) {
        if (!active_[k] || k == c)
            continue;
        bool same = false;
        for (std::size_t u = 0; u < present.size() && !same; ++u)
            if (std::equal(&a_[k * l], &a_[k * l] + l, &a_[present[u] * l])) {
                held[u] += n_[k];
                same = true;
            }
        if (!same) {
            present.push_back(k);
            held.push_back(n_[k]);
        }
    }
    const std::size_t m = present.size();
    if (m == 0 || m > l)
        return;
    // The combination x of the present substances' atoms nearest to c's,
    // by the normal equations; it is c's atoms only where it meets them.
    std::vector<double> normal(m * m), x(m);
    for (std::size_t u = 0; u < m; ++u) {
        const double* au = &a_[present[u] * l];
        x[u] = 0.0;
        for (std::size_t i = 0; i < l; ++i)
            x[u] += au[i] * a_[c * l + i];
        for (std::size_t v = 0; v < m; ++v) {
            const double* av = &a_[present[v] * l];
            double sum = 0.0;
            for (std::size_t i = 0; i < l; ++i)
                sum += au[i] * av[i];
            normal[u * m + v] = sum;
        }
    }
    if (!solve_linear(normal.data(), x.data(), static_cast<int>(m)))
        return;
    for (std::size_t i = 0; i < l; ++i) {
        double miss = a_[c * l + i];
        for (std::size_t u = 0; u < m; ++u)
            miss -= x[u] * a_[present[u] * l + i];
        if (std::fabs(miss) > kCombinationPrecision * (1.0 + std::fabs(a_[c * l + i])))
            return;  // atoms of their own: the system has room for c
    }
    // c takes over their atoms in the ratio x until the first substance
    // runs out (each of its phases in proportion).
    double amount = std::numeric_limits<double>::infinity();
    std::size_t out = m;
    for (std::size_t u = 0; u < m; ++u)
        if (x[u] > 0.0 && held[u] / x[u] < amount) {
            amount = held[u] / x[u];
            out = u;
        }
    if (out == m)
        return;
    // Where such an exchange took c out before and c now takes its atoms
    // back, each set, converged with T free, leaves the other's species
    // lowering G: the reaction between them ties T between the two sets'
    // temperatures, where it is balanced, and the energy sets its extent
    // (boron with B4C(L) and C(gr) at a throat). The one run out stays, at
    // zero, and the steps take it back (or it leaves as any species that
    // joined at zero does). Otherwise, or held at a hand-over (whose T the
    // reaction could not meet too), it leaves.
    int phases = 0;
    for (std::size_t k = ng_; k < ns_; ++k)
        phases += active_[k] && std::equal(&a_[k * l], &a_[k * l] + l, &a_[present[out] * l]);
    const bool stays = settled && phases == 1 && exchanged_[c];
    for (std::size_t k = ng_; k < ns_; ++k) {
        if (!active_[k] || k == c)
            continue;
        for (std::size_t u = 0; u < m; ++u) {
            if (!std::equal(&a_[k * l], &a_[k * l] + l, &a_[present[u] * l]))
                continue;
            if (u == out) {
                n_[k] = 0.0;
                if (!stays) {
                    active_[k] = 0;
                    exchanged_[k] = settled;
                    ++removed_[k];  // exchanges that go round end as drops do
                }
            } else if (held[u] > 0.0) {
                n_[k] *= 1.0 - x[u] * amount / held[u];
            } else if (k == present[u]) {
                n_[k] = -x[u] * amount;
            }
            break;
        }
    }
    n_[c] = amount;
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
        if (active_[c] || std::count(left_above_.begin(), left_above_.end(), c) >= kMaxLeftAbove)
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

int Equilibrium::left_out_above(double below) const {
    const std::size_t l = l_;
    for (const int k : left_above_) {
        const std::size_t c = static_cast<std::size_t>(k);
        if (std::count(left_above_.begin(), left_above_.end(), k) < kMaxLeftAbove
            || !condensed_valid(c, t_))
            continue;
        double test = h_[c] - s_[c];
        for (std::size_t i = 0; i < l; ++i)
            test -= a_[c * l + i] * pi_[i];
        if (test < below)
            return k;
    }
    return -1;
}
