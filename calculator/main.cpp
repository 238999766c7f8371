// cpropep: chemical-equilibrium rocket performance of a propellant mixture.
//
//   cpropep -f <deck>
//       solves the problems of the deck (see deck.h) and prints the report
//       (see report.h) on standard output;
//   cpropep --grid <ratios> <pressures> <area ratio> <fuel name> <fuel number> <oxidiser number>
//       solves a whole grid of frozen problems and prints one line of four
//       numbers per point (see batch.h);
//   runcp <ratios> <pressures> <area ratio> <fuel name> <fuel number> <oxidiser number>
//       started by a name whose last part is "runcp", the run folder's grid
//       script: the grid mode of the calculator cpropep/cpropep beside it
//       (see grid_script.h).
//
// The data files "thermo.dat" and "propellants.csv" are read from the folder
// that holds the executable.
//
// Exit status: 0 after a successful calculation; 2 for a bad command line,
// deck or data file; 3 when a problem has no solution; 1 when the output
// cannot be written; 4 when memory runs out. Every failure prints one line
// on standard error and nothing on standard output.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch.h"
#include "deck.h"
#include "grid_script.h"
#include "performance.h"
#include "propellants.h"
#include "report.h"
#include "station_report.h"
#include "thermo.h"
#include "transport.h"

// Deck mode's memory. A run of a deck is a short process that allocates
// a few hundred blocks, about 100 KB in all, and frees about two thirds of
// them; on this machine every page that it makes present costs about as
// much as the solve's thousand slowest instructions, and the C library's
// allocator spent about 150 instructions on each allocation and as many on
// each free. Deck mode takes its blocks instead from one region mapped at
// the start, its pages made present by that one system call, and sized to
// what a run of a deck of one problem holds at once: the free blocks are
// reused. Each block is an 8-byte head holding its size (a multiple of 16,
// the head included) and the caller's bytes, 16-byte aligned. The free
// blocks below the top of the region are kept in a list by address, each
// merged with its free neighbours, and the top comes down where a freed
// block reaches it; an allocation takes the first free block of the list
// that is large enough, else the top. A block that does not fit comes from
// the C library's allocator, as do all blocks outside deck mode (grid
// mode's workers free and reuse theirs), and those allocated before the
// region exists. The address sanitizer keeps its own allocator, to see
// every block.
#if defined(__SANITIZE_ADDRESS__)
#define CPROPEP_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CPROPEP_OWN_ALLOCATOR 0
#endif
#endif
#ifndef CPROPEP_OWN_ALLOCATOR
#define CPROPEP_OWN_ALLOCATOR 1
#endif

namespace {

// A free block of the region: its head's size, then the next free block
// above it (16 bytes: the smallest block).
struct FreeBlock {
    std::size_t size;
    FreeBlock* next;
};

struct DeckArena {
    char* begin = nullptr;  // the region, or null before (and outside) deck mode
    std::size_t size = 0;
    char* top = nullptr;  // the head of the next block taken from the top
    char* end = nullptr;
    FreeBlock* free = nullptr;  // the free blocks below the top, ascending
};
DeckArena deck_arena;  // zeros: set before any dynamic initialisation

// What a run of a deck of one problem of four elements holds at once, with
// the blocks it leaves free between them: about 73 KB, and 85 KB where the
// solve needs the gases' coefficients of two ranges of T (a fuel-rich or a
// very lean mixture), or with a fifth element. A page made present and left
// unused costs as much as one made present on demand, so the region holds
// all of the first case but its last block or two (a station's
// composition, under 1 KB), and the blocks that do not fit come from the
// C library's allocator: those few from the page that its free top starts
// in, which is present already (it wrote the head of that free top there
// at the start).
constexpr std::size_t kDeckArenaBytes = std::size_t{72} << 10;

void start_deck_arena() {
#if CPROPEP_OWN_ALLOCATOR
    void* p = mmap(nullptr, kDeckArenaBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED)
        return;  // every block from the C library's allocator
    deck_arena.begin = static_cast<char*>(p);
    deck_arena.size = kDeckArenaBytes;
    deck_arena.top = deck_arena.begin + 8;  // a head at 8 mod 16: the bytes at 0 mod 16
    deck_arena.end = deck_arena.begin + kDeckArenaBytes;
#endif
}

}  // namespace

#if CPROPEP_OWN_ALLOCATOR
// Blocks aligned as operator new's must be, for any type without an
// alignment of its own.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ == 16, "blocks of the region are 16-byte aligned");

void* operator new(std::size_t n) {
    DeckArena& a = deck_arena;
    if (n < a.size) {  // (never true outside deck mode, where the size is 0)
        const std::size_t need = (n + 8 + 15) & ~std::size_t{15};
        for (FreeBlock** link = &a.free; *link != nullptr; link = &(*link)->next) {
            FreeBlock* const f = *link;
            if (f->size < need)
                continue;
            if (f->size > need) {  // the rest stays free, in the same place of the list
                FreeBlock* const rest = reinterpret_cast<FreeBlock*>(reinterpret_cast<char*>(f) + need);
                rest->size = f->size - need;
                rest->next = f->next;
                *link = rest;
                f->size = need;
            } else {
                *link = f->next;
            }
            return reinterpret_cast<char*>(f) + 8;
        }
        if (need <= static_cast<std::size_t>(a.end - a.top)) {
            char* const head = a.top;
            *reinterpret_cast<std::size_t*>(head) = need;
            a.top = head + need;
            return head + 8;
        }
    }
    for (;;) {
        if (void* p = std::malloc(n == 0 ? 1 : n))
            return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

void* operator new[](std::size_t n) { return operator new(n); }

void operator delete(void* p) noexcept {
    DeckArena& a = deck_arena;
    if (reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(a.begin) >= a.size) {
        std::free(p);
        return;
    }
    FreeBlock* b = reinterpret_cast<FreeBlock*>(static_cast<char*>(p) - 8);
    auto end_of = [](const FreeBlock* f) { return reinterpret_cast<const char*>(f) + f->size; };
    // The link to the block below b in the list, and the link where b goes.
    FreeBlock** below = nullptr;
    FreeBlock** link = &a.free;
    while (*link != nullptr && *link < b) {
        below = link;
        link = &(*link)->next;
    }
    FreeBlock* const above = *link;
    if (below != nullptr && end_of(*below) == reinterpret_cast<const char*>(b)) {
        (*below)->size += b->size;
        b = *below;
        link = below;
    }
    if (above != nullptr && end_of(b) == reinterpret_cast<const char*>(above)) {
        b->size += above->size;
        b->next = above->next;
    } else {
        b->next = above;
    }
    if (end_of(b) == a.top) {  // the last block below the top: the top comes down
        *link = nullptr;
        a.top = reinterpret_cast<char*>(b);
    } else {
        *link = b;
    }
}

void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
#endif

namespace {

constexpr int kExitOutput = 1;
constexpr int kExitInput = 2;
constexpr int kExitNoSolution = 3;
constexpr int kExitMemory = 4;

// Written with no allocation when memory has run out.
constexpr char kOutOfMemoryLine[] =
    "cpropep: out of memory: free some memory or raise the process's limit\n";

void write_out_of_memory() {
    ssize_t ignored = write(2, kOutOfMemoryLine, sizeof kOutOfMemoryLine - 1);
    (void)ignored;
}

[[noreturn]] void die(int status, const std::string& message) {
    std::string line = message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);  // whole, even past a NUL from the input
    std::exit(status);
}

[[noreturn]] void usage(const std::string& why) {
    die(kExitInput,
        "cpropep: " + why +
            " (usage: cpropep -f <deck> | cpropep --grid <ratios> <pressures> <area ratio> "
            "<fuel name> <fuel number> <oxidiser number>)");
}

// Decks and propellant lists are a few hundred bytes; a larger file is not
// one (and a device such as /dev/zero would never end).
constexpr std::size_t kMaxInputBytes = 1 << 20;

// Opens a file to read: only a regular file, as a pipe with no writer would
// block for ever (the open does not wait, with O_NONBLOCK, and the check
// comes before any read). Returns the descriptor, or -1 with the error.
int open_regular(const std::string& path, struct stat& st, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + " is not a regular file: give the name of a file";
        close(fd);
        return -1;
    }
    return fd;
}

// Reads the whole of an open regular file into text and closes it.
bool read_open_file(int fd, const struct stat& st, const std::string& path, std::string& text,
                    std::string& error) {
    // (O_NONBLOCK stays: it has no effect on the reads of a regular file.)
    // Read straight into the text, sized from the file with one byte to
    // spare to see its end at once (the file has grown meanwhile when that
    // byte is filled too: it is then read on in larger steps, to one byte
    // past the limit).
    std::size_t size =
        st.st_size > 0 ? std::min<std::size_t>(static_cast<std::size_t>(st.st_size), kMaxInputBytes)
                       : 0;
    text.resize(size > 0 ? size + 1 : 4096);
    std::size_t have = 0;
    for (;;) {
        if (have == text.size())
            text.resize(std::min(2 * text.size(), kMaxInputBytes + 1));
        const ssize_t got = read(fd, &text[have], text.size() - have);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = "cannot read " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (got == 0)
            break;
        const bool short_read = static_cast<std::size_t>(got) < text.size() - have;
        have += static_cast<std::size_t>(got);
        if (have > kMaxInputBytes) {
            error = path + " is larger than 1 MiB: not a deck or propellant list";
            close(fd);
            return false;
        }
        // A file with a size ends where a read stops short (files without
        // one, as those of /proc, are read until a read returns nothing).
        if (short_read && size > 0)
            break;
    }
    text.resize(have);
    close(fd);
    return true;
}

bool read_file(const std::string& path, std::string& text, std::string& error) {
    struct stat st;
    const int fd = open_regular(path, st, error);
    return fd >= 0 && read_open_file(fd, st, path, text, error);
}

// The text of a file, mapped into memory where it can be (read otherwise).
class FileText {
  public:
    FileText() = default;
    FileText(const FileText&) = delete;
    FileText& operator=(const FileText&) = delete;
    ~FileText() {
        if (mapped_ != nullptr)
            munmap(const_cast<char*>(mapped_), size_);
    }
    // The propellant list is read at every start: a regular file with a
    // size is mapped, which copies nothing and touches its pages only
    // through the file's cache (a read would fill as many fresh pages of
    // the heap). A file without a size (as those of /proc) or one that
    // cannot be mapped is read as read_file reads it; the errors are
    // read_file's.
    bool load(const std::string& path, std::string& error) {
        struct stat st;
        const int fd = open_regular(path, st, error);
        if (fd < 0)
            return false;
        if (st.st_size > static_cast<off_t>(kMaxInputBytes)) {
            error = path + " is larger than 1 MiB: not a deck or propellant list";
            close(fd);
            return false;
        }
        if (st.st_size > 0) {
            void* p =
                mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                close(fd);
                mapped_ = static_cast<const char*>(p);
                size_ = static_cast<std::size_t>(st.st_size);
                return true;
            }
        }
        return read_open_file(fd, st, path, read_, error);
    }
    std::string_view view() const {
        return mapped_ != nullptr ? std::string_view(mapped_, size_) : std::string_view(read_);
    }

  private:
    const char* mapped_ = nullptr;
    std::size_t size_ = 0;
    std::string read_;
};

// Folder of the running executable, with a trailing "/".
std::string executable_folder(const char* argv0) {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path =
        n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string(argv0 ? argv0 : "");
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "./";
    return path.substr(0, slash + 1);
}

void write_out(const std::string& text, void (*fail)(int, const std::string&) = die) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(1, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(kExitOutput,
                 std::string("cpropep: cannot write the report: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

// The end of grid mode once its points have been handed out: a worker held
// up on a point that the others solved again may still be finishing it, so
// the process ends at once, without the destructors and exit handlers that
// std::exit runs, and without unmapping the workers' stacks one by one
// (which would interrupt every processor they ran on) or freeing the data
// piece by piece. Both streams are unbuffered writes here.
[[noreturn]] void end_grid(int status, const std::string& message) {
    if (!message.empty()) {
        const std::string line = message + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    std::_Exit(status);
}

struct Data {
    ThermoFile thermo_file;
    ThermoData thermo;
    PropellantTable propellants;
    // The propellant list's text, kept to the end: a run ends without
    // unmapping it (one system call fewer per run).
    FileText propellant_text;
};

// Opens the thermodynamic data and reads the propellant list, keeping the
// rows of the propellants with the given numbers (and of their blends'
// components); the species are loaded later, by load_species, once the
// mixture's elements are known.
void load_data(const std::string& folder, const std::vector<int>& numbers, Data& d) {
    std::string error;
    if (!d.thermo_file.open(folder + "thermo.dat", error))
        die(kExitInput, "cpropep: " + error);
    const std::string path = folder + "propellants.csv";
    FileText& text = d.propellant_text;
    if (!text.load(path, error))
        die(kExitInput, "cpropep: " + error);
    const ThermoFile& thermo = d.thermo_file;
    // The electron "E" is an element of the product data only (the charge
    // of the ions), never of a reactant.
    auto known = [&thermo](const std::string& symbol) {
        return symbol != "E" && thermo.element_index(symbol) >= 0;
    };
    if (!parse_propellants(text.view(), path, known, numbers, d.propellants, error))
        die(kExitInput, "cpropep: " + error);
}

void add_elements(const std::vector<ElementCount>& formula, std::vector<std::string>& elements) {
    for (const ElementCount& e : formula) {
        bool seen = false;
        for (const std::string& s : elements)
            seen = seen || s == e.symbol;
        if (!seen)
            elements.push_back(e.symbol);
    }
}

// Loads the species made of the given elements: a run of a few elements
// reads only the records of their few species.
void load_species(Data& d, const std::vector<std::string>& elements) {
    std::string error;
    if (!d.thermo_file.load(elements, d.thermo, error))
        die(kExitInput, "cpropep: " + error);
}

// Ends a successful run here, in the shipped program: the process's memory
// goes back to the system whole, so it does not free its data piece by
// piece first, nor unmap the data file (the table tool starts one run per
// point, and that freeing cost about as much as writing the report). Under
// the address sanitizer it returns, and the run ends as any other, so that
// the leak check sees every allocation freed.
void end_without_freeing() {
#if !defined(__SANITIZE_ADDRESS__)
    std::exit(0);
#endif
}

int run_deck(const char* argv0, const std::string& deck_path) {
    start_deck_arena();
    std::string text, error;
    if (!read_file(deck_path, text, error))
        die(kExitInput, "cpropep: " + error);
    Deck deck;
    if (!parse_deck(text, deck_path, deck, error))
        die(kExitInput, error);

    Data d;
    std::vector<int> numbers;
    for (const DeckPropellant& dp : deck.propellants)
        numbers.push_back(dp.number);
    load_data(executable_folder(argv0), numbers, d);

    std::vector<Problem> problems;
    if (!deck_problems(deck, deck_path, d.propellants, problems, error))
        die(kExitInput, error);
    std::vector<std::string> elements;
    for (const Problem& p : problems)
        for (const Reactant& r : p.reactants)
            add_elements(r.formula, elements);
    for (const DeckPropellant& dp : deck.propellants)
        add_elements(d.propellants.find(dp.number)->formula, elements);
    // A problem with ions also needs the ions and the electron.
    for (const Problem& p : problems)
        if (p.ions)
            add_elements({{"E", 1.0}}, elements);
    load_species(d, elements);

    // The transport data, read only for a deck that asks for transport.
    TransportData transport;
    for (Problem& p : problems)
        if (p.transport) {
            if (transport.records.empty()
                && !load_transport_data(executable_folder(argv0) + "trans.dat", transport, error))
                die(kExitInput, "cpropep: " + error);
            p.transport_data = &transport;
        }

    std::vector<CompositionLine> composition;
    std::vector<std::vector<Reactant>> propellant_reactants;
    for (const DeckPropellant& dp : deck.propellants) {
        // One line per deck line; a blend's moles are those of its components.
        const PropellantInfo* p = d.propellants.find(dp.number);
        std::vector<PropellantComponent> components;
        if (!propellant_components(d.propellants, *p, components, error))
            die(kExitInput, deck_path + ":" + std::to_string(dp.line) + ": " + error);
        double moles = 0.0;
        for (const PropellantComponent& c : components) {
            const double molar_mass = formula_molar_mass(d.thermo, c.row->formula, error);
            if (!(molar_mass > 0.0))
                die(kExitInput, "cpropep: propellants.csv:" + std::to_string(c.row->line) + ": "
                                    + (error.empty() ? "formula has no mass" : error));
            moles += dp.mass_g * c.fraction / molar_mass;
        }
        composition.push_back({p->number, p->name, moles, dp.mass_g, p->formula_text});
        propellant_reactants.emplace_back();
        add_reactants(components, dp.mass_g, propellant_reactants.back());
    }

    // The problems are solved first and the report written after them, in
    // the memory that the solves have given back; so is the list of their
    // results, made after the first.
    std::vector<Performance> results;
    for (std::size_t i = 0; i < problems.size(); ++i) {
        Performance perf;
        if (!rocket_performance(d.thermo, problems[i], perf, error))
            die(kExitNoSolution, deck_path + ":" + std::to_string(deck.problems[i].line)
                                     + ": no solution: " + error);
        if (i == 0)
            results.reserve(problems.size());
        results.push_back(std::move(perf));
    }
    // Room for the whole report at once (a block of results is about 3 KB):
    // it does not grow step by step, each step a copy.
    std::string report;
    report.reserve(1024 + 4096 * problems.size());
    append_composition(report, composition);
    // The mixture ratios under the composition for a deck that asks for
    // more than the infinite-area chamber with one exit (the report of such
    // a deck is as it always was).
    bool extended = false;
    for (const Problem& p : problems)
        extended = extended || extended_problem(p);
    if (extended)
        append_mixture_ratios(report, mixture_ratios(d.thermo, propellant_reactants));
    for (std::size_t i = 0; i < problems.size(); ++i)
        append_results(report, problems[i], results[i]);
    write_out(report);
    end_without_freeing();
    return 0;
}

// Grid mode with the data files of the given folder (ending in '/').
int run_grid_mode(const std::string& data_folder, const std::vector<std::string>& args) {
    GridArgs grid;
    std::string error;
    if (!parse_grid_args(args, grid, error))
        die(kExitInput, "cpropep: " + error);
    // The workers start now and get ready while this thread loads the data
    // (which outlives them).
    Data d;
    GridWorkers workers(grid_threads(grid.oxidiser_grams.size() * grid.pressures_psi.size(), 0));
    load_data(data_folder, {grid.fuel_number, grid.oxidiser_number}, d);
    // The elements of both propellants, a blend's those of its components
    // (run_grid reports an unknown number or a broken blend itself).
    std::vector<std::string> elements;
    for (const int number : {grid.fuel_number, grid.oxidiser_number}) {
        const PropellantInfo* p = d.propellants.find(number);
        std::vector<PropellantComponent> components;
        if (p && propellant_components(d.propellants, *p, components, error))
            for (const PropellantComponent& c : components)
                add_elements(c.row->formula, elements);
    }
    error.clear();
    load_species(d, elements);
    std::string out;
    GridStatus status;
    try {
        status = run_grid(d.thermo, d.propellants, grid, workers, out, error);
    } catch (const std::bad_alloc&) {
        write_out_of_memory();
        std::_Exit(kExitMemory);  // see end_grid
    }
    switch (status) {
        case GridStatus::ok:
            break;
        case GridStatus::unknown_propellant:
            end_grid(kExitInput, "cpropep: " + error);
        case GridStatus::no_solution:
            end_grid(kExitNoSolution, "cpropep: " + error);
    }
    write_out(out, end_grid);
    end_grid(0, "");
}

}  // namespace

static int run_main(int argc, char** argv) {
    const char* argv0 = argc > 0 ? argv[0] : "cpropep";
    if (argc > 0 && started_as_grid_script(argv[0]))
        return run_grid_script(argc, argv, run_grid_mode);
    if (argc < 2)
        usage("no arguments");
    const std::string option = argv[1];
    if (option == "-f") {
        if (argc != 3)
            usage("-f takes one deck file");
        return run_deck(argv0, argv[2]);
    }
    if (option == "--grid") {
        std::vector<std::string> args(argv + 2, argv + argc);
        return run_grid_mode(executable_folder(argv0), args);
    }
    usage("unknown option \"" + option + "\"");
}

int main(int argc, char** argv) {
    try {
        return run_main(argc, argv);
    } catch (const std::bad_alloc&) {
        write_out_of_memory();
        return kExitMemory;
    }
}
