// Nozzle stations at constant entropy (see nozzle.h).
//
// Throat. At constant entropy dh = dp/rho, so d(u^2)/d ln p = -2 p/rho
// = -2 n R T; with a^2 roughly proportional to T ~ p^((gamma-1)/gamma),
// f(ln p) = u^2 - a^2 has the slope -(2 n R T + a^2 (gamma-1)/gamma). That
// slope gives the first Newton step; the secant through the last two
// points gives the following ones, inside a bracket of the root.
//
// Where a condensed phase appears or leaves along the expansion (a liquid
// freezing, a hand-over held at a melting point, a metal that stops
// boiling), the equilibrium sound speed jumps and the mass flux has a kink:
// with d ln(rho u)/d ln p = (u^2 - a^2)/(gamma_s u^2), the flux rises where
// u < a and falls where u > a, so its maxima are the sonic points and the
// kinks where u - a jumps from below zero to above. The sonic search finds
// one maximum; the largest may be another. Where the throat's condensed
// phases are not the chamber's, or the search closed on a jump of u^2 - a^2,
// the flux is sampled along the isentrope from the chamber to beyond the
// sonic throat and each sampled maximum refined by golden sections on ln p;
// the largest is the throat. The largest of continuous maxima is continuous
// in the inputs even where the throat moves from one to another.
//
// Beyond the sonic throat u > a and the flux falls; it rises again only
// where the equilibrium sound speed jumps above u, at a condensed phase that
// leaves (one that joins lowers it). Where the chamber's and the throat's
// phases are the same, a phase of the throat absent at the exit is that
// sign: the flux is then sampled from the throat down (largest_flux_below),
// and a larger maximum there is the throat, the exit solved again for it.
//
// Exit. With d ln rho / d ln p = 1/gamma_s and d ln u / d ln p = -nRT/u^2 =
// -a^2/(gamma_s u^2), the area ratio obeys
//   d ln(A/At) / d ln p = (a^2/u^2 - 1) / gamma_s,
// which is exact for frozen (gamma_s frozen) and shifting flow (gamma_s and
// a of the equilibrium mixture) alike. Newton's method on ln p with this
// slope converges quadratically; the search stays below the throat
// pressure, on the supersonic branch, inside a bracket of the root. The
// first estimate comes from the ideal-gas area-Mach relation with the
// throat's gamma_s.
#include "nozzle.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kMaxStationSteps = 60;
// K: the lowest temperature of a station. The gases' data are continued
// below their intervals at constant cp (continued_data), and a frozen
// flow keeps its composition, so an expansion may go far below the data's
// 200 K (about 50 K at area ratio 1,000 from the grid's coolest chambers);
// a state colder than this bound is out of any model's reach here.
constexpr double kMinStationT = 10.0;
constexpr const char* kTooCold = "the expansion cools below 10 K";
constexpr int kMaxExitSteps = 120;            // room for bisection next to the throat
constexpr int kMaxThroatSteps = 120;          // and next to a jump of the sound speed
constexpr double kStationTolerance = 1e-12;   // on ln p
constexpr double kEstimateTolerance = 1e-15;  // on ln M of the exit's first estimate
// The exit's search keeps the solver's state before a step of more than
// this in ln p from the last converged station, to start again from where
// that step's solve fails.
constexpr double kExitKeepStep = 0.5;
// |ln(A/At) - ln eps| of an exit found after a failed probe.
constexpr double kExitAreaTolerance = 1e-9;
// The search for a larger mass flux than the sonic throat's: samples every
// 0.01 in ln p, from the chamber to 0.3 below the sonic throat; golden
// sections to 1e-12 in ln p (C* to about 1e-11 at a kink, where the flux has
// slopes of order 1 to 10 in ln p). A maximum is taken where its flux is
// above the sonic throat's by more than rounding; one where the flux jumps
// (a state of the isentrope that changes discontinuously: condensed data
// that end) is not a throat.
constexpr double kFluxStep = 0.01;
constexpr double kFluxBeyond = 0.3;
constexpr double kFluxTolerance = 1e-12;
constexpr double kFluxAbove = 1e-10;  // relative
constexpr double kFluxJump = 1e-6;    // relative, across the last golden bracket
// |u^2 - a^2| / a^2 at a sonic throat the search converged on; beyond it,
// the bracket closed on a jump.
constexpr double kSonicResidual = 1e-4;
// Bisections after the throat's kMaxThroatSteps: secant steps across a
// jump of u^2 - a^2 whose far end stays put may shrink the bracket by a
// little each (a trace of a condensed species that joins and lowers a by
// 2%), and halving it closes the bracket from any width in ln p in fewer.
constexpr int kThroatBisections = 60;

// Whether each condensed species is in the solution.
void present_phases(const Equilibrium& eq, std::vector<char>& out) {
    const std::size_t n = eq.species_count();
    out.assign(n, 0);
    for (std::size_t j = 0; j < n; ++j)
        out[j] = eq.species(j).condensed && eq.moles(j) > 0.0;
}

// The condensed species in the solution, by index.
void present_condensed(const Equilibrium& eq, std::vector<std::size_t>& out) {
    out.clear();
    for (std::size_t j = eq.products().gas_count; j < eq.species_count(); ++j)
        if (eq.moles(j) > 0.0)
            out.push_back(j);
}

bool same_phases(const Equilibrium& eq, const std::vector<char>& phases) {
    if (phases.size() != eq.species_count())
        return false;
    for (std::size_t j = 0; j < phases.size(); ++j)
        if (phases[j] != (eq.species(j).condensed && eq.moles(j) > 0.0))
            return false;
    return true;
}

// The isentropic exponent for a first estimate from the ideal-gas
// relations, which need it above 1. A mixture whose condensed phases pin T
// (a solid and its liquid, a boiling metal) may have it at 1 or below.
double guess_gamma(double gamma_s) { return std::min(2.0, std::max(1.01, gamma_s)); }

// frozen_isentropic_temperature with ln(p) given.
bool isentropic_temperature(const FrozenMixture& mixture, double s, double ln_p, double t_guess,
                            double& t_k, std::string& error) {
    // Steps are limited to a factor e^0.5, and the temperature to
    // kMinStationT and up.
    double t = std::max(t_guess, kMinStationT);
    for (int k = 0; k < 100; ++k) {
        double st_s = 0.0, st_cp = 0.0;
        mixture.entropy_cp(t, ln_p, st_s, st_cp);
        const double dlnt = (s - st_s) / st_cp;
        const double step = std::max(-0.5, std::min(0.5, dlnt));
        const double next = std::max(kMinStationT, t * std::exp(step));
        if (next == kMinStationT && t == kMinStationT)
            break;
        t = next;
        // Where large coefficients of condensed phases' polynomials cancel
        // (a liquid metal's, far below its interval; TiB2(cr) and B(L) at
        // 2,700 K), s carries a rounding of 1e-13 to 1e-12 relative: after
        // 20 steps that is close enough.
        if (std::fabs(dlnt) < 1e-14 || (k >= 20 && std::fabs(dlnt) < 1e-11)) {
            t_k = t;
            return true;
        }
    }
    error = t == kMinStationT ? kTooCold : "frozen expansion temperature did not converge";
    return false;
}

}  // namespace

bool frozen_isentropic_temperature(const FrozenMixture& mixture, double s, double p_bar,
                                   double t_guess, double& t_k, std::string& error) {
    return isentropic_temperature(mixture, s, std::log(p_bar), t_guess, t_k, error);
}

void Expansion::start(const Equilibrium& chamber, bool shifting) {
    is_shifting_ = shifting;
    h0_ = chamber.state().h;
    s0_ = chamber.state().s;
    pc_ = chamber.state().p_bar;
    t_last_ = chamber.state().t_k;
    evaluations_ = 0;
    if (shifting) {
        shifting_ = chamber;  // reuses its storage after the first point
        gamma0_ = chamber.state().gamma_s;
        present_phases(chamber, chamber_phases_);
        flux_searched_ = false;
    } else {
        frozen_.set(chamber);
        gamma0_ = frozen_.state(t_last_, pc_).gamma_s;
    }
    p_last_ = pc_;
    gamma_last_ = gamma0_;
}

void Expansion::start_frozen(const Equilibrium& composition, double h0, double s0, double t_k,
                             double p_bar) {
    is_shifting_ = false;
    h0_ = h0;
    s0_ = s0;
    pc_ = p_bar;
    t_last_ = t_k;
    evaluations_ = 0;
    frozen_.set(composition);
    gamma0_ = frozen_.state(t_k, p_bar).gamma_s;
    p_last_ = p_bar;
    gamma_last_ = gamma0_;
}

void Expansion::start_again(const MixtureState& stagnation) {
    h0_ = stagnation.h;
    s0_ = stagnation.s;
    pc_ = stagnation.p_bar;
    t_last_ = stagnation.t_k;
    p_last_ = pc_;
    gamma0_ = gamma_last_ = stagnation.gamma_s;
    evaluations_ = 0;
}

bool Expansion::at_pressure(double p_bar, FlowStation& out, std::string& error) {
    ++evaluations_;
    if (is_shifting_) {
        if (!shifting_.solve(Equilibrium::Fixed::sp, s0_, p_bar, error))
            return false;
        out.mix = shifting_.state();
    } else {
        // The search starts from the last station's T carried along the
        // isentrope of an ideal gas of that station's exponent, T ~
        // p^((g-1)/g): a few parts in a thousand off where the last
        // station was far, much less where it was near.
        const double g = guess_gamma(gamma_last_);
        const double guess = t_last_ * std::exp((g - 1.0) / g * std::log(p_bar / p_last_));
        double t = 0.0;
        const double ln_p = std::log(p_bar);
        if (!isentropic_temperature(frozen_, s0_, ln_p, guess, t, error))
            return false;
        out.mix = frozen_.state(t, p_bar, ln_p);
    }
    if (out.mix.t_k < kMinStationT) {
        error = kTooCold;
        return false;
    }
    t_last_ = out.mix.t_k;
    p_last_ = out.mix.p_bar;
    gamma_last_ = out.mix.gamma_s;
    const double drop = h0_ - out.mix.h;
    out.velocity = drop > 0.0 ? std::sqrt(2.0 * drop) : 0.0;
    out.mass_flux = out.mix.density * out.velocity;
    return true;
}

bool Expansion::throat(FlowStation& out, std::string& error, double ln_ratio_guess) {
    // Ideal gas of the chamber's gamma: pc/pt = ((g+1)/2)^(g/(g-1)).
    const double g0 = guess_gamma(gamma0_);
    double ln_p = std::isfinite(ln_ratio_guess)
                      ? std::log(pc_) + ln_ratio_guess
                      : std::log(pc_) - g0 / (g0 - 1.0) * std::log((g0 + 1.0) / 2.0);
    // f = u^2 - a^2 is negative in the subsonic part (the chamber end of
    // the bracket, ln_hi) and positive beyond the throat (ln_lo, once
    // seen). Steps that leave the bracket bisect it; where a condensed phase
    // appears the equilibrium sound speed jumps, f has no zero, and the
    // bisection closes on the jump, the point of largest mass flux.
    double ln_hi = std::log(pc_), ln_lo = -std::numeric_limits<double>::infinity();
    double prev_ln_p = 0.0, prev_f = 0.0;
    bool have_prev = false;
    for (int k = 0; k < kMaxThroatSteps + kThroatBisections; ++k) {
        if (!at_pressure(std::exp(ln_p), out, error))
            return false;
        const double a2 = out.mix.sound_speed * out.mix.sound_speed;
        const double f = out.velocity * out.velocity - a2;
        if (f > 0.0)
            ln_lo = ln_p;
        else
            ln_hi = ln_p;
        double next;
        if (have_prev && f != prev_f) {
            next = ln_p - f * (ln_p - prev_ln_p) / (f - prev_f);
        } else {
            const double g = out.mix.gamma_s;
            const double nrt = out.mix.p_bar * 1e5 / out.mix.density;
            next = ln_p + f / (2.0 * nrt + a2 * (g - 1.0) / g);
        }
        next = std::max(ln_p - 0.5, std::min(ln_p + 0.5, next));
        if (!(next > ln_lo && next < ln_hi) || (k >= kMaxThroatSteps && std::isfinite(ln_lo)))
            next = std::isfinite(ln_lo) ? 0.5 * (ln_lo + ln_hi) : ln_hi - 0.5;
        if (std::fabs(next - ln_p) < kStationTolerance || f == 0.0
            || ln_hi - ln_lo < kStationTolerance) {
            out.area_ratio = 1.0;
            if (is_shifting_) {
                flux_searched_ =
                    !same_phases(shifting_, chamber_phases_) || std::fabs(f) > kSonicResidual * a2;
                if (flux_searched_)
                    largest_mass_flux(out);
                present_condensed(shifting_, throat_phases_);
            }
            return true;
        }
        prev_ln_p = ln_p;
        prev_f = f;
        have_prev = true;
        ln_p = next;
    }
    error = "throat not found";
    return false;
}

bool Expansion::flux_maximum(double a, double b, FlowStation& at) {
    std::string ignored;
    auto flux_at = [&](double x) {
        return at_pressure(std::exp(x), at, ignored) ? at.mass_flux : -1.0;
    };
    const double r = 0.5 * (3.0 - std::sqrt(5.0));
    double x1 = a + r * (b - a), x2 = b - r * (b - a);
    double f1 = flux_at(x1), f2 = flux_at(x2);
    while (b - a > kFluxTolerance) {
        if (f1 < f2) {
            a = x1;
            x1 = x2;
            f1 = f2;
            x2 = b - r * (b - a);
            f2 = flux_at(x2);
        } else {
            b = x2;
            x2 = x1;
            f2 = f1;
            x1 = a + r * (b - a);
            f1 = flux_at(x1);
        }
    }
    const double fa = flux_at(a), fb = flux_at(b);
    // The maximum last: the solver holds its solution.
    const double flux = flux_at(f1 < f2 ? x2 : x1);
    return flux > 0.0 && std::fabs(fa - fb) <= kFluxJump * flux;
}

bool Expansion::largest_mass_flux(FlowStation& out, bool above) {
    sonic_ = shifting_;
    const double t_last = t_last_, p_last = p_last_, gamma_last = gamma_last_;
    const double ln_pc = std::log(pc_), ln_pt = std::log(out.mix.p_bar);
    const double step = kFluxStep;
    double best = out.mass_flux * (1.0 + kFluxAbove);
    bool found = false;
    FlowStation at;
    // The maximum on [a, b], kept where it is the largest so far.
    auto refine = [&](double a, double b) {
        if (flux_maximum(a, b, at) && at.mass_flux > best) {
            best = at.mass_flux;
            largest_ = shifting_;
            out = at;
            found = true;
        }
    };
    // Next to the sonic throat, on either side of it (the solver starts
    // warm from it): the samples below may miss a maximum there.
    refine(ln_pt - 2.0 * step, ln_pt);
    shifting_ = sonic_;
    if (above)
        refine(ln_pt, std::min(ln_pt + 2.0 * step, ln_pc - step));
    // Samples every step away from the throat, up to the chamber and down
    // to kFluxBeyond below the throat, each solve warm from the last; a
    // sample above both neighbours (the chamber has no flow) is refined on
    // their interval when seen. A sample without an equilibrium ends the
    // sweep: the flow does not pass a stretch of the isentrope that has no
    // state (condensed data that end), and a maximum beyond one is no
    // throat.
    auto sweep = [&](double dir, double end) {
        std::string ignored;
        double x_before = 0.0, before = -1.0, x_here = 0.0, here = -1.0;
        for (int k = 1;; ++k) {
            const double x = ln_pt + dir * k * step;
            const bool inside = dir > 0.0 ? x < end : x > end;
            double v = 0.0;  // no flow at the chamber
            if (inside) {
                if (!at_pressure(std::exp(x), at, ignored))
                    return;
                v = at.mass_flux;
            }
            if (k > 2 && here > before && here >= v)
                refine(std::min(x_before, x), std::max(x_before, x));
            if (!inside)
                return;
            x_before = x_here;
            before = here;
            x_here = x;
            here = v;
        }
    };
    if (above) {
        shifting_ = sonic_;
        sweep(1.0, ln_pc);
    }
    shifting_ = sonic_;
    sweep(-1.0, ln_pt - kFluxBeyond);
    if (found) {
        shifting_ = largest_;
        t_last_ = out.mix.t_k;
        p_last_ = out.mix.p_bar;
        gamma_last_ = out.mix.gamma_s;
    } else {
        shifting_ = sonic_;
        t_last_ = t_last;
        p_last_ = p_last;
        gamma_last_ = gamma_last;
    }
    out.area_ratio = 1.0;
    return found;
}

bool Expansion::throat_phase_left() const {
    if (!is_shifting_ || flux_searched_)
        return false;
    for (const std::size_t j : throat_phases_)
        if (!(shifting_.moles(j) > 0.0))
            return true;
    return false;
}

bool Expansion::largest_flux_below(FlowStation& throat_station) {
    flux_searched_ = true;
    exit_ = shifting_;
    const double t_last = t_last_, p_last = p_last_, gamma_last = gamma_last_;
    // The sonic throat solved again, warm from the exit.
    std::string ignored;
    FlowStation sonic;
    if (at_pressure(throat_station.mix.p_bar, sonic, ignored)
        && largest_mass_flux(throat_station, false)) {
        present_condensed(shifting_, throat_phases_);
        return true;
    }
    shifting_ = exit_;
    t_last_ = t_last;
    p_last_ = p_last;
    gamma_last_ = gamma_last;
    return false;
}

bool Expansion::exit(double eps, const FlowStation& t, FlowStation& out, std::string& error) {
    // Ideal gas of the throat's gamma: supersonic Mach number of the area
    // ratio, A/At = (1/M) ((2 + (g-1) M^2)/(g+1))^((g+1)/(2(g-1))), by
    // Newton's method on ln M, then the isentropic pressure ratio.
    const double ln_pt = std::log(t.mix.p_bar);
    const double gt = guess_gamma(t.mix.gamma_s);
    const double e = (gt + 1.0) / (2.0 * (gt - 1.0));
    const double ln_eps = std::log(eps);
    double ln_m = std::log(1.0 + std::sqrt(eps));
    for (int k = 0; k < 30; ++k) {
        const double m2 = std::exp(2.0 * ln_m);
        const double q = (2.0 + (gt - 1.0) * m2) / (gt + 1.0);
        const double ln_area = -ln_m + e * std::log(q);
        const double slope = -1.0 + e * 2.0 * (gt - 1.0) * m2 / (gt + 1.0) / q;
        const double step = (ln_area - ln_eps) / slope;
        ln_m -= step;
        // Converged to within a few ulps (Newton's method then only moves
        // it between neighbouring values): an estimate needs no more.
        if (std::fabs(step) <= kEstimateTolerance)
            break;
    }
    const double m2 = std::exp(2.0 * ln_m);
    double ln_p = ln_pt - gt / (gt - 1.0) * std::log((2.0 + (gt - 1.0) * m2) / (gt + 1.0));
    // The area ratio grows as the pressure falls below the throat's, so the
    // root stays bracketed: ln_hi where A/At < eps (the throat at first),
    // ln_lo where A/At > eps (once seen). Newton steps that leave the
    // bracket, or the flat region next to the throat, bisect instead.
    //
    // A shifting probe whose solve fails far below the last converged one
    // (a gas that cools past its data before a condensed phase can join
    // it) is taken as beyond the root: the solver starts again from the
    // converged station kept before that step, and the bracket closes back
    // towards it. The station found then must meet the area ratio itself,
    // not a bracket's end next to the failure; where none does, the
    // failure is the exit's.
    double ln_hi = ln_pt, ln_lo = -std::numeric_limits<double>::infinity();
    double ln_kept = ln_pt;
    bool kept = false, failed = false, reopened = false;
    std::string failure;
    for (int k = 0; k < kMaxExitSteps; ++k) {
        if (is_shifting_ && std::fabs(ln_p - ln_kept) > kExitKeepStep) {
            probe_start_ = shifting_;
            kept = true;
        }
        if (!at_pressure(std::exp(ln_p), out, error)) {
            if (failed)
                error = failure;
            if (!kept || ln_hi - ln_p < kStationTolerance)
                return false;
            if (!failed)
                failure = error;
            failed = true;
            shifting_ = probe_start_;
            ln_lo = ln_p;
            ln_p = 0.5 * (ln_lo + ln_hi);
            continue;
        }
        if (is_shifting_)
            ln_kept = ln_p;
        if (!(out.mass_flux > 0.0)) {
            error = failed ? failure : "no flow at the exit pressure";
            return false;
        }
        out.area_ratio = t.mass_flux / out.mass_flux;
        const double g = std::log(out.area_ratio) - ln_eps;
        if (g > 0.0)
            ln_lo = ln_p;
        else
            ln_hi = ln_p;
        const double a2 = out.mix.sound_speed * out.mix.sound_speed;
        const double u2 = out.velocity * out.velocity;
        const double slope = (a2 / u2 - 1.0) / out.mix.gamma_s;
        double next = slope < 0.0 ? ln_p - g / slope : ln_lo;
        if (!(next > ln_lo && next < ln_hi))
            next = std::isfinite(ln_lo) ? 0.5 * (ln_lo + ln_hi) : ln_hi - 1.0;
        if (std::fabs(next - ln_p) < kStationTolerance || g == 0.0) {
            // A bracket closed next to the failure with the area ratio still
            // short of eps there: the failure was the start's, not a state
            // beyond the root (from the kept station the same pressure
            // converges). The root lies below it; the search goes on once,
            // with steps of its own.
            if (failed && g < -kExitAreaTolerance && !reopened) {
                reopened = true;
                k = -1;
                ln_lo = -std::numeric_limits<double>::infinity();
                ln_p = slope < 0.0 ? ln_p - g / slope : ln_p - 1.0;
                continue;
            }
            if (failed && !(std::fabs(g) <= kExitAreaTolerance)) {
                error = failure;
                return false;
            }
            return true;
        }
        ln_p = next;
    }
    error = failed ? failure : "exit pressure not found";
    return false;
}

bool Expansion::subsonic(double eps, const FlowStation& t, FlowStation& out, std::string& error,
                         double ln_ratio_guess) {
    // Ideal gas of the throat's gamma: the subsonic Mach number of the area
    // ratio (Newton's method on ln M from M = 1/eps, where the relation
    // A/At ~ 1/M holds for small M), then the isentropic pressure ratio.
    const double ln_pt = std::log(t.mix.p_bar);
    const double gt = guess_gamma(t.mix.gamma_s);
    const double e = (gt + 1.0) / (2.0 * (gt - 1.0));
    const double ln_eps = std::log(eps);
    double ln_m = std::min(-ln_eps, std::log(0.9));
    for (int k = 0; k < 60; ++k) {
        const double m2 = std::exp(2.0 * ln_m);
        const double q = (2.0 + (gt - 1.0) * m2) / (gt + 1.0);
        const double ln_area = -ln_m + e * std::log(q);
        const double slope = -1.0 + e * 2.0 * (gt - 1.0) * m2 / (gt + 1.0) / q;  // < 0 below M 1
        const double step = std::max(-1.0, std::min(1.0, (ln_area - ln_eps) / slope));
        ln_m = std::min(ln_m - step, -1e-3);
        if (std::fabs(step) <= 1e-14)
            break;
    }
    const double m2 = std::exp(2.0 * ln_m);
    // The area ratio grows with the pressure on the subsonic branch, up to
    // the stagnation pressure (no flow): the root is bracketed by the
    // throat (ln_lo, A/At = 1 < eps) and the stagnation state (ln_hi).
    double ln_lo = ln_pt, ln_hi = std::log(pc_);
    double ln_p = std::isfinite(ln_ratio_guess)
                      ? ln_hi + ln_ratio_guess
                      : ln_pt + gt / (gt - 1.0) * std::log((gt + 1.0) / (2.0 + (gt - 1.0) * m2));
    if (!(ln_p > ln_lo && ln_p < ln_hi))
        ln_p = 0.5 * (ln_lo + ln_hi);
    for (int k = 0; k < kMaxExitSteps; ++k) {
        if (!at_pressure(std::exp(ln_p), out, error))
            return false;
        double g = 1.0;  // no flow: beyond the root
        double slope = 0.0;
        if (out.mass_flux > 0.0) {
            out.area_ratio = t.mass_flux / out.mass_flux;
            g = std::log(out.area_ratio) - ln_eps;
            const double a2 = out.mix.sound_speed * out.mix.sound_speed;
            const double u2 = out.velocity * out.velocity;
            slope = (a2 / u2 - 1.0) / out.mix.gamma_s;
        }
        if (g > 0.0)
            ln_hi = ln_p;
        else
            ln_lo = ln_p;
        double next = slope > 0.0 ? ln_p - g / slope : 0.5 * (ln_lo + ln_hi);
        if (!(next > ln_lo && next < ln_hi))
            next = 0.5 * (ln_lo + ln_hi);
        if (g == 0.0 || (std::fabs(next - ln_p) < kStationTolerance && out.mass_flux > 0.0))
            return true;
        if (ln_hi - ln_lo < kStationTolerance) {
            error = "subsonic station not found";
            return false;
        }
        ln_p = next;
    }
    error = "subsonic station not found";
    return false;
}
