// Reads a calculator report the way the table tool does, so that the tests
// see what the tool will take from it:
//  - lines of at most 255 characters (a longer line is read as several);
//  - the three lines after the first line holding "Propellant composition"
//    each give a name field: the text after the first run of two blanks, up
//    to the next run of two blanks (or the end of the line, line end kept);
//  - the last item after the last blank of the line holding "Isp/g" and of
//    the lines beginning "C*", "Cf" and "Pressure", read as by atof; a later
//    line of a kind overrides an earlier one.
#pragma once

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

struct ToolReading {
    std::vector<std::optional<std::string>> names;  // the name fields read
    double isp = 0, cs = 0, cf = 0, ep = 0;
};

inline std::optional<std::string> tool_name_field(const std::string& line) {
    std::size_t start = std::string::npos;
    for (std::size_t p = 2; p <= line.size(); ++p)
        if (line[p - 1] == ' ' && line[p - 2] == ' ' && (p == line.size() || line[p] != ' ')) {
            start = p;
            break;
        }
    if (start == std::string::npos)
        return std::nullopt;
    for (std::size_t q = start; q + 2 < line.size(); ++q)
        if (line[q] != ' ' && line[q + 1] == ' ' && line[q + 2] == ' ')
            return line.substr(start, q + 1 - start);
    return line.substr(start);
}

inline double tool_number(const std::string& line) {
    const std::size_t blank = line.rfind(' ');
    return std::atof(line.c_str() + (blank == std::string::npos ? 0 : blank + 1));
}

inline ToolReading read_like_the_tool(const std::string& report) {
    // Cut into the pieces that a 256-character line buffer reads.
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < report.size()) {
        std::size_t end = report.find('\n', pos);
        end = end == std::string::npos ? report.size() : end + 1;
        if (end - pos > 255)
            end = pos + 255;
        lines.push_back(report.substr(pos, end - pos));
        pos = end;
    }
    ToolReading r;
    int countdown = 0;
    bool have_name = false;
    for (const std::string& line : lines) {
        if (--countdown >= 0) {
            const std::optional<std::string> name = tool_name_field(line);
            r.names.push_back(name);
            have_name = name.has_value();
            if (!name || *name == "Name" || *name == "NITROUS OXIDE")
                continue;
        }
        if (!have_name && line.find("Propellant composition") != std::string::npos)
            countdown = 3;
        if (line.find("Isp/g") != std::string::npos)
            r.isp = tool_number(line);
        else if (line.compare(0, 2, "C*") == 0)
            r.cs = tool_number(line);
        else if (line.compare(0, 2, "Cf") == 0)
            r.cf = tool_number(line);
        else if (line.compare(0, 8, "Pressure") == 0)
            r.ep = tool_number(line);
    }
    return r;
}
