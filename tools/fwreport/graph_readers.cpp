/*
 * Fills one CallGraph from two kinds of text: call-graph files, whose frame sizes are marked as
 * the compiler's, and a disassembly, which adds calls and estimates the frames still lacking a
 * compiler figure. Both use the symbol name as key, so their facts about a function meet in one
 * entry. Read the call-graph files first: a prologue estimate already stored would otherwise
 * compete with the compiler's figure, as the larger of the two is kept.
 */
#include "tools/fwreport/graph_readers.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

namespace cardlog::fwreport {

namespace {

// Functions local to a file carry "file:" before their symbol name.
std::string symbol_name(const std::string& title) {
    // The last colon counts, so C:/src/uart.c:send also gives send.
    const auto colon = title.rfind(':');
    return colon == std::string::npos ? title : title.substr(colon + 1);
}

// Takes the text between the quotes after the key: title: "main" gives main. A missing key or
// closing quote gives an empty string.
std::string quoted_field(const std::string& line, const std::string& key) {
    const auto at = line.find(key + ": \"");
    if (at == std::string::npos) {
        return {};
    }
    // Skips the key and the three characters colon, space and quote.
    const auto start = at + key.size() + 3;
    const auto end = line.find('"', start);
    return end == std::string::npos ? std::string{} : line.substr(start, end - start);
}

}  // namespace

void read_callgraph_info(std::istream& in, CallGraph& graph) {
    static const std::regex frame(R"((\d+) bytes \((static|dynamic|dynamic,bounded)\))");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("node:")) {
            const auto title = symbol_name(quoted_field(line, "title"));
            std::smatch m;
            if (title.empty()) {
                throw std::runtime_error("call-graph node without a title: " + line);
            }
            if (std::regex_search(line, m, frame)) {  // nodes of external functions carry no frame
                auto& fn = graph.function(title);     // two local functions of one name: keep the larger frame
                fn.frame = std::max(fn.frame, static_cast<std::uint32_t>(std::stoul(m[1].str())));
                fn.source = FrameSource::Compiler;
                // A bounded dynamic frame counts as dynamic too.
                fn.dynamic = m[2].str() != "static";
            }
        } else if (line.starts_with("edge:")) {
            const auto from = symbol_name(quoted_field(line, "sourcename"));
            const auto to = symbol_name(quoted_field(line, "targetname"));
            if (!from.empty() && !to.empty()) {
                graph.add_call(from, to);
            }
        }
    }
}

void read_callgraph_file(const std::filesystem::path& path, CallGraph& graph) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    read_callgraph_info(in, graph);
}

std::vector<std::filesystem::path> ltrans_callgraph_files(const std::filesystem::path& elf) {
    // For app.elf the name app.elf.ltrans10.ltrans.ci leaves 10 as its partition.
    const std::string prefix = elf.filename().string() + ".ltrans", suffix = ".ltrans.ci";
    std::vector<std::pair<unsigned long, std::filesystem::path>> found;
    // A bare file name has no parent path, and an empty path cannot be listed.
    const auto dir = elf.has_parent_path() ? elf.parent_path() : std::filesystem::path{"."};
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string file = entry.path().filename().string();
        // The length test comes first: it leaves at least one character between prefix and suffix,
        // so the subtraction below cannot wrap and stoul gets a digit.
        if (!entry.is_regular_file() || file.size() <= prefix.size() + suffix.size() || !file.starts_with(prefix) ||
            !file.ends_with(suffix)) {
            continue;
        }
        const std::string partition = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
        if (std::all_of(partition.begin(), partition.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            found.emplace_back(std::stoul(partition), entry.path());
        }
    }
    // Sorts by number, so partition 2 comes before 10, which a sort by name would reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> result;
    for (auto& entry : found) result.push_back(std::move(entry.second));
    return result;
}

namespace {

unsigned register_count(const std::string& list) {
    static const std::regex reg(R"((r\d+|lr|pc)(-(r\d+))?)");
    unsigned count = 0;
    for (auto it = std::sregex_iterator(list.begin(), list.end(), reg); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        if (m[3].matched) {
            // A range counts both ends: {r4-r7, lr} gives 7 - 4 + 1 = 4, and lr makes it 5.
            count += static_cast<unsigned>(std::stoi(m[3].str().substr(1)) - std::stoi(m[1].str().substr(1)) + 1);
        } else {
            ++count;
        }
    }
    return count;
}

}  // namespace

void read_disassembly(std::istream& in, CallGraph& graph) {
    static const std::regex header(R"(^[0-9a-f]+ <([^>]+)>:$)");
    // Skips the address and the optional one or two halfwords of machine code, then captures the
    // mnemonic and its operands.
    static const std::regex insn(R"(^\s*[0-9a-f]+:\s+(?:[0-9a-f]{4}(?: [0-9a-f]{4})?\s+)?([a-z.]+)\s*(.*)$)");
    static const std::regex target(R"(<([^>+]+)>)");
    static const std::regex sub_sp(R"(^sp, (?:sp, )?#(\d+))");
    std::string line;
    std::string current;
    std::uint32_t prologue_frame = 0;
    unsigned insn_index = 0;
    // Closes the function read so far. A compiler figure wins over the estimate.
    auto finish = [&] {
        if (!current.empty()) {
            auto& fn = graph.function(current);
            if (fn.source != FrameSource::Compiler) {
                fn.frame = prologue_frame;
                fn.source = FrameSource::Prologue;
            }
        }
    };
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, header)) {
            finish();
            current = m[1].str();
            // Enters the function even if it calls nothing.
            graph.function(current);
            prologue_frame = 0;
            insn_index = 0;
            continue;
        }
        if (current.empty() || !std::regex_match(line, m, insn)) {
            continue;
        }
        const std::string op = m[1].str();
        const std::string args = m[2].str();
        // push {r4, r5, r6, lr} followed by sub sp, #24 gives 16 + 24 = 40 bytes. Later changes of
        // sp are not counted.
        if (insn_index++ < 4) {  // the frame is set up by the first instructions
            std::smatch s;
            if (op == "push") {
                prologue_frame += 4 * register_count(args);
            } else if (op == "sub" && std::regex_search(args, s, sub_sp)) {
                prologue_frame += static_cast<std::uint32_t>(std::stoul(s[1].str()));
            }
        }
        // bx lr is a return; bx with another register is a jump whose target the text does not
        // show.
        if (op == "blx" || (op == "bx" && args.rfind("lr", 0) != 0)) {
            graph.function(current).indirect_calls = true;
            continue;
        }
        // Takes in conditional branches such as beq.n; bic, bics and bkpt also begin with b but do
        // not branch.
        const bool branch = op == "bl" || op == "b" || op.starts_with("b.") ||
                            (op.size() >= 3 && op[0] == 'b' && op != "bic" && op != "bics" && op != "bkpt");
        std::smatch t;
        // A target such as <main+0x12> lies inside a function, so it is a local jump and not a
        // call. A plain b to another function's start is a tail call and is recorded.
        if (branch && args.find('+') == std::string::npos && std::regex_search(args, t, target) &&
            t[1].str() != current) {
            graph.add_call(current, t[1].str());
        }
    }
    // No header follows the last function, so it is closed here.
    finish();
}

}  // namespace cardlog::fwreport
