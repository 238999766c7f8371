// The finite-area combustor (see combustor.h).
#include "combustor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kMaxTrials = 40;
// On ln(p_end + (rho u^2)_end) - ln p_inj: p_inf to about 1e-7, some ten
// times closer than NASA CEA iterates it (its p_inj/p_inf is a few parts in
// a million off ours). The C* and the Isp depend on p_inf far less still.
constexpr double kTolerance = 1e-7;

// p_inj/p_inf of an ideal gas of exponent g in a duct of contraction ratio
// cr: the subsonic Mach number of the area ratio, the momentum balance
// p_inj = p (1 + g M^2) and the isentropic stagnation pressure.
double ideal_pressure_loss(double g, double cr) {
    g = std::min(2.0, std::max(1.01, g));
    const double e = (g + 1.0) / (2.0 * (g - 1.0));
    double m = std::min(0.9, 1.0 / cr);
    for (int k = 0; k < 60; ++k) {  // Newton's method on the area-Mach relation
        const double q = (2.0 + (g - 1.0) * m * m) / (g + 1.0);
        const double area = std::pow(q, e) / m;
        const double slope = area * (-1.0 / m + e * 2.0 * (g - 1.0) * m / (g + 1.0) / q);
        const double next = std::min(0.999, std::max(1e-6, m - (area - cr) / slope));
        const bool done = std::fabs(next - m) < 1e-14;
        m = next;
        if (done)
            break;
    }
    const double m2 = m * m;
    return (1.0 + g * m2) / std::pow(1.0 + 0.5 * (g - 1.0) * m2, g / (g - 1.0));
}

}  // namespace

bool solve_combustor(const Equilibrium& injector, bool shifting, double contraction_ratio,
                     double mass_flux, Equilibrium& stagnation, Expansion& expansion,
                     Equilibrium& throat_eq, Equilibrium& end_eq, CombustorSolution& out,
                     std::string& error) {
    const MixtureState& inj = injector.state();
    const double p_inj = inj.p_bar;
    const double h0 = inj.h;
    // The injector's composition held fixed, in frozen flow.
    const MixtureState fixed = shifting ? inj : injector.frozen_state(inj.t_k, p_inj);
    double x = std::log(p_inj);
    if (contraction_ratio > 0.0)
        x -= std::log(ideal_pressure_loss(fixed.gamma_s, contraction_ratio));
    if (shifting)
        stagnation = injector;
    double prev_x = 0.0, prev_r = 0.0;
    // The pressure ratios of the throat and the combustor end change little
    // from one trial to the next: each trial's searches start at the last's.
    double throat_ratio = std::numeric_limits<double>::quiet_NaN(), end_ratio = throat_ratio;
    for (int k = 0; k < kMaxTrials; ++k) {
        const double p_inf = std::exp(x);
        // The first trial starts the expansion; the others move it to
        // their isentrope, the shifting solver warm from the last trial.
        if (shifting) {
            if (!stagnation.solve(Equilibrium::Fixed::hp, h0, p_inf, error)) {
                error = "stagnation state: " + error;
                return false;
            }
            if (k == 0)
                expansion.start(stagnation, true);
            else
                expansion.start_again(stagnation.state());
        } else {
            MixtureState fixed_stagnation = injector.frozen_state(inj.t_k, p_inf);
            fixed_stagnation.h = h0;
            if (k == 0)
                expansion.start_frozen(injector, h0, fixed_stagnation.s, inj.t_k, p_inf);
            else
                expansion.start_again(fixed_stagnation);
        }
        if (!expansion.throat(out.throat, error, throat_ratio)) {
            error = "throat: " + error;
            return false;
        }
        if (shifting)
            throat_eq = expansion.solver();
        double cr = contraction_ratio;
        if (mass_flux > 0.0) {
            cr = out.throat.mass_flux / mass_flux;
            if (!(cr > 1.0)) {
                error = "the mass flux is above the throat's (the combustor chokes)";
                return false;
            }
        }
        if (!expansion.subsonic(cr, out.throat, out.end, error, end_ratio)) {
            error = "combustor end: " + error;
            return false;
        }
        out.end.area_ratio = cr;
        throat_ratio = std::log(out.throat.mix.p_bar / p_inf);
        end_ratio = std::log(out.end.mix.p_bar / p_inf);
        if (shifting)
            end_eq = expansion.solver();
        const FlowStation& e = out.end;
        const double p_sum = e.mix.p_bar + e.mass_flux * e.velocity * 1e-5;  // bar
        const double r = std::log(p_sum / p_inj);
        out.stagnation_pressure_bar = p_inf;
        out.contraction_ratio = cr;
        if (std::fabs(r) <= kTolerance)
            return true;
        // The first step takes p_sum proportional to p_inf; then secant steps.
        double next = x - r;
        if (k > 0 && r != prev_r) {
            const double secant = x - r * (x - prev_x) / (r - prev_r);
            if (std::isfinite(secant) && std::fabs(secant - x) < 0.5)
                next = secant;
        }
        prev_x = x;
        prev_r = r;
        x = next;
    }
    error = "the combustor's momentum balance did not converge";
    return false;
}
