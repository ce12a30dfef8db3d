/*
 * Reads a VCD as a stream of tokens split at white space, without holding the file in memory. The
 * constructor consumes the declarations and throws if they are unusable; after that each call of
 * next() hands out the changes of one time. Everything draws on the same read position, so a
 * section that is not read up to its $end would leave its words to be taken for something else.
 * Input that cannot be used among the values is counted and passed over, not fatal.
 */
#include "tools/check/vcd_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace cardlog::check {

namespace {

constexpr std::size_t kChunk = 1 << 16;
// A token longer than this is cut (the rest is read and dropped): no line of
// a capture is that long, and memory stays bounded on any input.
constexpr std::size_t kMaxToken = 4096;
// Comments among the value changes kept (a writer's note, such as where its
// changes stop), and their length.
constexpr std::size_t kMaxComments = 10;
constexpr std::size_t kMaxComment = 200;

// Compares plain characters, so bytes above 127 need no cast, which std::isspace would require.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// "1", "10", "100" followed by s, ms, us, ns, ps or fs: the unit in ns.
std::optional<double> timescale_of(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0) ++digits;
    // "10us" splits into "10" and "us" and gives 10 * 1000 = 10000 ns.
    const std::string number = text.substr(0, digits), unit = text.substr(digits);
    if (number != "1" && number != "10" && number != "100") return std::nullopt;
    double ns = 0;
    if (unit == "s")
        ns = 1e9;
    else if (unit == "ms")
        ns = 1e6;
    else if (unit == "us")
        ns = 1e3;
    else if (unit == "ns")
        ns = 1;
    else if (unit == "ps")
        ns = 1e-3;
    else if (unit == "fs")
        ns = 1e-6;
    else
        return std::nullopt;
    return ns * std::stod(number);
}

// Any other character becomes Unknown, so a caller that must tell x or z from rubbish has to test
// the character itself, as next() does for scalar values.
Level level_of(char c) {
    if (c == '0') return Level::Low;
    if (c == '1') return Level::High;
    return Level::Unknown;
}

}  // namespace

VcdReader::VcdReader(std::FILE* file) : file_(file), buffer_(kChunk) {
    // Must come before declarations(), which enters the one-character ids in this table.
    short_ids_.fill(kNoSignal);
    declarations();
}

bool VcdReader::token(std::string& out) {
    out.clear();
    for (;;) {
        if (pos_ == len_) {
            if (eof_) return !out.empty();
            len_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
            pos_ = 0;
            if (len_ == 0) {
                eof_ = true;
                return !out.empty();
            }
        }
        // Skip the spaces before the token, then take its characters in one run.
        if (out.empty()) {
            while (pos_ < len_ && is_space(buffer_[pos_])) ++pos_;
            // The chunk held nothing but spaces: fetch another before starting a token.
            if (pos_ == len_) continue;
        }
        const std::size_t start = pos_;
        while (pos_ < len_ && !is_space(buffer_[pos_])) ++pos_;
        // Caps the token at kMaxToken: with 4000 characters held, a run of 200 adds 96, and later
        // runs add none. A chunk that opens with a space also adds none and ends the token carried
        // over from the chunk before.
        const std::size_t take = std::min(pos_ - start, kMaxToken - std::min(kMaxToken, out.size()));
        out.append(buffer_.data() + start, take);
        if (pos_ < len_) return true;  // a space ended it; else it goes on in the next chunk
    }
}

void VcdReader::skip(const std::string& what) {
    if (skipped_++ == 0) first_skipped_ = what;
}

void VcdReader::skip_to_end() {
    std::string t;
    while (token(t) && t != "$end") {}
}

void VcdReader::add_var() {
    // $var <type> <width> <id> <name> [<bits>] $end
    std::vector<std::string> fields;
    std::string t;
    while (token(t) && t != "$end") {
        if (fields.size() < 8) fields.push_back(t);
    }
    if (fields.size() < 4) {
        skip("$var with " + std::to_string(fields.size()) + " fields");
        return;
    }
    VcdSignal signal;
    unsigned width = 0;
    const auto [end, error] = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), width);
    // The whole field must be a number: "8" gives 8, while "8x" or a value too large gives 0.
    signal.width = error == std::errc{} && end == fields[1].data() + fields[1].size() ? width : 0;
    signal.id = fields[2];
    signal.name = fields[3];
    // A bit select written apart ("data [0]") belongs to the name.
    if (fields.size() > 4 && fields[4].starts_with('[')) signal.name += fields[4];
    for (const std::string& scope : scopes_) signal.path += scope + '.';
    signal.path += signal.name;
    if (ids_.contains(signal.id)) {
        skip("$var " + signal.name + " shares its id with another signal");
        return;  // an alias: the first declaration keeps the id
    }
    // Both lookups store the position the signal is about to take, so they must be filled before
    // the push_back below.
    if (signal.id.size() == 1) short_ids_[static_cast<unsigned char>(signal.id[0])] = signals_.size();
    ids_.emplace(signal.id, signals_.size());
    signals_.push_back(std::move(signal));
}

void VcdReader::comment() {
    std::string text, word;
    while (token(word) && word != "$end") {
        // The limit is tested before a word is added, so the last one can overrun it; the substr()
        // below makes the final cut. Words past the limit are still read, up to $end.
        if (text.size() < kMaxComment) text += (text.empty() ? "" : " ") + word;
    }
    if (comments_.size() < kMaxComments) comments_.push_back(Comment{now_ns_, text.substr(0, kMaxComment)});
}

void VcdReader::declarations() {
    std::string t;
    while (token(t)) {
        if (t == "$enddefinitions") {
            skip_to_end();
            return;
        }
        if (t == "$var") {
            add_var();
        } else if (t == "$scope") {
            std::string kind, name;
            // When the name is missing, $end has been consumed already, and a further
            // skip_to_end() would swallow the next declaration.
            if (token(kind) && token(name) && name != "$end") {
                scopes_.push_back(name);
                skip_to_end();
            }
        } else if (t == "$upscope") {
            if (!scopes_.empty()) scopes_.pop_back();
            skip_to_end();
        } else if (t == "$timescale") {
            std::string text, part;
            while (token(part) && part != "$end") text += part;  // "1ns" or "1 ns"
            const std::optional<double> ns = timescale_of(text);
            if (!ns)
                throw std::runtime_error("the VCD's timescale \"" + text +
                                         "\" is not one of 1, 10, 100 s/ms/us/ns/ps/fs");
            timescale_ns_ = *ns;
        } else if (t.starts_with('$')) {
            skip_to_end();  // $date, $version, $comment, ...
        } else {
            throw std::runtime_error("the file is no VCD: \"" + t.substr(0, 40) + "\" before $enddefinitions");
        }
    }
    throw std::runtime_error(signals_.empty() ? "the file is no VCD: no $enddefinitions"
                                              : "the VCD ends in its declarations");
}

// Gives kNoSignal for an id that was never declared. An alias leads to the signal that declared
// the id first.
std::size_t VcdReader::signal_of(const std::string& id) const {
    if (id.size() == 1) return short_ids_[static_cast<unsigned char>(id[0])];  // most ids are one character
    const auto found = ids_.find(id);
    return found == ids_.end() ? kNoSignal : found->second;
}

bool VcdReader::next(double& time_ns, std::vector<VcdChange>& changes) {
    changes.clear();
    if (pending_time_) {
        // Time never runs backwards: after changes at 150, a stamp of 140 leaves the clock at 150
        // and its changes are handed out at 150.
        now_ns_ = pending_ns_ > now_ns_ ? pending_ns_ : now_ns_;
        pending_time_ = false;
    }
    std::string t;
    while (token(t)) {
        const char c = t[0];
        if (c == '#') {
            double stamp = 0;
            const auto [end, error] = std::from_chars(t.data() + 1, t.data() + t.size(), stamp);
            // from_chars also accepts "inf" and "nan", hence the test for a finite value. After a
            // refused stamp, the changes that follow count towards the time before it.
            if (error != std::errc{} || end != t.data() + t.size() || !std::isfinite(stamp) || stamp < 0) {
                skip(t);
                continue;
            }
            const double ns = stamp * timescale_ns_;
            if (ns > end_ns_) end_ns_ = ns;
            // This stamp closes the group collected so far. It is kept for the next call, because
            // its token is already consumed.
            if (!changes.empty()) {
                pending_time_ = true;
                pending_ns_ = ns;
                time_ns = now_ns_;
                return true;
            }
            if (ns > now_ns_) now_ns_ = ns;
            continue;
        }
        if (c == '$') {
            if (t == "$comment") comment();
            // Only the keyword is passed over; the values inside a $dumpvars block are read as
            // ordinary changes.
            continue;  // $dumpvars, $dumpon, $dumpoff, $dumpall and their $end
        }
        std::string id;
        Level level = Level::Unknown;
        if (c == 'b' || c == 'B') {
            // The id is a token of its own and is taken directly, so one starting with # is not
            // mistaken for a time stamp. If the input ends here, the changes already collected are
            // still returned.
            if (!token(id)) break;
            // "b0110" counts as Low, from its last character.
            level = level_of(t.back());  // a vector's lowest bit
        } else if (c == 'r' || c == 'R') {
            if (!token(id)) break;
            skip(t + ' ' + id);  // a real value: no logic level
            continue;
        } else if (t.size() >= 2) {
            level = level_of(c);
            if (level == Level::Unknown && std::string("xXzZuUwW-").find(c) == std::string::npos) {
                skip(t);
                continue;
            }
            id = t.substr(1);
        } else {
            skip(t);
            continue;
        }
        const std::size_t signal = signal_of(id);
        if (signal == kNoSignal) {
            skip(t);
            continue;
        }
        changes.push_back(VcdChange{signal, level});
    }
    // No stamp follows the last group, so the end of the input hands it out; the call after that
    // finds nothing and returns false.
    time_ns = now_ns_;
    return !changes.empty();
}

}  // namespace cardlog::check
