// Reader of the thermodynamic data file and evaluation of the NASA Glenn
// polynomials (formulas in thermo.h).
//
// The file is mapped into memory; a load reads the fixed-layout records of
// the species a run needs in place: their names and intervals stay in the
// mapping, and only their atom counts are copied out, into one block.
#include "thermo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#if defined(__x86_64__) && defined(__GNUC__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>

TemperaturePowers::TemperaturePowers(double temperature)
    : t(temperature),
      ln_t(std::log(temperature)),
      inv_t(1.0 / temperature),
      inv_t2(inv_t * inv_t),
      t2(temperature * temperature),
      t3(t2 * temperature),
      t4(t2 * t2),
      ln_t_over_t(ln_t * inv_t),
      t_2(t / 2.0),
      t2_3(t2 / 3.0),
      t3_4(t3 / 4.0),
      t4_5(t4 / 5.0),
      inv_t2_2(inv_t2 / 2.0),
      t2_2(t2 / 2.0),
      t3_3(t3 / 3.0),
      t4_4(t4 / 4.0),
      g_inv_t2(inv_t2_2 - inv_t2),
      g_a2(ln_t_over_t + inv_t),
      g_ln(1.0 - ln_t),
      g_t(t_2 - t),
      g_t2(t2_3 - t2_2),
      g_t3(t3_4 - t3_3),
      g_t4(t4_5 - t4_4) {}

double Species::gibbs(const TemperaturePowers& tp) const {
    auto of = [&tp](const ThermoInterval& c) {
        const double* a = c.a;
        return a[0] * tp.g_inv_t2 + a[1] * tp.g_a2 + a[2] * tp.g_ln + a[3] * tp.g_t + a[4] * tp.g_t2
               + a[5] * tp.g_t3 + a[6] * tp.g_t4 + c.b1 * tp.inv_t - c.b2;
    };
    const ThermoInterval* in = data_interval(tp.t);
    return in ? of(*in) : of(continued_data(*this, tp.t));
}

ThermoInterval continued_data(const Species& gas, double t) {
    const bool below = t <= gas.t_low();
    const ThermoInterval& data = below ? gas.intervals.front() : gas.intervals.back();
    const TemperaturePowers end(below ? gas.t_low() : gas.t_high());
    const SpeciesProperties p = interval_properties(data, end);
    ThermoInterval c = {below ? -kInfinity : end.t, below ? end.t : kInfinity, {}, 0.0, 0.0};
    c.a[2] = p.cp;
    c.b1 = (p.h - p.cp) * end.t;
    c.b2 = p.s - p.cp * end.ln_t;
    return c;
}

SpeciesProperties continued_properties(const Species& gas, const TemperaturePowers& tp) {
    return interval_properties(continued_data(gas, tp.t), tp);
}

int ThermoData::element_index(const std::string& symbol) const {
    for (std::size_t i = 0; i < element_symbols.size(); ++i)
        if (element_symbols[i] == symbol)
            return static_cast<int>(i);
    return -1;
}

int ThermoData::species_index(const std::string& name) const {
    for (std::size_t j = 0; j < species.size(); ++j)
        if (species[j].name == name)
            return static_cast<int>(j);
    return -1;
}

namespace {

// The file mapped into memory, read-only: the calculator loads this file
// at every start and reads only the parts of it that the run needs, where
// reading would copy the whole file.
class MappedFile {
  public:
    explicit MappedFile(const std::string& path) {
        // O_NONBLOCK: a pipe that no one writes must not hold the open; it
        // is then refused as not a regular file.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            ok_ = true;
            size_ = static_cast<std::size_t>(st.st_size);
            if (size_ > 0) {
                void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
                if (p == MAP_FAILED) {
                    ok_ = false;
                    size_ = 0;
                } else {
                    data_ = static_cast<const char*>(p);
                }
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_ != nullptr)
            ::munmap(const_cast<char*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    bool ok() const { return ok_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
};

// Reads little-endian fields in order, failing past the end.
class Fields {
  public:
    Fields(const char* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t offset() const { return at_; }
    bool take(void* out, std::size_t n) {
        if (size_ - at_ < n)
            return false;
        if (n > 0)
            std::memcpy(out, data_ + at_, n);
        at_ += n;
        return true;
    }
    bool u32(std::uint32_t& v) { return take(&v, 4); }
    bool f64(double& v) { return take(&v, 8); }
    bool f64s(double* v, std::size_t n) { return take(v, 8 * n); }
    bool at_end() const { return at_ == size_; }

  private:
    const char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

// The file layout is described in calculator/tools/extract_thermo.py, which
// writes it from NASA's thermo.inp. It is binary because the calculator
// reads it at every start: parsing the same data as text cost several times
// a whole one-point calculation.
namespace {

constexpr std::size_t kHeaderBytes = 40;
constexpr std::size_t kElementBytes = 16;
constexpr std::size_t kIndexEntryBytes = 16;
constexpr std::size_t kRecordHeadBytes = 56;
constexpr std::size_t kFormulaEntryBytes = 16;
constexpr std::size_t kSumBytes = 16;
constexpr std::uint32_t kVersion = 3;
constexpr std::uint32_t kMaxIntervals = 16;
// The species of C, H, O and N (elements 0 to 3) share the first part.
constexpr std::size_t kLastOfFirstPart = 3;

// One entry of the species index, read in place from the mapped file.
struct IndexEntry {
    std::uint64_t mask;      // elements of the species
    std::uint32_t position;  // in ThermoData::species of a whole load
    std::uint32_t size;      // of its record
};
static_assert(sizeof(IndexEntry) == kIndexEntryBytes, "an index entry is read as 16 bytes");

// The head of a species record, and one entry of its formula.
struct RecordHead {
    char name[32];  // NUL-padded
    std::uint32_t phase, n_intervals, n_atoms, zero;
    double molar_mass;
};
static_assert(sizeof(RecordHead) == kRecordHeadBytes, "a record's head is read as 56 bytes");
struct FormulaEntry {
    std::uint32_t element, zero;
    double count;
};
static_assert(sizeof(FormulaEntry) == kFormulaEntryBytes, "a formula entry is read as 16 bytes");

// The length of a NUL-padded name of 32 bytes: the place of its first NUL,
// or 32 without one. Read eight bytes at a time (a name is most often a
// few characters).
std::size_t name_length(const char (&name)[32]) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                  "the first byte of a word is its lowest");
    for (std::size_t at = 0; at < 32; at += 8) {
        std::uint64_t w;
        std::memcpy(&w, name + at, 8);
        // A byte of w is zero where this has its top bit set, the first of
        // them exactly (the carries run towards the later bytes).
        const std::uint64_t zero = (w - 0x0101010101010101u) & ~w & 0x8080808080808080u;
        if (zero != 0)
            return at + static_cast<std::size_t>(__builtin_ctzll(zero)) / 8;
    }
    return 32;
}

// Whether the eight bytes hold a NUL (a word with a zero byte has the top
// bit of that byte set here, and only then).
bool has_nul(const char (&bytes)[8]) {
    std::uint64_t w;
    std::memcpy(&w, bytes, 8);
    return ((w - 0x0101010101010101u) & ~w & 0x8080808080808080u) != 0;
}

// The check sum of a run of 8-byte words (a part of the file, or its head):
// sixteen interleaved Fletcher sums modulo 2^64, word k in lane k mod 16,
// the run padded with zero words to a multiple of sixteen; A and B are the
// sums of the lanes' first and second sums. A change of one word changes A,
// so every change of one byte is seen; B sees words exchanged, and changes
// of two words that cancel in A.
struct CheckSum {
    std::uint64_t a = 0, b = 0;
    bool operator==(const CheckSum& o) const { return a == o.a && b == o.b; }
};

// Adds the sixteen words at p to the lanes, held in vectors of V (two or
// four words each).
template <class V, std::size_t N>
__attribute__((always_inline)) inline void lane_step(const char* p, V (&a)[N], V (&b)[N]) {
    for (std::size_t v = 0; v < N; ++v) {
        V w;
        std::memcpy(&w, p + sizeof(V) * v, sizeof(V));
        a[v] += w;
        b[v] += a[v];
    }
}

template <class V>
__attribute__((always_inline)) inline CheckSum lane_sums(const char* data, std::size_t bytes) {
    constexpr std::size_t kStep = 128;
    V a[kStep / sizeof(V)] = {}, b[kStep / sizeof(V)] = {};
    std::size_t at = 0;
    for (; at + kStep <= bytes; at += kStep)
        lane_step(data + at, a, b);
    if (at < bytes) {
        char tail[kStep] = {};
        std::memcpy(tail, data + at, bytes - at);
        lane_step(tail, a, b);
    }
    CheckSum sum;
    for (std::size_t v = 0; v < kStep / sizeof(V); ++v) {
        for (std::size_t l = 0; l < sizeof(V) / 8; ++l) {
            sum.a += a[v][l];
            sum.b += b[v][l];
        }
    }
    return sum;
}

typedef std::uint64_t Lanes2 __attribute__((vector_size(16)));

#if defined(__x86_64__) && defined(__GNUC__) && __has_include(<sys/platform/x86.h>)
#define PT_SUM_AVX2 1
// Four words to a register where the processor has AVX2 (chosen at run
// time, from the C library's record of the processor, as the equilibrium's
// screen chooses AVX: the build targets plain x86-64).
typedef std::uint64_t Lanes4 __attribute__((vector_size(32)));
__attribute__((target("avx2"))) CheckSum lane_sums_avx2(const char* data, std::size_t bytes) {
    return lane_sums<Lanes4>(data, bytes);
}
#endif

CheckSum check_sum(const char* data, std::size_t bytes) {
#if defined(PT_SUM_AVX2)
    static const bool avx2 = CPU_FEATURE_ACTIVE(AVX2);
    if (avx2)
        return lane_sums_avx2(data, bytes);
#endif
    return lane_sums<Lanes2>(data, bytes);
}

// The message of a check sum that does not match: the bytes it covers.
std::string damaged(const std::string& path, std::size_t begin, std::size_t end) {
    return path + ": damaged data: the check sum of bytes " + std::to_string(begin) + " to "
           + std::to_string(end - 1) + " does not match";
}

// What the species of a load point into: the mapping, shared with the file
// it was loaded from, and their atom counts, one row per species.
struct LoadStorage {
    std::shared_ptr<const MappedFile> file;
    std::vector<double> atoms;
};

}  // namespace

struct ThermoFile::Impl {
    explicit Impl(const std::string& p)
        : path(p), mapping(std::make_shared<MappedFile>(p)), file(*mapping) {}
    std::string path;
    std::shared_ptr<const MappedFile> mapping;
    const MappedFile& file;
    // The element table is read in place: a run needs only a few of its
    // symbols and weights.
    std::size_t n_elements = 0;
    // upto[k]: species in the parts up to that of element k.
    const char* upto = nullptr;
    // sums[k]: the check sum of the species counted for element k and not
    // for the one before it.
    const char* sums = nullptr;
    std::size_t n_species = 0;
    std::size_t parts = 0;  // offset of the first part

    const char* symbol(std::size_t k) const {
        return file.data() + kHeaderBytes + kElementBytes * k;
    }
    double weight(std::size_t k) const {
        double w;
        std::memcpy(&w, symbol(k) + 8, 8);
        return w;
    }
    std::size_t species_upto(std::size_t k) const {
        std::uint32_t n;
        std::memcpy(&n, upto + 4 * k, 4);
        return n;
    }
    CheckSum stored_sum(std::size_t k) const {
        CheckSum sum;
        std::memcpy(&sum.a, sums + kSumBytes * k, 8);
        std::memcpy(&sum.b, sums + kSumBytes * k + 8, 8);
        return sum;
    }
};

ThermoFile::ThermoFile() = default;
ThermoFile::~ThermoFile() = default;

std::vector<std::string> ThermoFile::element_symbols() const {
    std::vector<std::string> out;
    if (impl_)
        for (std::size_t k = 0; k < impl_->n_elements; ++k)
            out.emplace_back(impl_->symbol(k));
    return out;
}

int ThermoFile::element_index(const std::string& symbol) const {
    if (!impl_ || symbol.size() >= 8)
        return -1;
    for (std::size_t k = 0; k < impl_->n_elements; ++k)
        if (std::strcmp(impl_->symbol(k), symbol.c_str()) == 0)
            return static_cast<int>(k);
    return -1;
}

bool ThermoFile::open(const std::string& path, std::string& error) {
    static_assert(sizeof(double) == 8, "the data file holds IEEE doubles");
    impl_.reset(new Impl(path));
    Impl& f = *impl_;
    if (!f.file.ok()) {
        error = path + ": cannot read thermodynamic data";
        impl_.reset();
        return false;
    }
    Fields in(f.file.data(), f.file.size());
    auto fail = [&](const char* what, std::size_t at) {
        error = path + ": " + what + " (byte " + std::to_string(at) + ")";
        impl_.reset();
        return false;
    };
    char magic[8];
    std::uint32_t version = 0, n_elements = 0, n_species = 0, zero = 1;
    double check = 0.0;
    std::uint64_t size = 0;
    if (!in.take(magic, 8) || std::memcmp(magic, "CPTHERMO", 8) != 0)
        return fail("not a thermodynamic data file", in.offset());
    if (!in.u32(version) || !in.u32(n_elements) || !in.u32(n_species) || !in.u32(zero)
        || !in.f64(check) || version != kVersion || zero != 0 || check != 1.5 || !in.take(&size, 8))
        return fail("unknown version or byte order of the data file", in.offset());
    if (n_elements == 0 || n_elements > 64 || n_species > 100000)
        return fail("implausible element or species count", in.offset());

    // Symbols NUL-padded, not empty; weights above zero.
    for (std::uint32_t i = 0; i < n_elements; ++i) {
        const std::size_t at = in.offset();
        char symbol[8];
        double weight = 0.0;
        if (!in.take(symbol, 8) || !in.f64(weight) || symbol[0] == '\0' || !has_nul(symbol)
            || !(weight > 0.0))
            return fail("bad element record", at);
    }
    f.n_elements = n_elements;
    const std::size_t at = in.offset();
    f.upto = f.file.data() + at;
    const std::size_t sums_at = at + 4 * std::size_t{n_elements + n_elements % 2};
    if (f.file.size() - at < sums_at - at + kSumBytes * (n_elements + 1))
        return fail("truncated species index", f.file.size());
    f.sums = f.file.data() + sums_at;
    for (std::size_t k = 0; k < n_elements; ++k)
        if (f.species_upto(k) > n_species || (k > 0 && f.species_upto(k) < f.species_upto(k - 1)))
            return fail("bad species index", at + 4 * k);
    if (f.species_upto(n_elements - 1) != n_species)
        return fail("bad species index", at);
    f.n_species = n_species;
    f.parts = sums_at + kSumBytes * (n_elements + 1);
    if (f.file.size() < size)
        return fail("truncated species record", f.file.size());
    if (f.file.size() > size)
        return fail("unexpected data after the last species", size);
    if (size > 0xffffffffu)
        return fail("data file larger than 4 GiB", 0);
    // The head: everything before its own check sum, the parts' sums included.
    if (!(check_sum(f.file.data(), f.parts - kSumBytes) == f.stored_sum(n_elements))) {
        error = damaged(path, 0, f.parts - kSumBytes);
        impl_.reset();
        return false;
    }
    return true;
}

bool ThermoFile::load(const std::vector<std::string>& elements, ThermoData& out,
                      std::string& error) const {
    std::uint64_t wanted = 0;
    for (const std::string& symbol : elements) {
        const int i = element_index(symbol);
        if (i >= 0)
            wanted |= std::uint64_t{1} << i;
    }
    return load_mask(wanted, out, error);
}

bool ThermoFile::load_all(ThermoData& out, std::string& error) const {
    return load_mask(~std::uint64_t{0}, out, error);
}

bool ThermoFile::load_mask(std::uint64_t wanted, ThermoData& out, std::string& error) const {
    static_assert(sizeof(ThermoInterval) == 11 * sizeof(double),
                  "an interval is read as 11 doubles");
    out = ThermoData();
    if (!impl_) {
        error = "no thermodynamic data file is open";
        return false;
    }
    const Impl& f = *impl_;
    const std::size_t n_file_elements = f.n_elements;
    const std::uint64_t all =
        n_file_elements == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n_file_elements) - 1;
    wanted &= all;
    if (wanted == 0)
        return true;
    // The file's element k becomes element position[k] of the data.
    int position[64];
    int electron = -1;
    std::size_t highest = 0;
    for (std::size_t k = 0; k < n_file_elements; ++k) {
        position[k] = -1;
        if ((wanted >> k & 1) == 0)
            continue;
        highest = k;
        position[k] = static_cast<int>(out.element_symbols.size());
        if (std::strcmp(f.symbol(k), "E") == 0)
            electron = position[k];
        out.element_symbols.emplace_back(f.symbol(k));
        out.atomic_weights.push_back(f.weight(k));
    }
    const std::size_t n_elements = out.element_symbols.size();

    // The species of these elements lie in the parts up to that of the
    // highest one; of those parts only the index entries are read, and the
    // records of the species kept.
    struct Pick {
        IndexEntry entry;
        std::uint32_t offset;  // of the record
    };
    std::vector<Pick> picks;
    bool sorted = true;  // the picks so far in the order of a whole load
    const std::size_t end = f.file.size();
    const std::size_t n_parts = std::max<std::size_t>(highest, kLastOfFirstPart) + 1;
    picks.reserve(f.species_upto(std::min(n_parts, n_file_elements) - 1));
    // The parts read, whose check sums are compared once their records pass.
    struct Extent {
        std::size_t part, begin, end;
    };
    Extent read[64];
    std::size_t n_read = 0;
    std::size_t at = f.parts, done = 0;
    for (std::size_t k = 0; k < n_parts && k < n_file_elements; ++k) {
        const std::size_t n = f.species_upto(k) - done;
        if (n == 0)
            continue;
        read[n_read] = {k, at, at};
        if ((end - at) / kIndexEntryBytes < n) {
            error = f.path + ": truncated species index (byte " + std::to_string(at) + ")";
            out = ThermoData();
            return false;
        }
        std::size_t offset = at + kIndexEntryBytes * n;
        for (std::size_t j = 0; j < n; ++j, at += kIndexEntryBytes) {
            IndexEntry e;
            std::memcpy(&e, f.file.data() + at, kIndexEntryBytes);
            // A species lies in the part of its highest element.
            const std::size_t part = std::max<std::size_t>(
                e.mask == 0 ? 0 : static_cast<std::size_t>(63 - __builtin_clzll(e.mask)),
                kLastOfFirstPart);
            if (e.mask == 0 || (e.mask & ~all) != 0 || part != std::max(k, kLastOfFirstPart)
                || e.position >= f.n_species || e.size < kRecordHeadBytes
                || end - offset < e.size) {
                error = f.path + ": bad species index entry (byte " + std::to_string(at) + ")";
                out = ThermoData();
                return false;
            }
            if ((e.mask & ~wanted) == 0) {
                sorted = sorted && (picks.empty() || !(e.position < picks.back().entry.position));
                picks.push_back({e, static_cast<std::uint32_t>(offset)});
            }
            offset += e.size;
        }
        at = offset;
        read[n_read++].end = offset;
        done = f.species_upto(k);
    }
    // In the order of a whole load: gases first, then condensed, each in
    // the order of thermo.inp (the order of a part already, so nothing to
    // do for the species of C, H, O and N).
    auto before = [](const Pick& a, const Pick& b) { return a.entry.position < b.entry.position; };
    if (!sorted)
        std::sort(picks.begin(), picks.end(), before);
    // The atom counts of all the species in one block, the intervals read
    // where they lie in the mapping: no allocation per species.
    auto storage = std::make_shared<LoadStorage>();
    storage->file = f.mapping;
    storage->atoms.assign(picks.size() * n_elements, 0.0);
    out.species.resize(picks.size());

    // A fault at byte `at` of the record being read.
    std::size_t record_offset = 0;
    auto fail = [&](const char* what, std::size_t at) {
        error = f.path + ": " + what + " (byte " + std::to_string(record_offset + at) + ")";
        out = ThermoData();
        return false;
    };
    for (std::size_t j = 0; j < picks.size(); ++j) {
        const Pick& pick = picks[j];
        const IndexEntry& e = pick.entry;
        Species& sp = out.species[j];
        // The index entry has checked that the record lies in the file and
        // holds at least its head; the head then gives its whole size.
        const char* const record = f.file.data() + pick.offset;
        record_offset = pick.offset;
        if (j > 0 && e.position == picks[j - 1].entry.position)
            return fail("species listed twice in the index", 0);
        RecordHead head;
        std::memcpy(&head, record, kRecordHeadBytes);
        // The name: NUL-padded, not empty.
        const std::size_t name_size = name_length(head.name);
        if (name_size == 0 || name_size == sizeof head.name)
            return fail("bad species record", 0);
        if (head.phase > 1 || head.n_intervals == 0 || head.n_intervals > kMaxIntervals
            || head.n_atoms == 0 || head.n_atoms > 64 || head.zero != 0 || !(head.molar_mass > 0.0)
            || e.size
                   != kRecordHeadBytes + kFormulaEntryBytes * head.n_atoms
                          + sizeof(ThermoInterval) * head.n_intervals)
            return fail("bad species record", kRecordHeadBytes);
        sp.name = std::string_view(record, name_size);
        sp.molar_mass = head.molar_mass;
        sp.condensed = head.phase == 1;
        double* const atoms = storage->atoms.data() + j * n_elements;
        std::uint64_t mask = 0;
        for (std::uint32_t a = 0; a < head.n_atoms; ++a) {
            FormulaEntry entry;
            std::memcpy(&entry, record + kRecordHeadBytes + kFormulaEntryBytes * a,
                        kFormulaEntryBytes);
            const std::uint32_t k = entry.element;
            const std::size_t after = kRecordHeadBytes + kFormulaEntryBytes * (a + 1);
            if (k >= n_file_elements || entry.zero != 0 || !std::isfinite(entry.count)
                || entry.count == 0.0 || (mask >> k & 1) != 0)
                return fail("bad species formula", after);
            // Only the elements of the index entry have a place in the load.
            if ((e.mask >> k & 1) == 0)
                return fail("species formula disagrees with the index", after);
            mask |= std::uint64_t{1} << k;
            atoms[position[k]] = entry.count;
        }
        if (mask != e.mask)
            return fail("species formula disagrees with the index",
                        kRecordHeadBytes + kFormulaEntryBytes * head.n_atoms);
        sp.atoms = DataSpan<double>(atoms, n_elements);
        sp.ion = electron >= 0 && atoms[electron] != 0.0;
        // An interval is stored as its 11 doubles in the order of the struct,
        // and used where it lies: every part of the file is a multiple of 8
        // bytes long (the record's size is checked above), so in the mapping
        // the intervals are as aligned as the struct needs.
        const char* const place = record + kRecordHeadBytes + kFormulaEntryBytes * head.n_atoms;
        if (reinterpret_cast<std::uintptr_t>(place) % alignof(ThermoInterval) != 0)
            return fail("misaligned species record", e.size);
        const ThermoInterval* const intervals = reinterpret_cast<const ThermoInterval*>(place);
        const std::uint32_t n_intervals = head.n_intervals;
        // Every interval not empty, each starting where the one before
        // ends; when not, the first fault of the first kind is reported,
        // else the first of the second.
        bool intervals_good = intervals[0].t_low < intervals[0].t_high;
        for (std::uint32_t k = 1; k < n_intervals; ++k)
            intervals_good = intervals_good && intervals[k].t_low < intervals[k].t_high
                             && intervals[k].t_low == intervals[k - 1].t_high;
        if (!intervals_good) {
            for (std::uint32_t k = 0; k < n_intervals; ++k)
                if (!(intervals[k].t_low < intervals[k].t_high))
                    return fail("bad temperature interval", e.size);
            return fail("temperature intervals not contiguous", e.size);
        }
        sp.intervals = DataSpan<ThermoInterval>(intervals, n_intervals);
        if (!sp.condensed) {
            sp.data_low = intervals[0].t_low;
            sp.data_high = intervals[n_intervals - 1].t_high;
        }
    }
    for (std::size_t r = 0; r < n_read; ++r) {
        const Extent& x = read[r];
        if (!(check_sum(f.file.data() + x.begin, x.end - x.begin) == f.stored_sum(x.part))) {
            error = damaged(f.path, x.begin, x.end);
            out = ThermoData();
            return false;
        }
    }
    out.storage = std::move(storage);
    return true;
}

bool load_thermo_data(const std::string& path, ThermoData& out, std::string& error) {
    ThermoFile file;
    out = ThermoData();
    return file.open(path, error) && file.load_all(out, error);
}

bool load_thermo_data(const std::string& path, const std::vector<std::string>& elements,
                      ThermoData& out, std::string& error) {
    ThermoFile file;
    out = ThermoData();
    return file.open(path, error) && file.load(elements, out, error);
}
