// Inputs of the stack analysis: the compiler's call-graph files (frame sizes
// from -fstack-usage, carried by -fcallgraph-info=su) and the disassembly of
// the linked image (calls as linked, frames of library code from prologues).
#pragma once
#include <filesystem>
#include <istream>

#include "call_graph.h"

namespace cardlog::fwreport {

// Reads one .ci file: frames of the functions compiled in it and the calls
// the compiler emitted. Throws std::runtime_error on a malformed node.
void read_callgraph_info(std::istream& in, CallGraph& graph);
// Reads every *.ci file below dir; returns how many were read.
unsigned read_callgraph_dir(const std::filesystem::path& dir, CallGraph& graph);

// Reads `objdump -d` output of the linked image: one function per symbol,
// calls and tail calls to other functions, calls through registers, and for
// functions without a compiler frame the frame their prologue sets up.
void read_disassembly(std::istream& in, CallGraph& graph);

}  // namespace cardlog::fwreport
