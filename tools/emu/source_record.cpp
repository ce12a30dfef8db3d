/*
 * Reduces a source file to its code, hashes that, and writes, reads and compares the list of
 * digests. code_digest() reads the file and passes it to code_of(), which strips comments with the
 * scanner for the file's kind and then normalises blanks line by line. record_differences()
 * digests the tree's files the same way and compares the results with the recorded ones. A change
 * to the scanners or to the blank rules can therefore change digests and make existing records
 * differ from an unchanged tree.
 */
#include "tools/emu/source_record.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace cardlog::emu {

namespace {

// ---- Comments out ---------------------------------------------------------------------

// C and C++: // to the end of the line, /* to */, outside string and
// character literals.
std::string without_c_comments(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Literals are copied whole so that a "//" inside a string is not taken for a comment. The
        // scan also stops at a newline, which keeps an unclosed quote from swallowing the lines
        // after it.
        if (c == '"' || c == '\'') {  // a literal, its escapes kept
            out += c;
            for (++i; i < text.size() && text[i] != c && text[i] != '\n'; ++i) {
                out += text[i];
                // The escaped character is taken together with its backslash, so \" does not end
                // the literal.
                if (text[i] == '\\' && i + 1 < text.size()) out += text[++i];
            }
            if (i < text.size()) out += text[i];
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
            // The skip stopped one character short of the newline, which the next pass copies, so
            // the line structure survives.
            out += ' ';
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const std::size_t end = text.find("*/", i + 2);
            // Leaves i on the closing slash, which the loop then steps over. A comment that is
            // never closed runs to the end of the text.
            i = end == std::string_view::npos ? text.size() : end + 1;
            out += ' ';  // a comment is one space, even across lines
        } else {
            out += c;
        }
    }
    return out;
}

// CMake: # to the end of the line, outside quoted arguments.
std::string without_hash_comments(std::string_view text) {
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An escaped quote inside a quoted argument must not toggle the state, so both characters
        // are copied here.
        if (c == '\\' && quoted && i + 1 < text.size()) {
            out += c;
            out += text[++i];
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (c == '#' && !quoted) {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
            continue;
        }
        out += c;
    }
    return out;
}

// Fills from the right, four bits at a time, and keeps leading zeros: parse_record() relies on a
// digest being exactly 16 characters.
std::string hex64(std::uint64_t value) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 0xFu];
    return text;
}

bool is_build_file(const std::filesystem::path& file) {
    return file.filename() == "CMakeLists.txt" || file.extension() == ".cmake";
}

}  // namespace

// ---- Digests ----------------------------------------------------------------------------

std::string code_of(std::string_view text, bool build_file) {
    // Comments go first, so that the spaces they leave behind are squeezed with the blanks around
    // them.
    const std::string code = build_file ? without_hash_comments(text) : without_c_comments(text);
    std::string out;
    std::istringstream lines(code);
    for (std::string line; std::getline(lines, line);) {
        std::string squeezed;
        for (const char c : line) {
            // Counting '\r' as a blank gives a file the same digest with CRLF and with LF line
            // ends.
            const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
            // Each kept blank is stored as ' ', so comparing with that one character finds a run
            // of mixed tabs and spaces. An empty line so far means the blank is indentation, which
            // is dropped.
            if (blank && (squeezed.empty() || squeezed.back() == ' ')) continue;
            squeezed += blank ? ' ' : c;
        }
        if (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
        // A line that held only a comment is empty by now and leaves no trace. Breaks between
        // lines of code stay, so joining two lines does change the digest.
        if (!squeezed.empty()) out += squeezed + '\n';
    }
    return out;
}

std::optional<std::string> code_digest(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
    for (const char c : code_of(text, is_build_file(file))) {
        // Without the cast, a byte from 0x80 up would be sign-extended where char is signed, and
        // the digest would depend on the host. The product wraps modulo 2^64, as the hash
        // requires.
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    }
    return hex64(hash);
}

// ---- The record ---------------------------------------------------------------------------

std::string record_text(const std::vector<RecordedFile>& files) {
    std::string text = std::string{kRecordHeading} + '\n';
    for (const auto& file : files) text += file.digest + ' ' + file.path + '\n';
    return text;
}

std::optional<std::vector<RecordedFile>> parse_record(std::string_view text) {
    std::istringstream lines{std::string{text}};
    std::string line;
    // The heading must match exactly, so an empty text or one with another heading is no record.
    if (!std::getline(lines, line) || line != kRecordHeading) return std::nullopt;
    std::vector<RecordedFile> files;
    while (std::getline(lines, line)) {
        // The shortest valid line is 16 digest characters, a space and one path character, 18 in
        // all. One bad line, even a blank one, refuses the whole record. The digest's characters
        // are not checked.
        if (line.size() < 18 || line[16] != ' ') return std::nullopt;
        files.push_back({line.substr(17), line.substr(0, 16)});
    }
    return files;
}

// Phrases come in the record's order first, then new files in the order of inputs.
std::vector<std::string> record_differences(const std::filesystem::path& root, const std::vector<RecordedFile>& record,
                                            const std::vector<std::string>& inputs) {
    std::vector<std::string> differences;
    std::set<std::string> recorded;
    for (const auto& file : record) {
        recorded.insert(file.path);
        const auto digest = code_digest(root / file.path);
        // A file that exists but cannot be opened is reported as gone too.
        if (!digest) {
            differences.push_back(file.path + " is gone");
        } else if (*digest != file.digest) {
            differences.push_back(file.path + " changed");
        }
    }
    for (const auto& input : inputs) {
        if (recorded.count(input) == 0) differences.push_back(input + " is new");
    }
    return differences;
}

}  // namespace cardlog::emu
