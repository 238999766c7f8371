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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

// Gases below this mole fraction take no part (their share of any of the
// properties is below 1e-6 of it; CEA's results are met as closely
// with 1e-10).
constexpr double kMinFraction = 1e-7;
constexpr double kCollisionRatio = 1.1;  // A* = Omega(2,2)* / Omega(1,1)*

// The viscosity of a gas without data, Pa s: the kinetic theory's
//   mu = 26.693 (M T)^(1/2) / (sigma^2 Omega)  micropoise,
// with sigma^2 Omega estimated from the molar mass M (g/mol) and T alone as
// ln(50 M^4.6 / T^1.4) (at least 1), the estimate of NASA's program.
double estimated_viscosity(double molar_mass, double t) {
    const double omega =
        std::max(1.0, std::log(50.0 * std::pow(molar_mass, 4.6) / std::pow(t, 1.4)));
    return 26.693e-7 * std::sqrt(molar_mass * t) / omega;
}

}  // namespace

const TransportData::Record* TransportData::species(std::string_view name) const {
    const auto it = std::lower_bound(species_index.begin(), species_index.end(), name,
                                     [](const std::pair<std::string_view, std::size_t>& e,
                                        std::string_view n) { return e.first < n; });
    return it != species_index.end() && it->first == name ? &records[it->second] : nullptr;
}

const TransportData::Record* TransportData::pair(std::string_view a, std::string_view b) const {
    if (b < a)
        std::swap(a, b);
    const auto it = std::lower_bound(
        pair_index.begin(), pair_index.end(), std::make_pair(a, b),
        [](const PairEntry& e, const std::pair<std::string_view, std::string_view>& k) {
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
    out.pair_index_second.clear();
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
    out.pair_index_second = out.pair_index;
    std::sort(out.pair_index_second.begin(), out.pair_index_second.end(),
              [](const TransportData::PairEntry& x, const TransportData::PairEntry& y) {
                  return std::make_pair(x.second, x.first) < std::make_pair(y.second, y.first);
              });
    return true;
}

namespace {

// The values of a fit at T, with ln T given.
double fit_value(const std::vector<TransportData::Fit>& fits, double t, double ln_t) {
    const TransportData::Fit* f = &fits.back();
    for (const TransportData::Fit& x : fits)
        if (t <= x.t_high) {
            f = &x;
            break;
        }
    return std::exp(f->a * ln_t + (f->b + f->c / t) / t + f->d);
}

// Solves the symmetric positive definite system m x = r of size n
// (row-major, overwritten) by Cholesky's method; the solution replaces r.
// False where a pivot is not positive.
bool solve_positive(double* m, double* r, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        double* mj = m + j * n;
        double d = mj[j];
        for (std::size_t k = 0; k < j; ++k)
            d -= mj[k] * mj[k];
        if (!(d > 0.0))
            return false;
        const double l = std::sqrt(d);
        mj[j] = l;
        const double inv = 1.0 / l;
        for (std::size_t i = j + 1; i < n; ++i) {
            double* mi = m + i * n;
            double v = mi[j];
            for (std::size_t k = 0; k < j; ++k)
                v -= mi[k] * mj[k];
            mi[j] = v * inv;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {  // L y = r
        double v = r[i];
        for (std::size_t k = 0; k < i; ++k)
            v -= m[i * n + k] * r[k];
        r[i] = v / m[i * n + i];
    }
    for (std::size_t i = n; i-- > 0;) {  // L^T x = y
        double v = r[i];
        for (std::size_t k = i + 1; k < n; ++k)
            v -= m[k * n + i] * r[k];
        r[i] = v / m[i * n + i];
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(r[i]))
            return false;
    return true;
}

// y^T m^-1 y for the symmetric positive definite m (overwritten; the
// general elimination where it is not positive definite to rounding), or
// 0 where m is singular. work: n values.
double inverse_form(double* m, const double* y, std::size_t n, std::vector<double>& work,
                    std::vector<double>& copy) {
    work.assign(y, y + n);
    copy.assign(m, m + n * n);
    if (!solve_positive(m, work.data(), n)) {
        work.assign(y, y + n);
        if (!solve_linear(copy.data(), work.data(), static_cast<int>(n)))
            return 0.0;
    }
    double q = 0.0;
    for (std::size_t r = 0; r < n; ++r)
        q += y[r] * work[r];
    return q;
}

}  // namespace

void TransportGases::reserve(std::size_t more) {
    const std::size_t used = names_.size();
    if (used + more <= cap_)
        return;
    // Room for a few gases more than the station's, which later stations
    // may bring.
    const std::size_t cap = used + more + 8;
    std::unique_ptr<Pair[]> next(new Pair[cap * cap]);
    for (std::size_t a = 0; a < used; ++a)
        std::copy(&pairs_[a * cap_], &pairs_[a * cap_] + used, &next[a * cap]);
    pairs_ = std::move(next);
    cap_ = cap;
}

void TransportGases::start(const TransportData& data, const Equilibrium& eq,
                           const std::vector<std::size_t>& gases) {
    if (products_ != eq.shared_products() || data_ != &data) {
        products_ = eq.shared_products();
        data_ = &data;
        slot_of_.assign(products_->gas_count, -1);
        names_.clear();
        mass_.clear();
        records_.clear();
    }
    std::size_t more = 0;
    for (const std::size_t j : gases)
        more += slot_of_[j] < 0 ? 1 : 0;
    reserve(more);
}

std::size_t TransportGases::slot(const TransportData& data, std::size_t j) {
    if (slot_of_[j] >= 0)
        return static_cast<std::size_t>(slot_of_[j]);
    const std::size_t a = names_.size();
    slot_of_[j] = static_cast<int>(a);
    const Species& sp = *products_->species[j];
    names_.push_back(sp.name);
    mass_.push_back(sp.molar_mass * 1e-3);
    records_.push_back(data.species(sp.name));
    // The pairs with the gases of the slots before, this one's own last:
    // first the data's pairs of this gas with one of them.
    for (std::size_t b = 0; b <= a; ++b)
        pairs_[a * cap_ + b].fits = pairs_[b * cap_ + a].fits = nullptr;
    const std::string_view name = sp.name;
    auto partner = [&](std::string_view other, std::size_t record) {
        const TransportData::Record& r = data.records[record];
        if (r.viscosity.empty())
            return;
        for (std::size_t b = 0; b < a; ++b)
            if (names_[b] == other)
                pairs_[a * cap_ + b].fits = pairs_[b * cap_ + a].fits = &r.viscosity;
    };
    for (auto it = std::lower_bound(
             data.pair_index.begin(), data.pair_index.end(), name,
             [](const TransportData::PairEntry&e, std::string_view x) { return e.first < x; });
         it != data.pair_index.end() && it->first == name; ++it)
        partner(it->second, it->record);
    for (auto it = std::lower_bound(
             data.pair_index_second.begin(), data.pair_index_second.end(), name,
             [](const TransportData::PairEntry&e, std::string_view x) { return e.second < x; });
         it != data.pair_index_second.end() && it->second == name; ++it)
        partner(it->first, it->record);
    for (std::size_t b = 0; b <= a; ++b)
        for (const auto& [p, q] : {std::make_pair(a, b), std::make_pair(b, a)}) {
            Pair& x = pairs_[p * cap_ + q];
            const double mp = mass_[p], mq = mass_[q];
            const double inv = 1.0 / (mp + mq);
            const double m = 2.0 * mq * inv;
            x.mass_factor = x.fits ? m : std::sqrt(m);
            x.psi_factor = 1.0 + 2.41 * (mp - mq) * (mp - 0.142 * mq) * inv * inv;
            x.reduced = 2.0 * mp * mq * inv;
            x.reduced_root = std::sqrt(x.reduced);
        }
    return a;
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
    std::vector<std::size_t> gases, slots;
    std::vector<double> mu_pair;
    std::vector<std::size_t> order, comp, pivot, formed;
    std::vector<int> is_comp;
    std::vector<double> reduced, v;
    std::vector<double> m, rhs, nu, dh, w, diag, u, um, a, gm, dn, sphere, work, copy;
};

Work& work() {
    thread_local Work w;
    return w;
}

}  // namespace

void station_transport(const TransportData& data, TransportGases& table, const Equilibrium& eq,
                       const MixtureState& state, bool reactions, Station& st) {
    Work& wk = work();
    const double t = state.t_k;
    const double ln_t = std::log(t);
    const ProductSet& set = eq.products();
    // The gases of the mixture and their mole fractions among the gases.
    std::vector<Work::Gas>& g = wk.g;
    g.clear();
    wk.gases.clear();
    double total = 0.0;
    for (std::size_t j = 0; j < set.gas_count; ++j)
        total += eq.moles(j);
    for (std::size_t j = 0; j < set.gas_count; ++j)
        if (eq.moles(j) / total >= kMinFraction)
            wk.gases.push_back(j);
    const std::size_t n = wk.gases.size();
    if (n == 0) {
        st.viscosity_pa_s = st.conductivity_frozen = st.conductivity_equilibrium = 0.0;
        st.prandtl_frozen = st.prandtl_equilibrium = 0.0;
        return;
    }
    std::vector<std::size_t>& slots = wk.slots;
    slots.resize(n);
    table.start(data, eq, wk.gases);
    for (std::size_t a = 0; a < n; ++a)
        slots[a] = table.slot(data, wk.gases[a]);
    const std::size_t stride = table.stride();
    const TemperaturePowers powers(t);
    for (std::size_t a = 0; a < n; ++a) {
        const std::size_t j = wk.gases[a];
        const Species& sp = eq.species(j);
        const SpeciesProperties p = sp.properties(powers);
        Work::Gas gas{j, eq.moles(j) / total, sp.molar_mass * 1e-3, 0.0, 0.0, p.cp, p.h};
        const TransportData::Record* r = table.record(slots[a]);
        if (r && !r->viscosity.empty())
            gas.mu = fit_value(r->viscosity, t, ln_t) * 1e-7;  // micropoise
        else
            gas.mu = estimated_viscosity(sp.molar_mass, t);
        if (r && !r->conductivity.empty()) {
            gas.k = fit_value(r->conductivity, t, ln_t) * 1e-4;  // microwatts per cm and K
        } else {
            // The modified Eucken relation: the translational part 15/4 of
            // a monatomic gas, and the internal energy carried at 1.32
            // times the rate of momentum.
            gas.k = gas.mu * kGasConstant / gas.m * (3.75 + 1.32 * (p.cp - 2.5));
        }
        g.push_back(gas);
    }
    // Pair viscosities (the diagonal: the species' own): the data's pairs,
    // and the rigid-sphere estimate for the rest.
    std::vector<double>& mu_pair = wk.mu_pair;
    mu_pair.resize(n * n);
    // (M^(1/2)/mu)^(1/2), of a rigid sphere's size; its inverse is the
    // w_i of Wilke's rule below.
    std::vector<double>& sphere = wk.sphere;
    sphere.resize(n);
    for (std::size_t a = 0; a < n; ++a)
        sphere[a] = std::sqrt(std::sqrt(g[a].m) / g[a].mu);
    for (std::size_t a = 0; a < n; ++a) {
        mu_pair[a * n + a] = g[a].mu;
        for (std::size_t b = a + 1; b < n; ++b) {
            const TransportGases::Pair& ab = table.pair(slots[a] * stride + slots[b]);
            double v;
            if (ab.fits) {
                v = fit_value(*ab.fits, t, ln_t) * 1e-7;
            } else {
                const double s = 0.5 * (sphere[a] + sphere[b]);
                v = ab.reduced_root / (s * s);
            }
            mu_pair[a * n + b] = mu_pair[b * n + a] = v;
        }
    }
    // Wilke's phi_ij without data: 1 + (mu_i/mu_j)^(1/2) (M_j/M_i)^(1/4) is
    // 1 + w_i/w_j with w = mu^(1/2) / M^(1/4), taken once per gas.
    const std::vector<double>& inv_w = sphere;
    double mu = 0.0, k_frozen = 0.0;
    for (std::size_t a = 0; a < n; ++a) {
        double sum_phi = g[a].x, sum_psi = g[a].x;
        const double wa = 1.0 / inv_w[a];
        const std::size_t row = slots[a] * stride;
        for (std::size_t b = 0; b < n; ++b) {
            if (a == b)
                continue;
            const TransportGases::Pair& ab = table.pair(row + slots[b]);
            double phi;
            if (ab.fits) {
                phi = g[a].mu / mu_pair[a * n + b] * ab.mass_factor;
            } else {
                const double q = 1.0 + wa * inv_w[b];
                phi = 0.25 * q * q * ab.mass_factor;
            }
            sum_phi += g[b].x * phi;
            sum_psi += g[b].x * phi * ab.psi_factor;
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
        // the components' atoms there (a square, regular system). Reaction
        // r forms gas formed[r] (coefficient 1) from the components, with
        // coefficients nu[r nc + c] of component c.
        std::vector<double>& nu = wk.nu;
        nu.resize(nr * nc);
        std::vector<double>& dh = wk.dh;
        dh.resize(nr);
        std::vector<double>& dn = wk.dn;  // moles of gas formed by each
        dn.resize(nr);
        // One elimination of the components' atoms for all the formed gases.
        wk.m.resize(nc * nc);
        wk.rhs.resize(nr * nc);
        for (std::size_t q = 0; q < nc; ++q)
            for (std::size_t c = 0; c < nc; ++c)
                wk.m[q * nc + c] = atoms(comp[c], pivot[q]);
        for (std::size_t r = 0; r < nr; ++r)
            for (std::size_t q = 0; q < nc; ++q)
                wk.rhs[r * nc + q] = atoms(formed[r], pivot[q]);
        solve_linear(wk.m.data(), wk.rhs.data(), static_cast<int>(nc), static_cast<int>(nr));
        for (std::size_t r = 0; r < nr; ++r) {
            const std::size_t a = formed[r];
            const double* x = &wk.rhs[r * nc];
            double h = g[a].h, d = 1.0;
            for (std::size_t c = 0; c < nc; ++c) {
                nu[r * nc + c] = -x[c];
                h -= x[c] * g[comp[c]].h;
                d -= x[c];
            }
            dh[r] = h * kGasConstant * t;  // J/mol
            dn[r] = d;
        }
        // A = U M U^T, u_k = nu_.k / x_k, M = diag(sum_l w_kl) - w,
        // w_kl = x_k x_l R T/(p D_kl). A row of U holds the formed gas and
        // the components alone.
        std::vector<double>& w = wk.w;
        std::vector<double>& diag = wk.diag;
        w.resize(n * n);
        diag.assign(n, 0.0);
        for (std::size_t a = 0; a < n; ++a) {
            w[a * n + a] = 0.0;
            for (std::size_t b = a + 1; b < n; ++b) {
                const double rt_pd = table.pair(slots[a] * stride + slots[b]).reduced
                                     / (1.2 * kCollisionRatio * mu_pair[a * n + b]);
                const double x = g[a].x * g[b].x * rt_pd;
                w[a * n + b] = w[b * n + a] = x;
                diag[a] += x;
                diag[b] += x;
            }
        }
        std::vector<double>& u = wk.u;  // u[r (nc + 1) + c]: the components', then the formed gas's
        const std::size_t width = nc + 1;
        u.resize(nr * width);
        for (std::size_t r = 0; r < nr; ++r) {
            for (std::size_t c = 0; c < nc; ++c)
                u[r * width + c] = nu[r * nc + c] / g[comp[c]].x;
            u[r * width + nc] = 1.0 / g[formed[r]].x;
        }
        std::vector<double>& um = wk.um;  // U M
        um.assign(nr * n, 0.0);
        for (std::size_t r = 0; r < nr; ++r) {
            double* row = &um[r * n];
            for (std::size_t c = 0; c <= nc; ++c) {
                const std::size_t k = c < nc ? comp[c] : formed[r];
                const double ur = u[r * width + c];
                if (ur == 0.0)
                    continue;
                const double* w_row = &w[k * n];
                for (std::size_t l = 0; l < n; ++l)
                    row[l] -= ur * w_row[l];
                row[k] += ur * diag[k];
            }
        }
        std::vector<double>& am = wk.a;
        am.resize(nr * nr);
        for (std::size_t r = 0; r < nr; ++r)
            for (std::size_t s2 = r; s2 < nr; ++s2) {
                const double* row = &um[r * n];
                double sum = row[formed[s2]] * u[s2 * width + nc];
                for (std::size_t c = 0; c < nc; ++c)
                    sum += row[comp[c]] * u[s2 * width + c];
                am[r * nr + s2] = am[s2 * nr + r] = sum;
            }
        k_reaction =
            inverse_form(am.data(), dh.data(), nr, wk.work, wk.copy) / (kGasConstant * t * t);
        // The reactions' part of cp, per mole of gas: the same form with
        // G_rs = sum_k nu_rk nu_sk / x_k - dn_r dn_s (dn_r the change of
        // moles of gas of reaction r), from the equilibrium conditions
        // sum_k nu_rk d ln x_k = dH_r dT/(R T^2) at constant pressure. Two
        // reactions share only the components.
        std::vector<double>& gm = wk.gm;
        gm.resize(nr * nr);
        for (std::size_t r = 0; r < nr; ++r)
            for (std::size_t s2 = r; s2 < nr; ++s2) {
                double sum = -dn[r] * dn[s2];
                for (std::size_t c = 0; c < nc; ++c)
                    sum += nu[r * nc + c] * u[s2 * width + c];
                if (r == s2)
                    sum += u[r * width + nc];
                gm[r * nr + s2] = gm[s2 * nr + r] = sum;
            }
        cp_reaction = inverse_form(gm.data(), dh.data(), nr, wk.work, wk.copy)
                      / (kGasConstant * t * t) / m_gas;  // J/(kg K)
    }
    // The Prandtl number of the gases with their reactions in equilibrium
    // (the condensed phases, which carry no part in the transport, held
    // fixed).
    st.conductivity_equilibrium = k_frozen + k_reaction;
    st.prandtl_equilibrium = mu * (cp_frozen + cp_reaction) / st.conductivity_equilibrium;
}
