// The notes perf_table writes beside a table, "<table>.json": what the
// table is (fuel, oxidiser, model, area ratio, the versions and data it was
// made with). The viewer uses them only when they belong to the table read:
// the notes record the table's size and CRC-32, and a table replaced since
// (by another program, or copied without its notes) no longer matches them.
#ifndef PERF_VIEW_TABLE_NOTES_H
#define PERF_VIEW_TABLE_NOTES_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace perf_view {

// A JSON value, as far as the notes need one.
struct json_value {
    enum class kind { null, boolean, number, string, array, object };
    kind type = kind::null;
    bool boolean = false;
    double number = 0.0;
    std::string text;  // a string's value
    std::vector<json_value> items;
    std::vector<std::pair<std::string, json_value>> members;

    // The member of an object with this key, or null.
    const json_value* member(const std::string& key) const;
    // A string member's value, or "" when there is none.
    std::string string_member(const std::string& key) const;
};

// Parses a whole JSON text (RFC 8259). On failure returns false with the
// reason and its byte offset.
bool parse_json(const std::string& text, json_value& out, std::string& error);

struct table_notes {
    bool present = false;              // a notes file was found beside the table
    bool matches = false;              // ... and it belongs to the table read
    std::string path;                  // of the notes file
    std::string why_not;               // when present but not matching, or unreadable
    std::vector<std::string> summary;  // the notes' lines of facts
    std::string fuel, oxidiser;        // the propellants' names as the calculator has them
    std::string model_description;     // "frozen at the chamber composition", ...
};

// The CRC-32 of bytes (that of zlib; the notes record the table's).
std::uint32_t crc32_of(const std::string& bytes);

// Reads the notes of the table file at table_path whose bytes are given.
// A table without notes gives present false and no error.
table_notes read_notes(const std::string& table_path, const std::string& table_bytes);

}  // namespace perf_view

#endif
