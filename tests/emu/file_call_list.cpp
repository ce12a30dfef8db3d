/*
 * Turns the "file_calls" array of a JSON run report into Call values, adapts a host run's list to
 * what the board run could observe, and prints lists as text. The report is searched as plain
 * text, not parsed, so the key spelling and the flat object layout matter.
 */
#include "file_call_list.h"

namespace cardlog::test {

namespace {

// The JSON string starting at `at` (its opening quote), unescaped as far
// as the reports escape; `at` ends past its closing quote.
std::string json_string(const std::string& json, std::size_t& at) {
    std::string text;
    for (++at; at < json.size() && json[at] != '"'; ++at) {
        if (json[at] == '\\') ++at;  // \" and \\: the names and texts the runs pass have no other escape
        text += json[at];
    }
    ++at;
    return text;
}

}  // namespace

std::vector<Call> file_calls(const std::string& json) {
    std::size_t at = json.find("\"file_calls\":[");
    // A report without the array yields one marker entry, which keeps it distinct from an empty
    // array's empty list.
    if (at == std::string::npos) return {{"(no file_calls)", {}, true, ""}};
    at += 14;
    std::vector<Call> calls;
    while (at < json.size() && json[at] == '{') {
        Call call;
        // The first closing brace ends the object, so no text inside a call may contain one.
        const std::size_t end = json.find('}', at);
        if (end == std::string::npos) break;
        std::size_t op = json.find("\"op\":", at) + 5;
        call.op = json_string(json, op);
        std::size_t arg = json.find("\"args\":[", at) + 8;
        while (json[arg] == '"') {
            call.args.push_back(json_string(json, arg));
            if (json[arg] == ',') ++arg;
        }
        call.returned = json.compare(json.find("\"returned\":", at) + 11, 4, "true") == 0;
        // The search can run on into a later call; comparing with end rejects that match, and npos
        // too. The result must be the last key, since everything up to the brace is taken.
        if (const std::size_t result = json.find("\"result\":", at); result < end)
            call.result = json.substr(result + 9, end - result - 9);
        calls.push_back(std::move(call));
        at = end + 1;
        if (at < json.size() && json[at] == ',') ++at;
    }
    return calls;
}

std::vector<Call> as_the_board_sees(std::vector<Call> host, const std::vector<Call>& board) {
    for (std::size_t i = 0; i < host.size() && i < board.size(); ++i) {
        // Calls pair up by position; a mismatched pair stays untouched so that the difference
        // still shows.
        if (host[i].op != board[i].op || host[i].args.size() != board[i].args.size()) continue;
        for (std::size_t a = 0; a < host[i].args.size(); ++a) {
            const std::string& seen = board[i].args[a];
            if (seen == "unseen") host[i].args[a] = seen;
            // A board argument "abc..." turns the host's "abcdef" into "abc...". A bare "..."
            // leaves an empty prefix, which would match everything, so it is skipped.
            const std::string prefix = seen.ends_with("...") ? seen.substr(0, seen.size() - 3) : "";
            if (!prefix.empty() && host[i].args[a].starts_with(prefix)) host[i].args[a] = seen;
        }
    }
    return host;
}

std::string calls_text(const std::vector<Call>& calls) {
    std::string text;
    for (const Call& c : calls) {
        text += c.op + "(";
        for (std::size_t i = 0; i < c.args.size(); ++i) text += (i > 0 ? ", " : "") + c.args[i];
        text += ") -> " + (c.returned ? c.result : "did not return") + "\n";
    }
    return text.empty() ? "(no calls)\n" : text;
}

}  // namespace cardlog::test
