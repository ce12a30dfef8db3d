// cardlog-fwreport: flash, RAM and worst-case stack of the board image
// against the part's budget and the image's own limits, which the board
// build passes in (cmake/cardlog_firmware.cmake), with the flash of every
// layer and function and the change against the previous image. Prints the
// totals; the report file has the rest. Exit status 1 when the image
// exceeds the part or a limit.
#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/elf/elf_image.h"
#include "tools/fwreport/call_graph.h"
#include "tools/fwreport/graph_readers.h"
#include "tools/fwreport/size_table.h"

namespace cardlog::fwreport {
namespace {

constexpr std::uint32_t flash_base = 0x00000000u, flash_size = 32 * 1024;
constexpr std::uint32_t sram_base = 0x20000000u, sram_size = 4 * 1024;
// Taken off the SRAM for the RAM budget: 4096 - 1024 leaves 3072 bytes for data.
constexpr std::uint32_t stack_size = 1024;
// Eight words of four bytes: r0 to r3, r12, lr, pc and xPSR.
constexpr std::uint32_t exception_frame = 32;  // registers the core stacks on interrupt entry

struct Options {
    std::string elf, disasm, out, symbols, table;
    std::vector<std::string> ci_files;  // call-graph files of objects compiled outside link-time optimisation
    std::vector<Layer> layers;
    // Optional, so that a limit left out can be told from a limit of 0; parse() refuses to go on
    // without all three.
    std::optional<std::uint32_t> flash_limit, ram_limit, stack_limit;
    // Where each limit is set ("CARDLOG_FLASH_LIMIT in cmake/cardlog_firmware.cmake"):
    // an over-limit line names it.
    std::string flash_origin, ram_origin, stack_origin;
};

Options parse(int argc, char** argv) {
    Options o;
    // Options come as pairs of key and value. The loop stops before a last key without a value,
    // which the argc test below then catches.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--elf")
            o.elf = value;
        else if (key == "--disasm")
            o.disasm = value;
        else if (key == "--ci")
            o.ci_files.push_back(value);
        else if (key == "--out")
            o.out = value;
        else if (key == "--symbols")
            o.symbols = value;
        else if (key == "--layer")
            o.layers.push_back(parse_layer(value));
        else if (key == "--table")
            o.table = value;
        else if (key == "--flash-limit")
            o.flash_limit = static_cast<std::uint32_t>(std::stoul(value));
        else if (key == "--ram-limit")
            o.ram_limit = static_cast<std::uint32_t>(std::stoul(value));
        else if (key == "--stack-limit")
            o.stack_limit = static_cast<std::uint32_t>(std::stoul(value));
        else if (key == "--flash-limit-origin")
            o.flash_origin = value;
        else if (key == "--ram-limit-origin")
            o.ram_origin = value;
        else if (key == "--stack-limit-origin")
            o.stack_origin = value;
        else
            throw std::runtime_error("unknown option " + key);
    }
    // The program name plus whole pairs makes argc odd, so an even argc means a key without its
    // value.
    if (argc % 2 == 0 || o.elf.empty() || o.disasm.empty() || !o.flash_limit || !o.ram_limit || !o.stack_limit) {
        throw std::runtime_error(
            "usage: cardlog-fwreport --elf FILE --disasm FILE [--ci FILE]... [--out FILE] "
            "--flash-limit N --ram-limit N --stack-limit N\n"
            "                        [--flash-limit-origin TEXT --ram-limit-origin TEXT --stack-limit-origin TEXT]\n"
            "                        [--symbols FILE --layer NAME=FILE[,FILE]...]... [--table FILE]\n"
            "  reads the link-time back end's FILE.ltrans<N>.ltrans.ci next to the image, and with --ci\n"
            "  the call-graph file of each object compiled outside link-time optimisation;\n"
            "  --symbols: `nm -l -S` of the image, which gives each function's source file, so that\n"
            "  --layer can group them (a FILE ending in / stands for its folder);\n"
            "  --table: the figures kept for the next report, which shows the change against them");
    }
    return o;
}

// Subtracting after the first comparison avoids an overflow of base + size. The end is exclusive:
// for SRAM 0x20000fff is inside and 0x20001000 is not.
bool in(std::uint32_t addr, std::uint32_t base, std::uint32_t size) { return addr >= base && addr - base < size; }

// Finds the function that starts exactly at the address; an address in the middle of a function
// throws.
std::string function_at(const elf::ElfImage& image, std::uint32_t address) {
    for (const auto& s : image.symbols()) {
        // Code addresses stored in the image have bit 0 set to mark Thumb code, so 0x101 stands
        // for the function at 0x100.
        if (s.function && s.address() == (address & ~1u)) return s.name;
    }
    throw std::runtime_error("no function at an initialisation-array address");
}

// A symbol as its source names it: a C++ name demangled without its
// parameter types ("_Z12SDCard_fopenPKhS0_" is SDCard_fopen), and a copy the
// optimiser made keeps its suffix ("SDCard_fopen.constprop.0").
std::string source_name(const std::string& symbol) {
    // Splits at the first dot: SDCard_fopen.constprop.0 becomes SDCard_fopen and .constprop.0. The
    // demangler gets only the first part.
    const auto dot = symbol.find('.');
    const std::string base = symbol.substr(0, dot), suffix = dot == std::string::npos ? "" : symbol.substr(dot);
    int status = 0;
    // __cxa_demangle returns memory from malloc, so it has to be released with free and not
    // delete.
    const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(base.c_str(), nullptr, nullptr, &status),
                                                           std::free);
    if (status != 0 || !demangled) return symbol;  // a C name, or none the demangler knows
    // A function's local static keeps its function's name before its own.
    const std::string name = demangled.get();
    // For a local static such as send(int)::count the last closing bracket is followed by ::, so
    // ::count is kept and the result is send::count. For send(int) nothing follows and only send
    // is left.
    const auto close = name.rfind(')');
    const std::string local =
        close != std::string::npos && name.compare(close + 1, 2, "::") == 0 ? name.substr(close + 1) : "";
    return name.substr(0, name.find('(')) + local + suffix;
}

// The factor 100.0 makes the division floating-point: 12288 of 32768 gives 37.5%.
std::string percent(std::uint32_t used, std::uint32_t of) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(1) << 100.0 * used / of << '%';
    return s.str();
}

// Gathers one verdict over several figures: each call of line() can turn fits to false, and none
// turns it back to true.
struct Verdict {
    bool fits = true;
    std::string line(const std::string& what, std::uint32_t used, std::uint32_t budget, std::uint32_t limit,
                     const std::string& origin, const std::string& delta) {
        // Both bounds are inclusive: a figure equal to its limit still fits.
        fits = fits && used <= budget && used <= limit;
        std::ostringstream s;
        s << std::left << std::setw(7) << what << std::right << std::setw(6) << used << " bytes of " << budget << " ("
          << percent(used, budget) << "), limit " << limit << ": "
          << (used > budget  ? "DOES NOT FIT"
              : used > limit ? "OVER THE LIMIT"
                             : "within the limit");
        // The origin is named only when the limit alone is broken. With a budget of 3072 and a
        // limit of 2900, 3000 bytes name it; 3100 bytes do not fit the part, and moving the limit
        // would not help.
        if (used <= budget && used > limit && !origin.empty()) s << " (the limit: " << origin << ')';
        s << delta << '\n';
        return s.str();
    }
};

// Frames and calls as the compiler generated them: the link-time back end's
// files, then those of objects compiled outside it. Names the files read.
std::string read_frames(const Options& o, CallGraph& graph) {
    const auto ltrans = ltrans_callgraph_files(o.elf);
    // Without any such file every frame would rest on the prologue estimate, so the report stops
    // instead.
    if (ltrans.empty() && o.ci_files.empty()) {
        throw std::runtime_error("no call-graph file: neither " + o.elf + ".ltrans<N>.ltrans.ci nor --ci FILE");
    }
    std::string names;
    for (const auto& path : ltrans) {
        read_callgraph_file(path, graph);
        names += (names.empty() ? "" : ", ") + path.filename().string();
    }
    // Marks the files listed so far; those added by the next loop come from --ci.
    if (!ltrans.empty()) names += " (link-time back end)";
    for (const auto& file : o.ci_files) {
        read_callgraph_file(file, graph);
        names += (names.empty() ? "" : ", ") + std::filesystem::path(file).filename().string();
    }
    return names;
}

int run(const Options& o) {
    const auto image = elf::ElfImage::load(o.elf);
    std::ostringstream report;
    Verdict verdict;

    std::uint32_t flash = 0;
    for (const auto& seg : image.segments()) {
        // Uses the load address, not the run address, so initial values copied to RAM at start
        // count as flash. filesz leaves out zero-filled data, which takes no room in the image.
        if (seg.type == 1 /* PT_LOAD */ && in(seg.paddr, flash_base, flash_size)) flash += seg.filesz;
    }
    std::uint32_t ram = 0;
    std::ostringstream ram_parts, flash_parts;
    for (const auto& sec : image.sections()) {
        if (!sec.allocated() || sec.size == 0) continue;
        // Here the run address decides, so initialised data counts towards RAM as well.
        if (in(sec.addr, sram_base, sram_size)) {
            ram += sec.size;
            ram_parts << ' ' << sec.name << ' ' << sec.size;
        }
        // A section that runs in RAM but has bytes in the image shows in both lists, since its
        // initial values take flash too.
        if (in(sec.addr, flash_base, flash_size) || sec.has_bytes()) flash_parts << ' ' << sec.name << ' ' << sec.size;
    }

    CallGraph graph;
    // Must come before read_disassembly(), which keeps the compiler's frames only if they are
    // already in the graph.
    const std::string frame_files = read_frames(o, graph);
    std::ifstream dis(o.disasm);
    if (!dis) throw std::runtime_error("cannot read " + o.disasm);
    read_disassembly(dis, graph);

    const std::string entry = function_at(image, image.entry());
    std::vector<std::string> init_entries;
    const auto init_start = image.symbol("__init_array_start");
    const auto init_end = image.symbol("__init_array_end");
    if (!init_start || !init_end) throw std::runtime_error("image without an initialisation array");
    // Walks the array one 4-byte pointer at a time up to its exclusive end; an empty array adds
    // nothing.
    for (std::uint32_t at = init_start->value; at < init_end->value; at += 4) {
        const auto addr = image.load_word(at);
        if (!addr) throw std::runtime_error("initialisation array outside the load image");
        init_entries.push_back(function_at(image, *addr));
        // These calls go through pointers, so the disassembly shows no target for them. Without
        // the edges the initialisers would be roots and be taken for handlers below, and their
        // stack would be missing from the application path.
        graph.add_call(entry, init_entries.back());  // the reset handler runs the array
    }

    std::string cycle;
    // The application path starts at the reset handler, so it covers the initialisers and whatever
    // the start-up code calls.
    const auto main_path = graph.deepest(entry, cycle);
    if (!main_path) throw std::runtime_error("recursion through " + cycle + ": stack depth unbounded");
    StackPath handler;
    std::vector<std::string> prologue_frames, indirect;
    // Nothing calls an interrupt handler directly, so handlers are among the roots. A function
    // reached only through a pointer is a root too and is weighed the same way.
    for (const auto& root : graph.roots()) {
        const auto sym = image.symbol(root);
        if (root == entry || !sym || !sym->function) continue;  // not linked into the image
        const auto path = graph.deepest(root, cycle);
        if (!path) throw std::runtime_error("recursion through " + cycle + ": stack depth unbounded");
        // Equality lets in a handler of zero bytes, so the path has a name to show; among equals
        // the last one wins.
        if (path->bytes >= handler.bytes) handler = *path;
    }
    for (const auto& [name, fn] : graph.functions()) {
        const auto sym = image.symbol(name);
        // Call-graph files can name functions that are not in the final image; these must not be
        // listed or stop the report.
        if (!sym || !sym->function) continue;
        if (fn.source == FrameSource::Prologue) prologue_frames.push_back(name);
        // The entry is left out because its calls through the initialisation array were added as
        // edges above.
        if (fn.indirect_calls && name != entry) indirect.push_back(name);
        // A frame whose size is set at run time has no fixed figure to add up, so no worst case
        // can be given.
        if (fn.dynamic) throw std::runtime_error(name + " has a dynamic stack frame");
    }
    // One handler on top of the deepest application path: 400 + 32 + 120 gives 552 bytes. The sum
    // holds while no handler interrupts another.
    const std::uint32_t worst = main_path->bytes + exception_frame + handler.bytes;

    // The figures of this image, and those of the previous one: the table
    // left by the last report of another image.
    std::map<std::string, std::string> files;
    // Without --symbols the map stays empty and the table is built without source files.
    if (!o.symbols.empty()) {
        std::ifstream nm(o.symbols);
        if (!nm) throw std::runtime_error("cannot read " + o.symbols);
        files = read_symbol_files(nm);
    }
    SizeTable now = make_table(image, files, o.layers, source_name);
    now.flash = flash;
    now.ram = ram;
    now.stack = worst;
    std::optional<SizeTable> previous;
    if (!o.table.empty()) {
        const std::filesystem::path table = o.table, kept = o.table + ".previous";
        // The stored table becomes the previous one only if it belongs to another image. After
        // images A, B and B again, the second report on B still compares with A.
        if (auto last = SizeTable::load(table); last && last->image_id != now.image_id) {
            last->save(kept);
        }
        // Read after the step above, so a table just moved there is used; a first report has none
        // and shows no comparison.
        previous = SizeTable::load(kept);
        // Overwrites the last table, so it must come after that table has been kept.
        now.save(table);
    }
    // Takes a pointer to the member, so one lambda serves flash, RAM and stack.
    const auto delta = [&](std::uint32_t SizeTable::*figure, std::uint32_t value) {
        return change(previous ? std::optional<std::uint32_t>((*previous).*figure) : std::nullopt, value);
    };
    // Building the lines also updates verdict.fits, so this must come before the outcome is
    // chosen.
    const std::string totals =
        verdict.line("flash", flash, flash_size, *o.flash_limit, o.flash_origin, delta(&SizeTable::flash, flash)) +
        verdict.line("RAM", ram, sram_size - stack_size, *o.ram_limit, o.ram_origin, delta(&SizeTable::ram, ram)) +
        verdict.line("stack", worst, stack_size, *o.stack_limit, o.stack_origin, delta(&SizeTable::stack, worst));
    const std::string outcome =
        verdict.fits ? "image fits the part and its limits" : "IMAGE EXCEEDS THE PART OR ITS LIMITS";

    // Splits the totals again so that the report can put details under each figure. This relies on
    // each line ending in exactly one line break.
    std::istringstream lines(totals);
    std::string flash_line, ram_line, stack_line;
    std::getline(lines, flash_line);
    std::getline(lines, ram_line);
    std::getline(lines, stack_line);
    report << "cardlog board image " << o.elf << '\n'
           << (previous ? "changes in brackets: against the previous image\n" : "") << flash_line << '\n'
           << "         sections:" << flash_parts.str() << '\n'
           << ram_line << '\n'
           << "         sections:" << ram_parts.str() << " (plus " << stack_size << " bytes stack)\n"
           << stack_line << '\n'
           << "         application path " << main_path->bytes << " + interrupt frame " << exception_frame
           << " + deepest handler " << handler.bytes << '\n'
           << "         method: static; frames from the compiler's -fstack-usage figures in the\n"
           << "         -fcallgraph-info=su files " << frame_files << ",\n"
           << "         calls from the linked image's disassembly\n";
    const auto frames = [&](const std::vector<std::string>& names) {
        std::string text;
        for (const auto& name : names) {
            // Gives each function with its own frame in brackets, as in main(24). The names come
            // from the graph itself, so at() finds them.
            text += ' ' + source_name(name) + '(' + std::to_string(graph.functions().at(name).frame) + ')';
        }
        return text;
    };
    // A heading only where there is something to list.
    const auto listed = [&](const char* heading, const std::string& text) {
        if (!text.empty()) report << "         " << heading << ':' << text << '\n';
    };
    listed("deepest path", frames(main_path->functions));
    listed("deepest handler", frames(handler.functions));
    listed("frames from prologues (no compiler figure)", frames(prologue_frames));
    std::string pointers;
    for (const auto& name : indirect) pointers += ' ' + source_name(name);
    listed("calls through pointers (targets not followed)", pointers);
    // The grouping needs layers to group by, so the section is left out without --layer.
    if (!o.layers.empty()) report << layer_report(now, previous, o.layers);
    report << outcome << '\n';

    // The totals on the terminal; the report file has the rest.
    std::cout << "cardlog board image " << o.elf << '\n' << totals << outcome;
    if (!o.out.empty()) {
        std::cout << "; layers, functions and the deepest stack path in " << o.out;
        std::ofstream out(o.out);
        out << report.str();
        // Also catches a file that could not be opened, since writes to a failed stream do
        // nothing.
        if (!out) throw std::runtime_error("cannot write " + o.out);
    }
    // Ends the outcome line, which the name of the report file may have continued.
    std::cout << '\n';
    return verdict.fits ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace
}  // namespace cardlog::fwreport

int main(int argc, char** argv) {
    try {
        return cardlog::fwreport::run(cardlog::fwreport::parse(argc, argv));
    } catch (const std::exception& e) {
        // Status 2 means no report could be made, which a build can tell from status 1 for an
        // image that is too large.
        std::cerr << "cardlog-fwreport: " << e.what() << '\n';
        return 2;
    }
}
