// check_propellants: reads a propellant list with the calculator's own
// reader and fails, with the reader's message and line, when the calculator
// would refuse it. The build runs it on calculator/data/propellants.csv, so
// a bad row stops the build instead of every later run of the calculator.
//
// usage: check_propellants LIST
// Exit status 0 for a good list, 1 for a bad or unreadable one, 2 for a
// usage error. Element symbols are not checked: the calculator checks them
// against its data only where a row is used.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "propellants.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: check_propellants LIST\n");
        return 2;
    }
    const std::string path = argv[1];
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (!(in && text << in.rdbuf())) {
        std::fprintf(stderr, "%s: cannot read the propellant list\n", path.c_str());
        return 1;
    }
    PropellantTable table;
    std::string error;
    const auto any_element = [](const std::string&) { return true; };
    if (!parse_propellants(text.str(), path, any_element, table, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
