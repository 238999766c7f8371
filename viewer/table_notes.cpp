/*
 * Loads the notes stored next to a table and accepts their facts only if they describe exactly the
 * bytes the caller read. read_notes opens the path with ".json" appended, has parse_json turn the
 * text into a tree of json_value, compares the recorded size and checksum with the table's, and
 * only then copies out summary, names and description. The parser is a single json_reader whose
 * methods share one cursor and one error text and report failure by returning false. Later lookups
 * go through member and string_member, which turn absent or wrongly typed entries into null or an
 * empty string, so optional facts need no error path.
 */
#include "table_notes.h"

#include "perf_table/crc32.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace perf_view {

// Linear search in file order. The parser keeps duplicate keys, so the first one wins here. A
// value that is not an object has no members and gives null, which lets callers look into a node
// without testing its type. The pointer refers into this value's own vector and is good only while
// that vector is unchanged.
const json_value* json_value::member(const std::string& key) const {
    for (const auto& m : members)
        if (m.first == key)
            return &m.second;
    return nullptr;
}

// A missing key, a value of another type and a string that really is empty all give "", so a
// caller cannot tell them apart.
std::string json_value::string_member(const std::string& key) const {
    const json_value* v = member(key);
    return v && v->type == kind::string ? v->text : std::string();
}

namespace {

// Recursive descent over the text; depth is bounded so that a hostile file
// cannot exhaust the stack.
struct json_reader {
    const std::string& s;
    // Offset of the next unread byte. It may equal s.size() but must never pass it, since compare
    // and substr throw when the start lies beyond the end.
    std::size_t at = 0;
    std::string error;

    // Always returns false, so a method can record the reason and leave in one statement. Callers
    // that get false return at once without calling fail again, which keeps the innermost reason
    // and its offset.
    bool fail(const char* what) {
        error = std::string(what) + " at byte " + std::to_string(at);
        return false;
    }
    void blanks() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
            ++at;
    }
    // Consumes nothing on a mismatch, so value can try the next word from the same place. What
    // follows the word is not looked at: in "truex" the word matches and the caller then rejects
    // the x.
    bool word(const char* w) {
        const std::size_t n = std::strlen(w);
        if (s.compare(at, n, w) != 0)
            return false;
        at += n;
        return true;
    }
    // Splits a code point into six-bit groups behind a lead byte that tells the length. For
    // example 0xE9 needs two bytes: 0xC0 | 3 gives C3, and 0x80 | 0x29 gives A9.
    static void append_utf8(std::string& out, unsigned long c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // Reads exactly four hex digits, the first ending up highest, so "00e9" gives 0xE9. The length
    // is checked up front, which is why the loop can index without testing for the end.
    bool hex4(unsigned long& c) {
        if (at + 4 > s.size())
            return fail("short \\u escape");
        c = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s[at++];
            c <<= 4;
            if (h >= '0' && h <= '9')
                c |= static_cast<unsigned long>(h - '0');
            else if (h >= 'a' && h <= 'f')
                c |= static_cast<unsigned long>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                c |= static_cast<unsigned long>(h - 'A' + 10);
            else
                return fail("bad \\u escape");
        }
        return true;
    }
    // Must be called with the cursor on a quote, because the first byte is skipped unseen. On
    // success the cursor is just past the closing quote and out holds the decoded text.
    bool string(std::string& out) {
        ++at;  // the opening quote
        out.clear();
        while (at < s.size() && s[at] != '"') {
            // Without the cast, bytes of 0x80 and above would be negative where char is signed,
            // and UTF-8 text would be refused as control characters.
            const unsigned char c = static_cast<unsigned char>(s[at]);
            if (c < 0x20)
                return fail("control character in a string");
            if (c != '\\') {
                out += s[at++];
                continue;
            }
            // A backslash as the very last byte leaves the loop and is reported below as an
            // unterminated string.
            if (++at >= s.size())
                break;
            const char e = s[at++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned long cp = 0;
                    if (!hex4(cp))
                        return false;
                    // Code points above 0xFFFF are written as two escapes, each half carrying ten
                    // bits. For D83D followed by DE00: 0x3D << 10 is 0xF400, plus 0x200, plus
                    // 0x10000 gives 0x1F600.
                    if (cp >= 0xD800 && cp < 0xDC00 && s.compare(at, 2, "\\u") == 0) {
                        at += 2;
                        unsigned long low = 0;
                        if (!hex4(low))
                            return false;
                        if (low < 0xDC00 || low >= 0xE000)
                            return fail("bad surrogate pair");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    return fail("bad escape in a string");
            }
        }
        if (at >= s.size())
            return fail("unterminated string");
        ++at;
        return true;
    }
    bool number(double& out) {
        const std::size_t start = at;
        if (at < s.size() && s[at] == '-')
            ++at;
        const std::size_t digits = at;
        // Gathers a run of characters that can occur in a number and leaves the syntax to strtod.
        // The test for a zero byte is needed because strchr also finds the terminator of its list.
        while (at < s.size() && s[at] != '\0' && std::strchr("0123456789+-.eE", s[at]) != nullptr)
            ++at;
        // Also the end of the line for any byte that starts no known value, since value tries a
        // number last.
        if (at == digits)
            return fail("expected a value");
        const std::string text = s.substr(start, at - start);
        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it, so an older ERANGE would
        // otherwise be blamed on this number.
        errno = 0;
        out = std::strtod(text.c_str(), &end);
        // strtod must use up the whole run: "1-2" stops at the minus sign and is refused.
        if (*end != '\0' || errno == ERANGE)
            return fail("bad number");
        return true;
    }
    // Expects v to be freshly constructed, as null and false rely on the default fields. Leading
    // blanks are skipped here, trailing ones are left to the caller. The outermost value has depth
    // 0, so 65 nested arrays are accepted and a 66th fails.
    bool value(json_value& v, int depth) {
        if (depth > 64)
            return fail("nested too deeply");
        blanks();
        if (at >= s.size())
            return fail("expected a value");
        const char c = s[at];
        if (c == '{') {
            v.type = json_value::kind::object;
            ++at;
            blanks();
            // The empty object is handled first because the loop below insists on a key each time
            // round. That is also what rejects a comma before the closing brace.
            if (at < s.size() && s[at] == '}') {
                ++at;
                return true;
            }
            for (;;) {
                blanks();
                if (at >= s.size() || s[at] != '"')
                    return fail("expected a key");
                std::string key;
                if (!string(key))
                    return false;
                blanks();
                if (at >= s.size() || s[at] != ':')
                    return fail("expected ':'");
                ++at;
                json_value member;
                if (!value(member, depth + 1))
                    return false;
                v.members.emplace_back(std::move(key), std::move(member));
                blanks();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < s.size() && s[at] == '}') {
                    ++at;
                    return true;
                }
                return fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            v.type = json_value::kind::array;
            ++at;
            blanks();
            if (at < s.size() && s[at] == ']') {
                ++at;
                return true;
            }
            for (;;) {
                // A new item each time round, since its contents are moved away. After a comma a
                // value must follow, so "[1,]" fails with "expected a value".
                json_value item;
                if (!value(item, depth + 1))
                    return false;
                v.items.push_back(std::move(item));
                blanks();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < s.size() && s[at] == ']') {
                    ++at;
                    return true;
                }
                return fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            v.type = json_value::kind::string;
            return string(v.text);
        }
        if (word("true")) {
            v.type = json_value::kind::boolean;
            v.boolean = true;
            return true;
        }
        if (word("false")) {
            v.type = json_value::kind::boolean;
            return true;
        }
        if (word("null"))
            return true;
        v.type = json_value::kind::number;
        return number(v.number);
    }
};

}  // namespace

bool parse_json(const std::string& text, json_value& out, std::string& error) {
    json_reader r{text, 0, std::string()};
    // Clears results of an earlier parse, which value would otherwise add to. When false is
    // returned, out may hold a partly built tree.
    out = json_value();
    if (!r.value(out, 0)) {
        error = r.error;
        return false;
    }
    r.blanks();
    // One value must fill the whole text apart from blanks, so "{} x" is refused at byte 3.
    if (r.at != text.size()) {
        error = "text after the value at byte " + std::to_string(r.at);
        return false;
    }
    return true;
}

std::uint32_t crc32_of(const std::string& bytes) {
    return pt_crc32_update(0, bytes.data(), bytes.size());
}

table_notes read_notes(const std::string& table_path, const std::string& table_bytes) {
    table_notes n;
    n.path = table_path + ".json";
    std::ifstream in(n.path, std::ios::binary);
    if (!in)
        return n;
    // Set as soon as the file opens, so every later early return leaves present true, matches
    // false and a reason in why_not.
    n.present = true;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        n.why_not = "cannot be read";
        return n;
    }
    json_value v;
    std::string error;
    if (!parse_json(text.str(), v, error) || v.type != json_value::kind::object) {
        // An empty error means the parse succeeded and the top value merely has the wrong type.
        n.why_not = error.empty() ? "not a JSON object" : "not JSON: " + error;
        return n;
    }
    const json_value* table = v.member("table");
    char crc[16];
    // The comparison is textual, so the notes must hold eight lowercase digits with leading zeros:
    // 0x1a2b is "00001a2b".
    std::snprintf(crc, sizeof crc, "%08x", crc32_of(table_bytes));
    const json_value* bytes = table ? table->member("bytes") : nullptr;
    // A missing checksum reads as "" and can never equal the eight digits, so it counts as a
    // mismatch.
    if (!table || !bytes || bytes->type != json_value::kind::number
        || bytes->number != static_cast<double>(table_bytes.size())
        || table->string_member("crc32") != crc) {
        n.why_not = "made for another table (its size and CRC-32 are not this table's)";
        return n;
    }
    n.matches = true;
    // Entries that are not strings are skipped, and a summary that is not an array has no items
    // and adds nothing.
    if (const json_value* s = v.member("summary"))
        for (const json_value& line : s->items)
            if (line.type == json_value::kind::string)
                n.summary.push_back(line.text);
    // The name inside "propellant" is preferred, with the role's own "name" as fallback. If both
    // are absent the field stays empty. The role's first letter selects the field to fill.
    for (const char* role : {"fuel", "oxidiser"}) {
        const json_value* r = v.member(role);
        const json_value* p = r ? r->member("propellant") : nullptr;
        std::string name = p ? p->string_member("name") : "";
        if (name.empty() && r)
            name = r->string_member("name");
        (role[0] == 'f' ? n.fuel : n.oxidiser) = name;
    }
    if (const json_value* m = v.member("model"))
        n.model_description = m->string_member("description");
    return n;
}

}  // namespace perf_view
