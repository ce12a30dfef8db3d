/*
 * Prices Thumb code in core clock cycles from its opcode bits. decode() walks a block halfword by
 * halfword, adds up what cost_of() gives and remembers the closing branch. enter_block() charges a
 * block as soon as it starts, but the price of its closing branch waits in pending_ until the next
 * block's address shows whether it was taken, so blocks must be entered in the order they run.
 * repeat_block() and skip() add time for code that is not run one instruction at a time, and leave
 * pending_ as it is. Wait states are applied on use, not kept with the decoded costs.
 */
#include "tools/emu/cycle_counter.h"

#include <bit>

namespace cardlog::emu {

namespace {

constexpr std::uint8_t kLoadStore = 2;
constexpr std::uint8_t kBranchTaken = 3;
constexpr std::uint8_t kBranchWithLink = 4;
// 3 - 1 = 2: decode has already charged the one cycle of the untaken case.
constexpr std::uint8_t kTakenAfterNotTaken = kBranchTaken - 1;  // a conditional branch counted 1 that was taken
constexpr std::uint8_t kPopIntoPc = 3;                          // on top of 1 + N

std::uint8_t registers_in(std::uint16_t list) { return static_cast<std::uint8_t>(std::popcount(list)); }

}  // namespace

// Whole seconds and the remainder are converted apart, so the product by 10^9 involves a number
// below hz and stays within 64 bits. 36,000,000 cycles at 24 MHz give 1 s plus 12,000,000 * 10^9 /
// 24,000,000 = 500,000,000 ns. The result is rounded down, and hz must not be 0.
std::uint64_t cycles_to_ns(std::uint64_t cycles, std::uint64_t hz) {
    constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
    return cycles / hz * kNsPerSecond + cycles % hz * kNsPerSecond / hz;
}

InstructionCost cost_of(std::uint16_t first, std::uint16_t second) {
    InstructionCost cost;
    if ((first >> 11) >= 0x1D) {  // 0b11101, 0b11110, 0b11111: a 32-bit instruction
        cost.bytes = 4;
        // The two masks match bl alone; other 32-bit instructions keep the default of one cycle
        // and no branch.
        if ((first & 0xF800u) == 0xF000u && (second & 0xD000u) == 0xD000u) {
            cost.cycles = kBranchWithLink;
            cost.branch = Branch::Always;
        }
        return cost;
    }
    switch (first >> 12) {
        case 0x4:
            if ((first & 0xF800u) == 0x4800u) {  // ldr rt, [pc, #imm]
                cost.cycles = kLoadStore;
                cost.flash_loads = 1;
            } else if ((first & 0xFF00u) == 0x4700u) {  // bx, blx
                cost.cycles = kBranchTaken;
                cost.branch = Branch::Always;
            } else if ((first & 0xFC00u) == 0x4400u && ((first >> 8) & 3u) != 1u &&
                       (((first >> 4) & 8u) | (first & 7u)) == 15u) {  // add pc, rm; mov pc, rm
                // Bits 9-8 equal to 1 are cmp, which writes no register. The destination is bit 7
                // above bits 2-0, so 0x4687 (mov pc, r0) gives 8 | 7 = 15, the pc.
                cost.cycles = kBranchTaken;
                cost.branch = Branch::Always;
            }
            break;
        case 0x5:  // loads and stores, register offset
        case 0x6:
        case 0x7:
        case 0x8:  // immediate offset: word, byte, halfword
        case 0x9:  // sp-relative
            cost.cycles = kLoadStore;
            break;
        case 0xB:
            if ((first & 0xFE00u) == 0xB400u) {  // push
                // Bit 8 stands for lr here and for pc in a pop, so it counts as a ninth register:
                // push {r4, lr} is 0xB510, two bits set, 3 cycles.
                cost.cycles = static_cast<std::uint8_t>(1 + registers_in(first & 0x1FFu));
            } else if ((first & 0xFE00u) == 0xBC00u) {  // pop
                cost.cycles = static_cast<std::uint8_t>(1 + registers_in(first & 0x1FFu));
                if ((first & 0x100u) != 0) {
                    // pop {r4, pc} thus costs 1 + 2 + 3 = 6.
                    cost.cycles = static_cast<std::uint8_t>(cost.cycles + kPopIntoPc);
                    cost.branch = Branch::Always;
                }
            }
            break;
        case 0xC:  // ldm, stm
            cost.cycles = static_cast<std::uint8_t>(1 + registers_in(first & 0xFFu));
            break;
        case 0xD:
            if (((first >> 8) & 0xFu) < 0xEu) cost.branch = Branch::Conditional;  // 0xE udf, 0xF svc
            break;
        case 0xE:  // b (0xE800 and up opened a 32-bit instruction above)
            cost.cycles = kBranchTaken;
            cost.branch = Branch::Always;
            break;
        default:  // shifts, arithmetic, logic, muls, compares, extends, hints: 1
            break;
    }
    return cost;
}

// One slot per flash halfword, since a Thumb instruction can start at any even address.
CycleCounter::CycleCounter(std::uint32_t flash_end, Fetch fetch)
    : flash_end_(flash_end), fetch_(std::move(fetch)), flash_blocks_(flash_end / 2) {}

// The caller passes a range that starts and ends on instruction boundaries. The branch fields are
// overwritten at each step, so those of the last instruction remain.
CycleCounter::BlockCost CycleCounter::decode(std::uint32_t address, std::uint32_t size) const {
    BlockCost block;
    block.size = size;
    for (std::uint32_t at = address; at < address + size;) {
        const InstructionCost cost = cost_of(fetch_(at), fetch_(at + 2));
        ++block.instructions;
        block.cycles += cost.cycles;
        // Literal loads are charged flash waits when the block itself lies in flash; code running
        // from RAM has its literals beside it.
        block.flash_loads += address < flash_end_ ? cost.flash_loads : 0;
        block.branch = cost.branch;
        block.branch_at = at;
        at += cost.bytes;
    }
    return block;
}

// For RAM code the returned reference is to ram_block_, which the next RAM block overwrites.
const CycleCounter::BlockCost& CycleCounter::block(std::uint32_t address, std::uint32_t size) {
    if (address >= flash_end_) {
        ram_block_ = decode(address, size);  // code in RAM may change: decoded every time
        return ram_block_;
    }
    BlockCost& kept = flash_blocks_[address / 2];
    // A block may be reported again with another length from the same address, so a size mismatch
    // decodes it anew. The initial size 0 makes the first use decode too.
    if (kept.size != size) kept = decode(address, size);
    return kept;
}

// Multiplying here keeps the stored costs valid when the firmware changes the wait states.
std::uint64_t CycleCounter::straight_cycles(const BlockCost& cost) const {
    return cost.cycles + static_cast<std::uint64_t>(wait_states_) * cost.flash_loads;
}

// An unconditional branch has its full price in the block already and adds just the flash wait.
// With one wait state, a taken conditional branch from 0x102 to 0x100 stays in its word and adds
// 2; to 0x110 it adds 2 + 1 = 3.
std::uint64_t CycleCounter::taken_cycles(Branch branch, std::uint32_t branch_at, std::uint32_t target) const {
    std::uint64_t cycles = branch == Branch::Conditional ? kTakenAfterNotTaken : 0;
    if (target < flash_end_ && target / kFetchBytes != branch_at / kFetchBytes) cycles += wait_states_;
    return cycles;
}

void CycleCounter::enter_block(std::uint32_t address, std::uint32_t size) {
    const bool taken = pending_.branch == Branch::Always ||
                       (pending_.branch == Branch::Conditional && address != pending_.fall_through);
    // Charged before block_start_cycles_ is noted, so the branch's time belongs to the block it
    // closed.
    if (taken) cycles_ += taken_cycles(pending_.branch, pending_.branch_at, address);
    block_start_ = address;
    block_start_cycles_ = cycles_;
    const BlockCost& cost = block(address, size);
    cycles_ += straight_cycles(cost);
    instructions_ += cost.instructions;
    pending_ = {cost.branch, cost.branch_at, address + size};
}

std::uint64_t CycleCounter::cycles_before(std::uint32_t address) const {
    if (address < block_start_ || address >= pending_.fall_through) return cycles_;
    if (address == block_start_) return block_start_cycles_;
    // Decodes the part of the block in front of the address, so the instruction there is not yet
    // paid for.
    return block_start_cycles_ + straight_cycles(decode(block_start_, address - block_start_));
}

// A two-instruction delay loop within one flash word costs 1 + 1 + 2 = 4 cycles a pass, so 100
// passes add 400.
void CycleCounter::repeat_block(std::uint32_t address, std::uint32_t size, std::uint64_t passes) {
    const BlockCost& cost = block(address, size);
    const std::uint64_t pass = straight_cycles(cost) + taken_cycles(cost.branch, cost.branch_at, address);
    cycles_ += pass * passes;
    instructions_ += cost.instructions * passes;
    skipped_ += cost.instructions * passes;
}

void CycleCounter::skip(std::uint64_t cycles, std::uint64_t instructions) {
    cycles_ += cycles;
    instructions_ += instructions;
    skipped_ += instructions;
}

}  // namespace cardlog::emu
