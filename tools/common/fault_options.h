// Card faults from the command line, the same for cardlog-sim and
// cardlog-emu:
//   --fault no-r1:CMDn[@ADDR][#K]          the command gets no R1 at all
//   --fault no-data-token:CMD17[@ADDR][#K] a read gets R1 00, then never its token
//   --fault reject-write:0B|0D[@ADDR][#K]  a write's data response: CRC error or write error
//   --fault long-busy:MS[@ADDR][#K]        a write stays busy MS milliseconds
//   --fault error-r1:CMDn:HEX[@ADDR][#K]   the command gets R1 HEX and is not executed
//   --fault error-token:CMD17[@ADDR][#K]   a read gets a data error token instead of its data
//   --fault bad-data-crc[@ADDR][#K]        a read's data are inverted in flight under the true CRC
//   --power-cut-after BYTE                 the card dies after that bus byte
//   --power-cut-torn                       the block being programmed at the cut is left torn
// ADDR is the command's argument (a byte address; 0x for hex), K the K-th
// matching command (default the first). --fault may be given many times.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "harness/run_result.h"
#include "sim/card_config.h"
#include "tools/common/arg_cursor.h"

namespace cardlog::tools {

// Bytes a busy card holds MISO low per millisecond at the driver's working
// rate (4 MHz SCLK, 2 us a byte): the card counts its busy time in clocked
// bytes, and every write happens at that rate.
inline constexpr std::uint64_t kBusyBytesPerMs = 500;

// One --fault value. Throws UsageError naming what is wrong.
sim::Fault parse_fault(const std::string& text);

// The fault options as the command line is read: takes `option` (and its
// value from the cursor) when it is one of them and returns true.
class FaultOptions {
public:
    bool take(const std::string& option, ArgCursor& cursor);
    // Adds the faults to the run; throws UsageError for a torn power cut
    // without a cut.
    void apply(harness::RunOptions& run) const;
    // The options as given, in the order apply() adds their faults:
    // "--fault no-r1:CMD17", ..., "--power-cut-after 8000 --power-cut-torn".
    std::vector<std::string> texts() const;

private:
    std::vector<sim::Fault> faults_;
    std::vector<std::string> texts_;
    bool power_cut_ = false;
    std::uint64_t power_cut_after_ = 0;
    bool torn_ = false;
};

// The lines of the usage text for these options.
std::string fault_usage_text();

}  // namespace cardlog::tools
