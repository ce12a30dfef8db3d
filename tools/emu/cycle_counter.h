// Emulated time in clock cycles of the Cortex-M0 core. Each instruction
// costs what the core's timing table gives its class: loads and stores 2,
// a taken branch 3 (a conditional one not taken 1), bl 4, push, pop, ldm
// and stm 1 + N for N registers (pop into pc 3 more), multiply 1 (the
// single-cycle multiplier), anything else 1.
//
// On top of that the flash waits: with W wait states configured a read
// from flash takes 1 + W cycles. The core fetches 32-bit words ahead of
// execution and needs one at most every two cycles, so a straight run of
// code is fetched without a stall at one wait state; a taken branch to
// another flash word waits W cycles for its target (a branch within the
// word it stands in is served from the fetch buffer: a two-instruction
// busy loop never waits), and a load from the literal pool waits W.
//
// The engine reports blocks of straight code; a block's cost is decoded
// once and kept. Whether the branch closing a block was taken shows when
// the next block starts: at its fall-through address or elsewhere.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace cardlog::emu {

// Simulated nanoseconds of a cycle count at hz, without overflow for any
// count of cycles a run can reach.
std::uint64_t cycles_to_ns(std::uint64_t cycles, std::uint64_t hz);

// How an instruction may leave the straight line.
enum class Branch : std::uint8_t { None, Conditional, Always };

struct InstructionCost {
    std::uint8_t bytes = 2;        // 2, or 4 for a 32-bit instruction
    std::uint8_t cycles = 1;       // a conditional branch counted not taken
    std::uint8_t flash_loads = 0;  // reads from the literal pool
    Branch branch = Branch::None;
};

// Cost of the Thumb instruction whose first halfword is `first` (`second`
// is the halfword after it, used by 32-bit instructions only).
InstructionCost cost_of(std::uint16_t first, std::uint16_t second);

class CycleCounter {
public:
    // Halfword of the program at an address.
    using Fetch = std::function<std::uint16_t(std::uint32_t address)>;

    static constexpr std::uint32_t kFetchBytes = 4;  // width of one instruction fetch

    // Blocks below flash_end are flash: their costs are kept, and their
    // branch targets wait for the flash.
    CycleCounter(std::uint32_t flash_end, Fetch fetch);

    void set_wait_states(unsigned wait_states) { wait_states_ = wait_states; }
    unsigned wait_states() const { return wait_states_; }

    // A block of `size` bytes at `address` starts: charges the branch that
    // closed the block before (now known taken or not) and this block.
    void enter_block(std::uint32_t address, std::uint32_t size);
    // The block at `address` runs `passes` more times, each branching back
    // to its own start: a busy loop fast-forwarded.
    void repeat_block(std::uint32_t address, std::uint32_t size, std::uint64_t passes);
    // Cycles and instructions of polls fast-forwarded.
    void skip(std::uint64_t cycles, std::uint64_t instructions);

    // Cycles at the end of the block last entered (its cost is charged when
    // it starts), and before the instruction at `address` in it: the time
    // of that instruction's access (the end of the block for an address
    // outside it).
    std::uint64_t cycles() const { return cycles_; }
    std::uint64_t cycles_before(std::uint32_t address) const;
    std::uint64_t instructions() const { return instructions_; }
    // Of those, the ones fast-forwarded rather than executed one by one.
    std::uint64_t skipped_instructions() const { return skipped_; }

private:
    struct BlockCost {
        std::uint32_t size = 0;  // 0: not decoded yet
        std::uint32_t instructions = 0;
        std::uint32_t cycles = 0;
        std::uint32_t flash_loads = 0;
        std::uint32_t branch_at = 0;  // address of the closing branch
        Branch branch = Branch::None;
    };
    // The closing branch of the block last entered, and where it falls through.
    struct Pending {
        Branch branch = Branch::None;
        std::uint32_t branch_at = 0, fall_through = 0;
    };

    const BlockCost& block(std::uint32_t address, std::uint32_t size);
    BlockCost decode(std::uint32_t address, std::uint32_t size) const;
    std::uint64_t straight_cycles(const BlockCost& cost) const;
    std::uint64_t taken_cycles(Branch branch, std::uint32_t branch_at, std::uint32_t target) const;

    std::uint32_t flash_end_;
    Fetch fetch_;
    std::vector<BlockCost> flash_blocks_;  // per flash halfword: the block starting there
    BlockCost ram_block_;
    Pending pending_;
    std::uint32_t block_start_ = 0;         // the block last entered
    std::uint64_t block_start_cycles_ = 0;  // cycles when it started
    unsigned wait_states_ = 0;
    std::uint64_t cycles_ = 0, instructions_ = 0, skipped_ = 0;
};

}  // namespace cardlog::emu
