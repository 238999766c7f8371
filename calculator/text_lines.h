// Line-by-line reading shared by the deck and the propellant list: both are
// text files whose lines may end in CR LF and where "#" starts a comment that
// runs to the end of the line.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// Takes the next line of text from pos on, without its line end and without
// any comment, advances pos past it and returns true; false at the end.
inline bool next_line(const std::string& text, std::size_t& pos, std::string& line) {
    if (pos >= text.size())
        return false;
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos)
        end = text.size();
    line.assign(text, pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos)
        line.erase(hash);
    return true;
}

// The same, the line given as a view into text (no copy).
inline bool next_line(std::string_view text, std::size_t& pos, std::string_view& line) {
    if (pos >= text.size())
        return false;
    const char* begin = text.data() + pos;
    const std::size_t rest = text.size() - pos;
    const void* nl = std::memchr(begin, '\n', rest);
    const std::size_t length =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - begin) : rest;
    pos += length + 1;
    line = std::string_view(begin, length);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const void* hash = std::memchr(line.data(), '#', line.size());
    if (hash)
        line =
            line.substr(0, static_cast<std::size_t>(static_cast<const char*>(hash) - line.data()));
    return true;
}
