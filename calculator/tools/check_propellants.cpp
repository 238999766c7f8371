// check_propellants: reads a propellant list with the calculator's own
// reader and fails, with the reader's message and line, when the calculator
// would refuse it. The build runs it on calculator/data/propellants.csv, so
// a bad row stops the build instead of every later run of the calculator.
// Given an index file too, it writes there the index of the good list
// (make_propellant_index), through which a run reads only the rows it uses;
// the file appears under its name only when whole.
//
// usage: check_propellants LIST [INDEX]
// Exit status 0 for a good list (and its index written), 1 for a bad or
// unreadable list or an index that cannot be written, 2 for a usage error.
// Element symbols are not checked: the calculator checks them against its
// data only where a row is used.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "propellants.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: check_propellants LIST [INDEX]\n");
        return 2;
    }
    const std::string path = argv[1];
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (!(in && text << in.rdbuf())) {
        std::fprintf(stderr, "%s: cannot read the propellant list\n", path.c_str());
        return 1;
    }
    std::string index, error;
    if (!make_propellant_index(text.str(), path, index, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (argc == 3) {
        const std::string index_path = argv[2];
        const std::string part = index_path + ".new";
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(index.data(), static_cast<std::streamsize>(index.size()));
        out.close();
        if (out.fail() || std::rename(part.c_str(), index_path.c_str()) != 0) {
            std::remove(part.c_str());
            std::fprintf(stderr, "%s: cannot write the index\n", index_path.c_str());
            return 1;
        }
    }
    return 0;
}
