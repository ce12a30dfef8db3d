// Reads a Value Change Dump as logic analysers write it (sigrok-cli,
// PulseView, the project's own --vcd): the declarations, then the value
// changes of the one-bit signals, grouped by time stamp.
//
// It takes any timescale (1 s down to 1 fs, with 1, 10 or 100), nested
// scopes, several changes on one line, x and z values, $dumpvars and
// $comment blocks. The input is streamed in chunks: memory stays bounded
// whatever the file's size, and every loop ends at the end of the input.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace cardlog::check {

// A declared signal: its name with the scopes around it ("top.spi.CLK") and
// the bare name ("CLK").
struct VcdSignal {
    std::string id;
    std::string name;
    std::string path;
    unsigned width = 1;
};

// The levels a one-bit signal takes: 0, 1, or unknown (x, z and anything
// else a reader cannot use).
enum class Level : std::uint8_t { Low, High, Unknown };

struct VcdChange {
    std::size_t signal;  // index into VcdReader::signals()
    Level level;
};

// A reader's time in whole nanoseconds, within what 64 bits hold.
inline std::uint64_t whole_ns(double ns) {
    return ns <= 0 ? 0 : ns >= 1.8e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(ns + 0.5);
}

class VcdReader {
public:
    // Reads from `file` (not owned; read to its end). Throws
    // std::runtime_error when the declarations are unusable.
    explicit VcdReader(std::FILE* file);

    const std::vector<VcdSignal>& signals() const { return signals_; }
    // The time unit in nanoseconds (0.1 for "100 ps").
    double timescale_ns() const { return timescale_ns_; }

    // The next time stamp that has changes, with all its changes (a signal
    // that changes twice at one time keeps its last value). False at the end
    // of the input. Times are in nanoseconds; a time stamp going back is
    // taken as the time before it.
    bool next(double& time_ns, std::vector<VcdChange>& changes);
    // The last time stamp in the file (after its last change, when it has one).
    double end_ns() const { return end_ns_; }
    // Lines the reader skipped (malformed value changes, unknown ids): how
    // many, and the first.
    unsigned skipped() const { return skipped_; }
    const std::string& first_skipped() const { return first_skipped_; }
    // The $comment blocks among the value changes (the first few), with the
    // time they came at: a writer's notes, such as where its changes stop.
    struct Comment {
        double time_ns;
        std::string text;
    };
    const std::vector<Comment>& comments() const { return comments_; }

private:
    bool token(std::string& out);
    void skip_to_end();  // the rest of a $keyword ... $end block
    void declarations();
    void add_var();
    void skip(const std::string& what);
    void comment();

    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
    std::vector<VcdSignal> signals_;
    std::vector<std::string> scopes_;
    static constexpr std::size_t kNoSignal = ~std::size_t{0};
    std::size_t signal_of(const std::string& id) const;  // kNoSignal for an id not declared
    std::unordered_map<std::string, std::size_t> ids_;   // signal index by id code
    std::array<std::size_t, 256> short_ids_;             // the same for ids of one character
    double timescale_ns_ = 1;
    double now_ns_ = 0;
    double end_ns_ = 0;
    bool pending_time_ = false;  // a time stamp was read whose changes are not yet given out
    double pending_ns_ = 0;
    unsigned skipped_ = 0;
    std::string first_skipped_;
    std::vector<Comment> comments_;
};

}  // namespace cardlog::check
