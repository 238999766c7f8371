// The calculator's input files: a deck, and the data files "thermo.dat" and
// "propellants.csv" in the folder that holds the executable.
//
// Every function that can fail returns false with one line of error text
// naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "propellants.h"
#include "thermo.h"

// Reads the whole of a regular file (a deck): a pipe or a device is refused,
// as is a file larger than 1 MiB.
bool read_file(const std::string& path, std::string& text, std::string& error);

// The text of a file, mapped into memory where it can be (read otherwise),
// with read_file's refusals. Not copyable.
class FileText {
  public:
    FileText() = default;
    FileText(const FileText&) = delete;
    FileText& operator=(const FileText&) = delete;
    ~FileText();
    bool load(const std::string& path, std::string& error);
    std::string_view view() const {
        return mapped_ != nullptr ? std::string_view(mapped_, size_) : std::string_view(read_);
    }

  private:
    const char* mapped_ = nullptr;
    std::size_t size_ = 0;
    std::string read_;
};

// The CRC-32 (that of zlib and PNG, polynomial 0xEDB88320) of a file's
// bytes, and their count: the digest by which a table's notes name the
// data files it was made with. Returns false with the error text when the
// file cannot be read.
bool file_crc32(const std::string& path, std::uint32_t& crc, std::uint64_t& bytes,
                std::string& error);

// Folder of the running executable (every link followed), with a trailing
// "/"; argv0's when the system does not tell.
std::string executable_folder(const char* argv0);

// What a run reads from the data files.
struct CalculatorData {
    ThermoFile thermo_file;
    ThermoData thermo;  // the species of the run's elements, once loaded
    PropellantTable propellants;
    // The propellant list's text, kept to the end: a run ends without
    // unmapping it (one system call fewer per run).
    FileText propellant_text;
};

// Opens the thermodynamic data of the folder (ending in '/') and reads its
// propellant list, keeping the rows of the propellants with the given
// numbers (and of their blends' components); the species are loaded later,
// by load_species, once the mixture's elements are known.
bool load_data(const std::string& folder, const std::vector<int>& numbers, CalculatorData& d,
               std::string& error);

// Adds to elements, in their order, those of formula not in it yet.
void add_elements(const std::vector<ElementCount>& formula, std::vector<std::string>& elements);

// Loads the species made of the given elements: a run of a few elements
// reads only the records of their few species.
bool load_species(CalculatorData& d, const std::vector<std::string>& elements, std::string& error);
