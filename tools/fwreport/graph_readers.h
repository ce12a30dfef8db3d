// Inputs of the stack analysis: the compiler's call-graph files (frame sizes
// from -fstack-usage, carried by -fcallgraph-info=su) and the disassembly of
// the linked image (calls as linked, frames of library code from prologues).
// With link-time optimisation the code is generated at link time: its
// call-graph files are the back end's, written next to the linked image.
#pragma once
#include <filesystem>
#include <istream>
#include <vector>

#include "tools/fwreport/call_graph.h"

namespace cardlog::fwreport {

// Reads one .ci file: frames of the functions compiled in it and the calls
// the compiler emitted. Throws std::runtime_error on a malformed node.
void read_callgraph_info(std::istream& in, CallGraph& graph);
// Reads one .ci file by path. Throws std::runtime_error when unreadable.
void read_callgraph_file(const std::filesystem::path& path, CallGraph& graph);
// The call-graph files the link-time back end wrote for the image `elf`:
// <elf>.ltrans<N>.ltrans.ci in the image's directory, in partition order.
std::vector<std::filesystem::path> ltrans_callgraph_files(const std::filesystem::path& elf);

// Reads `objdump -d` output of the linked image: one function per symbol,
// calls and tail calls to other functions, calls through registers, and for
// functions without a compiler frame the frame their prologue sets up.
void read_disassembly(std::istream& in, CallGraph& graph);

}  // namespace cardlog::fwreport
