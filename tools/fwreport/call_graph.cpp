/*
 * Keeps functions by name with their callees and finds the path that needs most stack by a
 * depth-first search, which stores each finished function's best path for reuse.
 */
#include "tools/fwreport/call_graph.h"

#include <functional>

namespace cardlog::fwreport {

void CallGraph::add_call(const std::string& caller, const std::string& callee) {
    functions_[caller].callees.insert(callee);
    // Gives the callee an entry, with a zero frame if it is new, so that a function never seen as
    // a caller is still in the graph.
    function(callee);
}

std::optional<StackPath> CallGraph::deepest(const std::string& root, std::string& cycle) const {
    std::map<std::string, StackPath> done;
    std::set<std::string> active;
    const std::function<bool(const std::string&)> visit = [&](const std::string& name) {
        if (done.contains(name)) {
            return true;
        }
        // Meeting a name still on the current path means recursion, which has no finite depth.
        if (!active.insert(name).second) {
            cycle = name;
            return false;
        }
        StackPath best;
        const auto it = functions_.find(name);
        if (it != functions_.end()) {
            for (const auto& callee : it->second.callees) {
                if (!visit(callee)) {
                    return false;
                }
                // The empty test lets in a callee path of zero bytes. With a frame of 16 and
                // callee paths of 8 and 24, the result is 40.
                if (done[callee].bytes > best.bytes || best.functions.empty()) {
                    best = done[callee];
                }
            }
            best.bytes += it->second.frame;
        }
        best.functions.insert(best.functions.begin(), name);
        active.erase(name);
        done[name] = best;
        return true;
    };
    if (!visit(root)) {
        return std::nullopt;
    }
    return done[root];
}

std::vector<std::string> CallGraph::roots() const {
    std::set<std::string> called;
    for (const auto& [name, fn] : functions_) {
        for (const auto& callee : fn.callees) {
            // A function that calls only itself still counts as a root.
            if (callee != name) {
                called.insert(callee);
            }
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, fn] : functions_) {
        if (!called.contains(name)) {
            result.push_back(name);
        }
    }
    return result;
}

}  // namespace cardlog::fwreport
