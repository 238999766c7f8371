// Transport properties of the gases (see transport.h).
//
// Mixture viscosity (Wilke's rule, as in NASA TM-86885):
//   mu = sum_i x_i mu_i / sum_j x_j phi_ij,   phi_ii = 1,
//   phi_ij = (mu_i/mu_ij) 2 M_j/(M_i + M_j)              with interaction data,
//          = 1/4 [1 + (mu_i/mu_j)^(1/2) (M_j/M_i)^(1/4)]^2 (2 M_j/(M_i + M_j))^(1/2)
//                                                        without,
// where mu_ij is the viscosity of the pair (that of a gas of molar mass
// 2 M_i M_j/(M_i + M_j) with the pair's collision integral); both forms
// agree for molecules of one size.
// Frozen conductivity: the same form with
//   psi_ij = phi_ij [1 + 2.41 (M_i - M_j)(M_i - 0.142 M_j)/(M_i + M_j)^2].
// Reaction conductivity (Butler & Brokaw): for a set of independent
// reactions r among the gases with heats of reaction dH_r,
//   k_reaction = dH^T A^-1 dH / (R T^2),
//   A_rs = sum_{k<l} (R T/(p D_kl)) x_k x_l (nu_rk/x_k - nu_rl/x_l)(nu_sk/x_k - nu_sl/x_l),
// independent of which set is chosen. The binary diffusion coefficients come
// from the pair viscosities by the Chapman-Enskog relation
//   p D_kl / (R T) = (6/5) A*_kl mu_kl / M'_kl,   M'_kl = 2 M_k M_l/(M_k + M_l),
// with the ratio of collision integrals A* taken as 1.1. A pair without
// interaction data gets mu_kl from its two species, each seen as a rigid
// sphere of the size its own viscosity gives (sigma^2 ~ M^(1/2)/mu), and
// the pair's size the mean of theirs.
#include "transport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

constexpr double kMinFraction = 1e-10;  // gases below this mole fraction take no part
constexpr double kCollisionRatio = 1.1;  // A* = Omega(2,2)* / Omega(1,1)*

double fit_value(const std::vector<TransportData::Fit>& fits, double t) {
    const TransportData::Fit* f = &fits.back();
    for (const TransportData::Fit& x : fits)
        if (t <= x.t_high) {
            f = &x;
            break;
        }
    return std::exp(f->a * std::log(t) + f->b / t + f->c / (t * t) + f->d);
}

// The viscosity of a gas without data, Pa s: the kinetic theory's
//   mu = 26.693 (M T)^(1/2) / (sigma^2 Omega)  micropoise,
// with sigma^2 Omega estimated from the molar mass M (g/mol) and T alone as
// ln(50 M^4.6 / T^1.4) (at least 1), the estimate of NASA's program.
double estimated_viscosity(double molar_mass, double t) {
    const double omega = std::max(1.0, std::log(50.0 * std::pow(molar_mass, 4.6) / std::pow(t, 1.4)));
    return 26.693e-7 * std::sqrt(molar_mass * t) / omega;
}

std::string pair_key(std::string_view a, std::string_view b) {
    std::string k(a < b ? a : b);
    k += ' ';
    k += a < b ? b : a;
    return k;
}

}  // namespace

const TransportData::Record* TransportData::species(std::string_view name) const {
    const auto it = index.find(std::string(name));
    return it == index.end() ? nullptr : &records[it->second];
}

const TransportData::Record* TransportData::pair(std::string_view a, std::string_view b) const {
    const auto it = index.find(pair_key(a, b));
    return it == index.end() ? nullptr : &records[it->second];
}

bool load_transport_data(const std::string& path, TransportData& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    auto bad = [&](const std::string& what) {
        error = path + ": " + what;
        return false;
    };
    std::string magic;
    int version = 0;
    std::size_t count = 0;
    if (!(in >> magic >> version >> count) || magic != "CPTRANS" || version != 1
        || count > 10000)
        return bad("not a transport data file (expected a \"CPTRANS 1\" heading)");
    out.records.clear();
    out.index.clear();
    out.records.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        TransportData::Record& r = out.records[k];
        std::size_t nv = 0, nc = 0;
        if (!(in >> r.first >> r.second >> nv >> nc) || nv > 10 || nc > 10)
            return bad("bad record " + std::to_string(k + 1));
        if (r.second == "-")
            r.second.clear();
        for (std::size_t i = 0; i < nv + nc; ++i) {
            TransportData::Fit f;
            if (!(in >> f.t_low >> f.t_high >> f.a >> f.b >> f.c >> f.d) || !(f.t_high > f.t_low))
                return bad("bad fit in the record of " + r.first);
            (i < nv ? r.viscosity : r.conductivity).push_back(f);
        }
        const std::string key = r.second.empty() ? r.first : pair_key(r.first, r.second);
        out.index.emplace(key, k);
    }
    return true;
}

void station_transport(const TransportData& data, const Equilibrium& eq, const MixtureState& state,
                       bool reactions, Station& st) {
    const double t = state.t_k;
    const ProductSet& set = eq.products();
    // The gases of the mixture and their mole fractions among the gases.
    struct Gas {
        std::size_t j;
        double x, m, mu, k;  // mole fraction, kg/mol, Pa s, W/(m K)
        double cp, h;        // cp/R, h/RT
    };
    std::vector<Gas> g;
    double total = 0.0;
    for (std::size_t j = 0; j < set.gas_count; ++j)
        total += eq.moles(j);
    for (std::size_t j = 0; j < set.gas_count; ++j) {
        const double x = eq.moles(j) / total;
        if (!(x >= kMinFraction))
            continue;
        const Species& sp = eq.species(j);
        const SpeciesProperties p = sp.properties(t);
        Gas gas{j, x, sp.molar_mass * 1e-3, 0.0, 0.0, p.cp, p.h};
        const TransportData::Record* r = data.species(sp.name);
        if (r && !r->viscosity.empty()) {
            gas.mu = fit_value(r->viscosity, t) * 1e-7;  // micropoise
        } else {
            gas.mu = estimated_viscosity(sp.molar_mass, t);
        }
        if (r && !r->conductivity.empty()) {
            gas.k = fit_value(r->conductivity, t) * 1e-4;  // microwatts per cm and K
        } else {
            // The modified Eucken relation: the translational part 15/4 of
            // a monatomic gas, and the internal energy carried at 1.32
            // times the rate of momentum.
            gas.k = gas.mu * kGasConstant / gas.m * (3.75 + 1.32 * (p.cp - 2.5));
        }
        g.push_back(gas);
    }
    const std::size_t n = g.size();
    if (n == 0) {
        st.viscosity_pa_s = st.conductivity_frozen = st.conductivity_equilibrium = 0.0;
        st.prandtl_frozen = st.prandtl_equilibrium = 0.0;
        return;
    }
    // Pair viscosities (the diagonal: the species' own).
    std::vector<double> mu_pair(n * n);
    std::vector<char> has_pair(n * n, 0);
    for (std::size_t a = 0; a < n; ++a) {
        mu_pair[a * n + a] = g[a].mu;
        for (std::size_t b = a + 1; b < n; ++b) {
            const TransportData::Record* r =
                data.pair(eq.species(g[a].j).name, eq.species(g[b].j).name);
            double v;
            if (r && !r->viscosity.empty()) {
                v = fit_value(r->viscosity, t) * 1e-7;
                has_pair[a * n + b] = has_pair[b * n + a] = 1;
            } else {
                const double sa = std::sqrt(std::sqrt(g[a].m) / g[a].mu);
                const double sb = std::sqrt(std::sqrt(g[b].m) / g[b].mu);
                const double mr = 2.0 * g[a].m * g[b].m / (g[a].m + g[b].m);
                const double s = 0.5 * (sa + sb);
                v = std::sqrt(mr) / (s * s);
            }
            mu_pair[a * n + b] = mu_pair[b * n + a] = v;
        }
    }
    double mu = 0.0, k_frozen = 0.0;
    for (std::size_t a = 0; a < n; ++a) {
        double sum_phi = 0.0, sum_psi = 0.0;
        for (std::size_t b = 0; b < n; ++b) {
            if (a == b) {
                sum_phi += g[b].x;
                sum_psi += g[b].x;
                continue;
            }
            const double ma = g[a].m, mb = g[b].m;
            double phi;
            if (has_pair[a * n + b]) {
                phi = g[a].mu / mu_pair[a * n + b] * 2.0 * mb / (ma + mb);
            } else {
                const double q = 1.0 + std::sqrt(g[a].mu / g[b].mu) * std::sqrt(std::sqrt(mb / ma));
                phi = 0.25 * q * q * std::sqrt(2.0 * mb / (ma + mb));
            }
            const double psi =
                phi * (1.0 + 2.41 * (ma - mb) * (ma - 0.142 * mb) / ((ma + mb) * (ma + mb)));
            sum_phi += g[b].x * phi;
            sum_psi += g[b].x * psi;
        }
        mu += g[a].x * g[a].mu / sum_phi;
        k_frozen += g[a].x * g[a].k / sum_psi;
    }
    // The gases' frozen cp per kilogram of gas.
    double m_gas = 0.0, cp_gas = 0.0;
    for (const Gas& x : g) {
        m_gas += x.x * x.m;
        cp_gas += x.x * x.cp;
    }
    const double cp_frozen = cp_gas * kGasConstant / m_gas;
    st.viscosity_pa_s = mu;
    st.conductivity_frozen = k_frozen;
    st.prandtl_frozen = mu * cp_frozen / k_frozen;
    st.conductivity_equilibrium = 0.0;
    st.prandtl_equilibrium = 0.0;
    if (!reactions)
        return;

    // Reactions: components chosen among the gases, largest first, as long
    // as their formulas are independent (Gaussian elimination on the rows
    // of their atoms); every other gas is formed from them.
    std::vector<std::size_t> order(n);
    for (std::size_t a = 0; a < n; ++a)
        order[a] = a;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return g[a].x > g[b].x; });
    const std::size_t rows = set.rows();
    auto atoms = [&](std::size_t a, std::size_t i) { return set.atoms[g[a].j * rows + i]; };
    std::vector<std::size_t> comp;             // component gases
    std::vector<std::vector<double>> reduced;  // their reduced atom rows
    std::vector<std::vector<double>> basis;    // each reduced row in components
    std::vector<std::size_t> pivot;
    std::vector<int> is_comp(n, -1);
    for (const std::size_t a : order) {
        std::vector<double> v(rows), c(comp.size() + 1, 0.0);
        for (std::size_t i = 0; i < rows; ++i)
            v[i] = atoms(a, i);
        c.back() = 1.0;
        for (std::size_t q = 0; q < comp.size(); ++q) {
            const double f = v[pivot[q]] / reduced[q][pivot[q]];
            if (f == 0.0)
                continue;
            for (std::size_t i = 0; i < rows; ++i)
                v[i] -= f * reduced[q][i];
            for (std::size_t r = 0; r < basis[q].size(); ++r)
                c[r] -= f * basis[q][r];
        }
        std::size_t best = 0;
        for (std::size_t i = 1; i < rows; ++i)
            if (std::fabs(v[i]) > std::fabs(v[best]))
                best = i;
        if (std::fabs(v[best]) > 1e-9) {
            is_comp[a] = static_cast<int>(comp.size());
            comp.push_back(a);
            reduced.push_back(v);
            for (std::vector<double>& b : basis)
                b.resize(comp.size(), 0.0);
            c.resize(comp.size(), 0.0);
            basis.push_back(c);
            pivot.push_back(best);
        }
    }
    const std::size_t nc = comp.size();
    // nu[r][k]: species k in reaction r (the gas formed +1, components -nu).
    std::vector<std::size_t> formed;
    for (std::size_t a = 0; a < n; ++a)
        if (is_comp[a] < 0)
            formed.push_back(a);
    const std::size_t nr = formed.size();
    double k_reaction = 0.0, cp_reaction = 0.0;
    if (nr > 0) {
        // Components' atom matrix (nc x rows) to solve a_species = sum nu_c a_c.
        std::vector<double> cm(nc * nc);
        // Least squares on the independent rows: use the pivot rows.
        for (std::size_t q = 0; q < nc; ++q)
            for (std::size_t c = 0; c < nc; ++c)
                cm[q * nc + c] = atoms(comp[c], pivot[q]);
        std::vector<double> nu(nr * n, 0.0), dh(nr);
        for (std::size_t r = 0; r < nr; ++r) {
            const std::size_t a = formed[r];
            std::vector<double> m = cm, rhs(nc);
            for (std::size_t q = 0; q < nc; ++q)
                rhs[q] = atoms(a, pivot[q]);
            solve_linear(m.data(), rhs.data(), static_cast<int>(nc));
            nu[r * n + a] = 1.0;
            double h = g[a].h;
            for (std::size_t c = 0; c < nc; ++c) {
                nu[r * n + comp[c]] = -rhs[c];
                h -= rhs[c] * g[comp[c]].h;
            }
            dh[r] = h * kGasConstant * t;  // J/mol
        }
        // A = U M U^T, u_k = nu_.k / x_k, M = diag(sum_l w_kl) - w,
        // w_kl = x_k x_l R T/(p D_kl).
        std::vector<double> w(n * n, 0.0), diag(n, 0.0);
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = a + 1; b < n; ++b) {
                const double mr = 2.0 * g[a].m * g[b].m / (g[a].m + g[b].m);
                const double rt_pd = mr / (1.2 * kCollisionRatio * mu_pair[a * n + b]);
                const double v = g[a].x * g[b].x * rt_pd;
                w[a * n + b] = w[b * n + a] = v;
                diag[a] += v;
                diag[b] += v;
            }
        std::vector<double> u(nr * n);
        for (std::size_t r = 0; r < nr; ++r)
            for (std::size_t k = 0; k < n; ++k)
                u[r * n + k] = nu[r * n + k] / g[k].x;
        std::vector<double> um(nr * n, 0.0);  // U M
        for (std::size_t r = 0; r < nr; ++r)
            for (std::size_t k = 0; k < n; ++k) {
                const double ur = u[r * n + k];
                if (ur == 0.0)
                    continue;
                for (std::size_t l = 0; l < n; ++l)
                    um[r * n + l] += ur * ((k == l ? diag[k] : 0.0) - w[k * n + l]);
            }
        std::vector<double> a_matrix(nr * nr, 0.0);
        for (std::size_t r = 0; r < nr; ++r)
            for (std::size_t s2 = 0; s2 < nr; ++s2) {
                double sum = 0.0;
                for (std::size_t l = 0; l < n; ++l)
                    sum += um[r * n + l] * u[s2 * n + l];
                a_matrix[r * nr + s2] = sum;
            }
        std::vector<double> y = dh;
        if (solve_linear(a_matrix.data(), y.data(), static_cast<int>(nr))) {
            double q = 0.0;
            for (std::size_t r = 0; r < nr; ++r)
                q += dh[r] * y[r];
            k_reaction = q / (kGasConstant * t * t);
        }
        // The reactions' part of cp, per mole of gas: the same form with
        // G_rs = sum_k nu_rk nu_sk / x_k - dn_r dn_s (dn_r the change of
        // moles of gas of reaction r), from the equilibrium conditions
        // sum_k nu_rk d ln x_k = dH_r dT/(R T^2) at constant pressure.
        std::vector<double> gm(nr * nr), dn(nr, 0.0);
        for (std::size_t r = 0; r < nr; ++r)
            for (std::size_t k = 0; k < n; ++k)
                dn[r] += nu[r * n + k];
        for (std::size_t r = 0; r < nr; ++r)
            for (std::size_t s2 = 0; s2 < nr; ++s2) {
                double sum = -dn[r] * dn[s2];
                for (std::size_t k = 0; k < n; ++k)
                    sum += nu[r * n + k] * nu[s2 * n + k] / g[k].x;
                gm[r * nr + s2] = sum;
            }
        std::vector<double> z = dh;
        if (solve_linear(gm.data(), z.data(), static_cast<int>(nr))) {
            double q = 0.0;
            for (std::size_t r = 0; r < nr; ++r)
                q += dh[r] * z[r];
            cp_reaction = q / (kGasConstant * t * t) / m_gas;  // J/(kg K)
        }
    }
    // The Prandtl number of the gases with their reactions in equilibrium
    // (the condensed phases, which carry no part in the transport, held
    // fixed).
    st.conductivity_equilibrium = k_frozen + k_reaction;
    st.prandtl_equilibrium = mu * (cp_frozen + cp_reaction) / st.conductivity_equilibrium;
}
