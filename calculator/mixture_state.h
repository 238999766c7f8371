// The thermodynamic state of a product mixture, per kilogram: what the
// equilibrium solver and the frozen mixture give the nozzle.
#pragma once

#include <cmath>

#include "thermo.h"

// Thermodynamic state of the whole mixture (per kilogram).
struct MixtureState {
    double t_k = 0.0;
    double p_bar = 0.0;
    double h = 0.0;            // enthalpy, J/kg
    double s = 0.0;            // entropy, J/(kg K)
    double cp = 0.0;           // J/(kg K): equilibrium or frozen, as solved;
                               // 0 where condensed phases pin T (unbounded there)
    double cp_frozen = 0.0;    // J/(kg K), composition held fixed
    double gas_moles = 0.0;    // moles of gas per kg (p = rho n R T)
    double total_moles = 0.0;  // moles of all products per kg
    double dlnv_dlnt = 1.0;    // (d ln V / d ln T)_p, 0 where phases pin T
    double dlnv_dlnp = -1.0;   // (d ln V / d ln p)_T
    double gamma_s = 0.0;      // (d ln p / d ln rho)_s
    double sound_speed = 0.0;  // m/s
    double density = 0.0;      // kg/m^3

    // g/mol of all products, condensed included.
    double molar_mass() const { return 1000.0 / total_moles; }
};

// State of a mixture of fixed composition at (T, p) from its sums per kg:
// h/R, s/R and cp/R over all species, moles of gas and of all species. With
// the composition held, cp is the frozen cp and the isentropic exponent is
// cp / (cp - nR).
inline MixtureState fixed_composition_state(double t_k, double p_bar, double h, double s, double cp,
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
