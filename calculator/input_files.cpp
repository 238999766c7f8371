#include "input_files.h"

#include "perf_table/crc32.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// Reads up to n bytes, again when a signal interrupts the read. On an
// error returns -1 with the error, having closed the file.
ssize_t read_some(int fd, void* buf, std::size_t n, const std::string& path, std::string& error) {
    for (;;) {
        const ssize_t got = read(fd, buf, n);
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            close(fd);
            return -1;
        }
    }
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
        const ssize_t got = read_some(fd, &text[have], text.size() - have, path, error);
        if (got < 0)
            return false;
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

}  // namespace

bool read_file(const std::string& path, std::string& text, std::string& error) {
    struct stat st;
    const int fd = open_regular(path, st, error);
    return fd >= 0 && read_open_file(fd, st, path, text, error);
}

FileText::~FileText() {
    if (mapped_ != nullptr)
        munmap(const_cast<char*>(mapped_), size_);
}

// The propellant list is read at every start: a regular file with a size is
// mapped, which copies nothing and touches its pages only through the
// file's cache (a read would fill as many fresh pages of the heap). A file
// without a size (as those of /proc) or one that cannot be mapped is read as
// read_file reads it; the errors are read_file's.
bool FileText::load(const std::string& path, std::string& error) {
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

bool file_crc32(const std::string& path, std::uint32_t& crc, std::uint64_t& bytes,
                std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::uint32_t c = 0;
    bytes = 0;
    unsigned char buf[65536];
    for (;;) {
        const ssize_t got = read_some(fd, buf, sizeof buf, path, error);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        c = pt_crc32_update(c, buf, static_cast<std::size_t>(got));
        bytes += static_cast<std::uint64_t>(got);
    }
    close(fd);
    crc = c;
    return true;
}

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

namespace {

// What the message of a thermodynamic data file that cannot be used adds:
// the system's reason when the file cannot be opened, and what to do. The
// build lays the data file beside the calculator, so a missing or damaged
// one is mended by building again (or installing again).
std::string thermo_file_advice(const std::string& path) {
    std::string why = ": the file is damaged or made for another version of the calculator";
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK) != 0)
        why = std::string(" (") + std::strerror(errno) + ")";
    return why
           + "; the calculator reads thermo.dat from its own folder: build the project again "
             "(cmake --build <build folder>), or install it again, to lay out a fresh copy of "
             "calculator/data/thermo.dat there";
}

}  // namespace

bool load_data(const std::string& folder, const std::vector<int>& numbers, CalculatorData& d,
               std::string& error) {
    if (!d.thermo_file.open(folder + "thermo.dat", error)) {
        error += thermo_file_advice(folder + "thermo.dat");
        return false;
    }
    const std::string path = folder + "propellants.csv";
    if (!d.propellant_text.load(path, error))
        return false;
    const ThermoFile& thermo = d.thermo_file;
    // The electron "E" is an element of the product data only (the charge
    // of the ions), never of a reactant.
    auto known = [&thermo](const std::string& symbol) {
        return symbol != "E" && thermo.element_index(symbol) >= 0;
    };
    // The list's index, written by the build beside it: when it is that of
    // the list as it is now, only the rows used are read. An index that
    // cannot be read is no index: the list is then read whole.
    std::string index, no_index;
    if (!read_file(folder + "propellants.idx", index, no_index))
        index.clear();
    return parse_propellants(d.propellant_text.view(), path, known, numbers, index, d.propellants,
                             error);
}

void add_elements(const std::vector<ElementCount>& formula, std::vector<std::string>& elements) {
    for (const ElementCount& e : formula)
        if (std::find(elements.begin(), elements.end(), e.symbol) == elements.end())
            elements.push_back(e.symbol);
}

bool load_species(CalculatorData& d, const std::vector<std::string>& elements, std::string& error) {
    return d.thermo_file.load(elements, d.thermo, error);
}
