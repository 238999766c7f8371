// Line-by-line reading shared by the deck and the propellant list: both are
// text files whose lines may end in CR LF and where "#" starts a comment that
// runs to the end of the line.
#pragma once

#include <cstddef>
#include <string>

// Takes the next line of text from pos on, without its line end and without
// any comment, advances pos past it and returns true; false at the end.
inline bool next_line(const std::string& text, std::size_t& pos, std::string& line) {
    if (pos >= text.size()) return false;
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    line.assign(text, pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    return true;
}
