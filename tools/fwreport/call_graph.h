// Call graph of the board image with the stack frame of every function,
// and the deepest path through it.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cardlog::fwreport {

enum class FrameSource { Compiler, Prologue, Unknown };

struct Function {
    std::uint32_t frame = 0;  // bytes of stack the function itself uses
    FrameSource source = FrameSource::Unknown;
    bool dynamic = false;         // compiler reported a dynamic frame
    bool indirect_calls = false;  // calls through a pointer
    std::set<std::string> callees;
};

struct StackPath {
    std::uint32_t bytes = 0;
    std::vector<std::string> functions;  // root first
};

class CallGraph {
public:
    Function& function(const std::string& name) { return functions_[name]; }
    const std::map<std::string, Function>& functions() const { return functions_; }
    bool contains(const std::string& name) const { return functions_.contains(name); }
    void add_call(const std::string& caller, const std::string& callee);

    // Deepest path starting at root. Empty when the graph recurses on the
    // way (then `cycle` names a function on the cycle).
    std::optional<StackPath> deepest(const std::string& root, std::string& cycle) const;
    // Functions that no function calls (entry points, handlers, functions
    // reached only through pointers).
    std::vector<std::string> roots() const;

private:
    std::map<std::string, Function> functions_;
};

}  // namespace cardlog::fwreport
