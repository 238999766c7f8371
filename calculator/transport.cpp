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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

namespace {

// Gases below this mole fraction take no part (their share of any of the
// properties is below 1e-6 of it; CEA's results are met as closely
// with 1e-10).
constexpr double kMinFraction = 1e-7;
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

}  // namespace

const TransportData::Record* TransportData::species(std::string_view name) const {
    const auto it = std::lower_bound(
        species_index.begin(), species_index.end(), name,
        [](const std::pair<std::string_view, std::size_t>& e, std::string_view n) {
            return e.first < n;
        });
    return it != species_index.end() && it->first == name ? &records[it->second] : nullptr;
}

const TransportData::Record* TransportData::pair(std::string_view a, std::string_view b) const {
    if (b < a)
        std::swap(a, b);
    const auto it = std::lower_bound(pair_index.begin(), pair_index.end(), std::make_pair(a, b),
                                     [](const PairEntry& e, const std::pair<std::string_view,
                                                                            std::string_view>& k) {
                                         return std::make_pair(e.first, e.second) < k;
                                     });
    return it != pair_index.end() && it->first == a && it->second == b ? &records[it->record]
                                                                        : nullptr;
}

bool load_transport_data(const std::string& path, TransportData& out, std::string& error) {
    // The whole file in one read (it is 24 KB).
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    std::string bytes;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (off_t{1} << 24))
        bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = read(fd, &bytes[have], bytes.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    close(fd);
    bytes.resize(have);
    auto bad = [&](const std::string& what) {
        error = path + ": " + what;
        return false;
    };
    constexpr std::size_t kName = 24;
    std::size_t at = 0;
    auto take = [&](void* to, std::size_t n) {
        if (bytes.size() - at < n)
            return false;
        std::memcpy(to, bytes.data() + at, n);
        at += n;
        return true;
    };
    char magic[8];
    std::uint32_t head[2];
    if (!take(magic, 8) || std::memcmp(magic, "CPTRANS1", 8) != 0 || !take(head, sizeof head)
        || head[0] > 10000)
        return bad("not a transport data file (expected the heading \"CPTRANS1\")");
    out.records.clear();
    out.species_index.clear();
    out.pair_index.clear();
    out.records.resize(head[0]);
    out.species_index.reserve(head[0]);
    out.pair_index.reserve(head[0]);
    for (std::size_t k = 0; k < out.records.size(); ++k) {
        TransportData::Record& r = out.records[k];
        char names[2][kName];
        std::uint32_t counts[2];
        if (!take(names, sizeof names) || !take(counts, sizeof counts) || counts[0] > 10
            || counts[1] > 10 || names[0][kName - 1] != 0 || names[1][kName - 1] != 0
            || names[0][0] == 0)
            return bad("bad record " + std::to_string(k + 1));
        r.first = names[0];
        r.second = names[1];
        r.viscosity.reserve(counts[0]);
        r.conductivity.reserve(counts[1]);
        for (std::uint32_t i = 0; i < counts[0] + counts[1]; ++i) {
            TransportData::Fit f;
            double v[6];
            if (!take(v, sizeof v) || !(v[1] > v[0]))
                return bad("bad fit in the record of " + r.first);
            f = {v[0], v[1], v[2], v[3], v[4], v[5]};
            (i < counts[0] ? r.viscosity : r.conductivity).push_back(f);
        }
    }
    if (at != bytes.size())
        return bad("unexpected bytes after the last record");
    for (std::size_t k = 0; k < out.records.size(); ++k) {
        const TransportData::Record& r = out.records[k];
        if (r.second.empty()) {
            out.species_index.emplace_back(r.first, k);
        } else {
            std::string_view a = r.first, b = r.second;
            if (b < a)
                std::swap(a, b);
            out.pair_index.push_back({a, b, k});
        }
    }
    std::sort(out.species_index.begin(), out.species_index.end());
    std::sort(out.pair_index.begin(), out.pair_index.end(),
              [](const TransportData::PairEntry& x, const TransportData::PairEntry& y) {
                  return std::make_pair(x.first, x.second) < std::make_pair(y.first, y.second);
              });
    return true;
}

namespace {

// What one station's computation works in, kept by the thread from one
// station to the next (grown once, never cleared).
struct Work {
    struct Gas {
        std::size_t j;
        double x, m, mu, k;  // mole fraction, kg/mol, Pa s, W/(m K)
        double cp, h;        // cp/R, h/RT
    };
    std::vector<Gas> g;
    std::vector<std::pair<std::string_view, std::size_t>> by_name;  // the gases, sorted
    std::vector<double> mu_pair;
    std::vector<char> has_pair;
    std::vector<std::size_t> order, comp, pivot, formed;
    std::vector<int> is_comp;
    std::vector<double> reduced, basis, v, c;
    std::vector<double> cm, m, rhs, nu, dh, w, diag, u, um, a, y, gm, z, dn, w_gas;
};

Work& work() {
    thread_local Work w;
    return w;
}

}  // namespace

void station_transport(const TransportData& data, const Equilibrium& eq, const MixtureState& state,
                       bool reactions, Station& st) {
    Work& wk = work();
    const double t = state.t_k;
    const ProductSet& set = eq.products();
    // The gases of the mixture and their mole fractions among the gases.
    std::vector<Work::Gas>& g = wk.g;
    g.clear();
    double total = 0.0;
    for (std::size_t j = 0; j < set.gas_count; ++j)
        total += eq.moles(j);
    for (std::size_t j = 0; j < set.gas_count; ++j) {
        const double x = eq.moles(j) / total;
        if (!(x >= kMinFraction))
            continue;
        const Species& sp = eq.species(j);
        const SpeciesProperties p = sp.properties(t);
        Work::Gas gas{j, x, sp.molar_mass * 1e-3, 0.0, 0.0, p.cp, p.h};
        const TransportData::Record* r = data.species(sp.name);
        if (r && !r->viscosity.empty())
            gas.mu = fit_value(r->viscosity, t) * 1e-7;  // micropoise
        else
            gas.mu = estimated_viscosity(sp.molar_mass, t);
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
    // Pair viscosities (the diagonal: the species' own): the data's pairs
    // first, found through the gases' names, then the estimate for the rest.
    std::vector<double>& mu_pair = wk.mu_pair;
    std::vector<char>& has_pair = wk.has_pair;
    mu_pair.assign(n * n, 0.0);
    has_pair.assign(n * n, 0);
    wk.by_name.clear();
    for (std::size_t a = 0; a < n; ++a)
        wk.by_name.emplace_back(eq.species(g[a].j).name, a);
    std::sort(wk.by_name.begin(), wk.by_name.end());
    auto gas_named = [&](std::string_view name) -> std::ptrdiff_t {
        const auto it = std::lower_bound(
            wk.by_name.begin(), wk.by_name.end(), name,
            [](const std::pair<std::string_view, std::size_t>& e, std::string_view x) {
                return e.first < x;
            });
        return it != wk.by_name.end() && it->first == name ? static_cast<std::ptrdiff_t>(it->second)
                                                          : -1;
    };
    for (const auto& [name, a] : wk.by_name) {
        auto it = std::lower_bound(
            data.pair_index.begin(), data.pair_index.end(), name,
            [](const TransportData::PairEntry& e, std::string_view x) { return e.first < x; });
        for (; it != data.pair_index.end() && it->first == name; ++it) {
            const std::ptrdiff_t b = gas_named(it->second);
            const TransportData::Record& r = data.records[it->record];
            if (b < 0 || r.viscosity.empty())
                continue;
            const std::size_t bb = static_cast<std::size_t>(b);
            mu_pair[a * n + bb] = mu_pair[bb * n + a] = fit_value(r.viscosity, t) * 1e-7;
            has_pair[a * n + bb] = has_pair[bb * n + a] = 1;
        }
    }
    for (std::size_t a = 0; a < n; ++a) {
        mu_pair[a * n + a] = g[a].mu;
        const double sa = std::sqrt(std::sqrt(g[a].m) / g[a].mu);
        for (std::size_t b = a + 1; b < n; ++b) {
            if (has_pair[a * n + b])
                continue;
            const double sb = std::sqrt(std::sqrt(g[b].m) / g[b].mu);
            const double mr = 2.0 * g[a].m * g[b].m / (g[a].m + g[b].m);
            const double s = 0.5 * (sa + sb);
            mu_pair[a * n + b] = mu_pair[b * n + a] = std::sqrt(mr) / (s * s);
        }
    }
    // Wilke's phi_ij without data: 1 + (mu_i/mu_j)^(1/2) (M_j/M_i)^(1/4) is
    // 1 + w_i/w_j with w = mu^(1/2) / M^(1/4), taken once per gas.
    std::vector<double>& w_gas = wk.w_gas;
    w_gas.resize(n);
    for (std::size_t a = 0; a < n; ++a)
        w_gas[a] = std::sqrt(g[a].mu / std::sqrt(g[a].m));
    double mu = 0.0, k_frozen = 0.0;
    for (std::size_t a = 0; a < n; ++a) {
        double sum_phi = g[a].x, sum_psi = g[a].x;
        const double ma = g[a].m;
        for (std::size_t b = 0; b < n; ++b) {
            if (a == b)
                continue;
            const double mb = g[b].m;
            const double inv = 1.0 / (ma + mb);
            double phi;
            if (has_pair[a * n + b]) {
                phi = g[a].mu / mu_pair[a * n + b] * 2.0 * mb * inv;
            } else {
                const double q = 1.0 + w_gas[a] / w_gas[b];
                phi = 0.25 * q * q * std::sqrt(2.0 * mb * inv);
            }
            const double psi = phi * (1.0 + 2.41 * (ma - mb) * (ma - 0.142 * mb) * inv * inv);
            sum_phi += g[b].x * phi;
            sum_psi += g[b].x * psi;
        }
        mu += g[a].x * g[a].mu / sum_phi;
        k_frozen += g[a].x * g[a].k / sum_psi;
    }
    // The gases' frozen cp per kilogram of gas.
    double m_gas = 0.0, cp_gas = 0.0;
    for (const Work::Gas& x : g) {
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
    // as their formulas are independent (Gaussian elimination on their
    // rows of atoms); every other gas is formed from them.
    const std::size_t rows = set.rows();
    auto atoms = [&](std::size_t a, std::size_t i) { return set.atoms[g[a].j * rows + i]; };
    std::vector<std::size_t>& order = wk.order;
    order.resize(n);
    for (std::size_t a = 0; a < n; ++a)
        order[a] = a;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return g[a].x > g[b].x; });
    std::vector<std::size_t>& comp = wk.comp;
    std::vector<std::size_t>& pivot = wk.pivot;
    std::vector<double>& reduced = wk.reduced;  // the components' reduced rows
    comp.clear();
    pivot.clear();
    reduced.clear();
    wk.is_comp.assign(n, -1);
    std::vector<double>& v = wk.v;
    v.resize(rows);
    for (const std::size_t a : order) {
        if (comp.size() == rows)
            break;
        for (std::size_t i = 0; i < rows; ++i)
            v[i] = atoms(a, i);
        for (std::size_t q = 0; q < comp.size(); ++q) {
            const double* red = &reduced[q * rows];
            const double f = v[pivot[q]] / red[pivot[q]];
            if (f != 0.0)
                for (std::size_t i = 0; i < rows; ++i)
                    v[i] -= f * red[i];
        }
        std::size_t best = 0;
        for (std::size_t i = 1; i < rows; ++i)
            if (std::fabs(v[i]) > std::fabs(v[best]))
                best = i;
        if (std::fabs(v[best]) > 1e-9) {
            wk.is_comp[a] = static_cast<int>(comp.size());
            comp.push_back(a);
            reduced.insert(reduced.end(), v.begin(), v.end());
            pivot.push_back(best);
        }
    }
    const std::size_t nc = comp.size();
    std::vector<std::size_t>& formed = wk.formed;
    formed.clear();
    for (std::size_t a = 0; a < n; ++a)
        if (wk.is_comp[a] < 0)
            formed.push_back(a);
    const std::size_t nr = formed.size();
    double k_reaction = 0.0, cp_reaction = 0.0;
    if (nr > 0) {
        // Each formed gas from the components: its atoms in the pivot rows,
        // the components' atoms there (a square, regular system).
        std::vector<double>& cm = wk.cm;
        cm.resize(nc * nc);
        std::vector<double>& nu = wk.nu;  // nu[r n + k]: gas k in reaction r
        nu.assign(nr * n, 0.0);
        std::vector<double>& dh = wk.dh;
        dh.resize(nr);
        for (std::size_t r = 0; r < nr; ++r) {
            const std::size_t a = formed[r];
            wk.m.resize(nc * nc);
            wk.rhs.resize(nc);
            for (std::size_t q = 0; q < nc; ++q) {
                for (std::size_t c = 0; c < nc; ++c)
                    wk.m[q * nc + c] = atoms(comp[c], pivot[q]);
                wk.rhs[q] = atoms(a, pivot[q]);
            }
            solve_linear(wk.m.data(), wk.rhs.data(), static_cast<int>(nc));
            nu[r * n + a] = 1.0;
            double h = g[a].h;
            for (std::size_t c = 0; c < nc; ++c) {
                nu[r * n + comp[c]] = -wk.rhs[c];
                h -= wk.rhs[c] * g[comp[c]].h;
            }
            dh[r] = h * kGasConstant * t;  // J/mol
        }
        // A = U M U^T, u_k = nu_.k / x_k, M = diag(sum_l w_kl) - w,
        // w_kl = x_k x_l R T/(p D_kl).
        std::vector<double>& w = wk.w;
        std::vector<double>& diag = wk.diag;
        w.assign(n * n, 0.0);
        diag.assign(n, 0.0);
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = a + 1; b < n; ++b) {
                const double mr = 2.0 * g[a].m * g[b].m / (g[a].m + g[b].m);
                const double rt_pd = mr / (1.2 * kCollisionRatio * mu_pair[a * n + b]);
                const double x = g[a].x * g[b].x * rt_pd;
                w[a * n + b] = w[b * n + a] = x;
                diag[a] += x;
                diag[b] += x;
            }
        std::vector<double>& u = wk.u;
        u.resize(nr * n);
        for (std::size_t r = 0; r < nr; ++r)
            for (std::size_t k = 0; k < n; ++k)
                u[r * n + k] = nu[r * n + k] / g[k].x;
        std::vector<double>& um = wk.um;  // U M
        um.assign(nr * n, 0.0);
        for (std::size_t r = 0; r < nr; ++r)
            for (std::size_t k = 0; k < n; ++k) {
                const double ur = u[r * n + k];
                if (ur == 0.0)
                    continue;
                double* row = &um[r * n];
                const double* wk_row = &w[k * n];
                for (std::size_t l = 0; l < n; ++l)
                    row[l] -= ur * wk_row[l];
                row[k] += ur * diag[k];
            }
        std::vector<double>& am = wk.a;
        am.resize(nr * nr);
        for (std::size_t r = 0; r < nr; ++r)
            for (std::size_t s2 = r; s2 < nr; ++s2) {
                double sum = 0.0;
                for (std::size_t l = 0; l < n; ++l)
                    sum += um[r * n + l] * u[s2 * n + l];
                am[r * nr + s2] = am[s2 * nr + r] = sum;
            }
        wk.y = dh;
        if (solve_linear(am.data(), wk.y.data(), static_cast<int>(nr))) {
            double q = 0.0;
            for (std::size_t r = 0; r < nr; ++r)
                q += dh[r] * wk.y[r];
            k_reaction = q / (kGasConstant * t * t);
        }
        // The reactions' part of cp, per mole of gas: the same form with
        // G_rs = sum_k nu_rk nu_sk / x_k - dn_r dn_s (dn_r the change of
        // moles of gas of reaction r), from the equilibrium conditions
        // sum_k nu_rk d ln x_k = dH_r dT/(R T^2) at constant pressure.
        std::vector<double>& gm = wk.gm;
        std::vector<double>& dn = wk.dn;
        gm.resize(nr * nr);
        dn.assign(nr, 0.0);
        for (std::size_t r = 0; r < nr; ++r)
            for (std::size_t k = 0; k < n; ++k)
                dn[r] += nu[r * n + k];
        for (std::size_t r = 0; r < nr; ++r)
            for (std::size_t s2 = r; s2 < nr; ++s2) {
                double sum = -dn[r] * dn[s2];
                for (std::size_t k = 0; k < n; ++k)
                    sum += nu[r * n + k] * u[s2 * n + k];
                gm[r * nr + s2] = gm[s2 * nr + r] = sum;
            }
        wk.z = dh;
        if (solve_linear(gm.data(), wk.z.data(), static_cast<int>(nr))) {
            double q = 0.0;
            for (std::size_t r = 0; r < nr; ++r)
                q += dh[r] * wk.z[r];
            cp_reaction = q / (kGasConstant * t * t) / m_gas;  // J/(kg K)
        }
    }
    // The Prandtl number of the gases with their reactions in equilibrium
    // (the condensed phases, which carry no part in the transport, held
    // fixed).
    st.conductivity_equilibrium = k_frozen + k_reaction;
    st.prandtl_equilibrium = mu * (cp_frozen + cp_reaction) / st.conductivity_equilibrium;
}
