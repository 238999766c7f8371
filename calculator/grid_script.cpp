#include "grid_script.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kCalculator[] = "/cpropep/cpropep";

// A build id: the bytes of a GNU build-id note (a hash of the linked
// program), or none (size 0).
struct BuildId {
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
};

// The build id among the notes in [notes, notes + size), if any: a note
// segment aligned to 8 bytes pads its notes' parts to 8, any other to 4.
BuildId find_build_id(const unsigned char* notes, std::size_t size, std::size_t align) {
    const std::size_t pad = align == 8 ? 7 : 3;
    auto note_align = [pad](std::size_t n) { return (n + pad) & ~pad; };
    std::size_t at = 0;
    while (size - at >= sizeof(ElfW(Nhdr))) {
        ElfW(Nhdr) note;
        std::memcpy(&note, notes + at, sizeof note);
        const std::size_t name_at = at + sizeof note;
        const std::size_t name_size = note_align(note.n_namesz);
        const std::size_t desc_size = note_align(note.n_descsz);
        if (name_size > size - name_at || desc_size > size - name_at - name_size)
            break;
        const std::size_t desc_at = name_at + name_size;
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4
            && std::memcmp(notes + name_at, "GNU", 4) == 0 && note.n_descsz > 0)
            return {notes + desc_at, note.n_descsz};
        at = desc_at + desc_size;
    }
    return {};
}

// This program's build id, from its note segments in memory.
BuildId own_build_id() {
    BuildId id;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, std::size_t, void* data) {
            BuildId& found = *static_cast<BuildId*>(data);
            for (ElfW(Half) i = 0; i < info->dlpi_phnum && found.size == 0; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type == PT_NOTE)
                    found = find_build_id(
                        reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr),
                        ph.p_memsz, ph.p_align);
            }
            return 1;  // the first object is the program itself
        },
        &id);
    return id;
}

// The build id of the program whose first bytes are head[0, n), if its
// notes lie within them (the linker puts them right after the headers).
BuildId file_build_id(const unsigned char* head, std::size_t n) {
    ElfW(Ehdr) eh;
    if (n < sizeof eh)
        return {};
    std::memcpy(&eh, head, sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_phentsize != sizeof(ElfW(Phdr))
        || eh.e_phoff > n || (n - eh.e_phoff) / sizeof(ElfW(Phdr)) < eh.e_phnum)
        return {};
    for (ElfW(Half) i = 0; i < eh.e_phnum; ++i) {
        ElfW(Phdr) ph;
        std::memcpy(&ph, head + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type != PT_NOTE || ph.p_offset > n || ph.p_filesz > n - ph.p_offset)
            continue;
        const BuildId id = find_build_id(head + ph.p_offset, ph.p_filesz, ph.p_align);
        if (id.size > 0)
            return id;
    }
    return {};
}

// Whether path names a program this process may run that is this same
// program; if so, sets folder to the folder that holds it, as the program
// started by that name would find itself (every link followed), ending in
// '/'.
bool same_program(const std::string& path, std::string& folder) {
    const BuildId own = own_build_id();
    if (own.size == 0)
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool same = false;
    struct stat st;
    unsigned char head[4096];
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
        && faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0) {
        const ssize_t n = pread(fd, head, sizeof head, 0);
        const BuildId id = n > 0 ? file_build_id(head, static_cast<std::size_t>(n)) : BuildId{};
        same = id.size == own.size && std::memcmp(id.bytes, own.bytes, own.size) == 0;
    }
    if (same) {
        char link[64], where[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, where, sizeof where);
        if (n > 0 && n < static_cast<ssize_t>(sizeof where) && where[0] == '/') {
            const std::string found(where, static_cast<std::size_t>(n));
            folder = found.substr(0, found.rfind('/') + 1);
        } else {
            same = false;  // no name to find its data by: started instead
        }
    }
    close(fd);
    return same;
}

}  // namespace

bool started_as_grid_script(const char* argv0) {
    if (argv0 == nullptr)
        return false;
    const char* slash = std::strrchr(argv0, '/');
    return std::strcmp(slash != nullptr ? slash + 1 : argv0, "runcp") == 0;
}

int run_grid_script(int argc, char** argv,
                    int (*grid_mode)(const std::string& data_folder,
                                     const std::vector<std::string>& args)) {
    const char* name = argc > 0 && argv[0] != nullptr ? argv[0] : "runcp";
    const char* slash = std::strrchr(name, '/');
    std::string path = slash != nullptr ? std::string(name, static_cast<std::size_t>(slash - name))
                                        : std::string(".");
    path += kCalculator;

    std::string folder;
    if (same_program(path, folder))
        return grid_mode(folder, std::vector<std::string>(argv + 1, argv + argc));

    std::vector<char*> args;
    args.reserve(static_cast<std::size_t>(argc) + 2);
    args.push_back(&path[0]);
    args.push_back(const_cast<char*>("--grid"));
    for (int k = 1; k < argc; ++k)
        args.push_back(argv[k]);
    args.push_back(nullptr);
    execv(path.c_str(), args.data());

    const int failure = errno;
    std::fprintf(stderr, "%s: cannot run %s: %s\n", name, path.c_str(), std::strerror(failure));
    return failure == ENOENT || failure == ENOTDIR ? 127 : 126;
}
