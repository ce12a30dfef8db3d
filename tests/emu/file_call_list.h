// The file calls a tool's --json output lists, and the host's list as the
// board image lets the emulator see it: what the tools' agreement tests
// compare.
#pragma once
#include <string>
#include <vector>

namespace cardlog::test {

struct Call {
    std::string op;
    std::vector<std::string> args;
    bool returned = true;
    std::string result;  // empty when it did not return
    bool operator==(const Call&) const = default;
};

// The "file_calls" array of a tool's --json output; a missing array is
// one call named "(no file_calls)", so that it shows in a comparison.
std::vector<Call> file_calls(const std::string& json);

// The host's calls with the arguments the board does not see replaced by
// what the board shows for them: `unseen`, and a text cut where the call
// stopped ("This is...") where the host's text starts with what the board saw.
std::vector<Call> as_the_board_sees(std::vector<Call> host, const std::vector<Call>& board);

// One line per call, "fputcs(T..., 0) -> did not return"; "(no calls)".
std::string calls_text(const std::vector<Call>& calls);

}  // namespace cardlog::test
