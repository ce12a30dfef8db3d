// The SPI block's 8-entry hardware receive FIFO.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/board_facts.h"

namespace cardlog::host {

class RxFifo {
public:
    static constexpr std::size_t kCapacity = board_facts::SPI_FIFO_DEPTH;

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == kCapacity; }
    void clear() { head_ = count_ = 0; }

    // Returns false (and stores nothing) when the FIFO is full.
    bool push(std::uint8_t byte) {
        if (full()) return false;
        entries_[(head_ + count_) % kCapacity] = byte;
        ++count_;
        return true;
    }
    // Precondition: not empty.
    std::uint8_t pop() {
        const std::uint8_t byte = entries_[head_];
        head_ = (head_ + 1) % kCapacity;
        --count_;
        return byte;
    }

private:
    std::array<std::uint8_t, kCapacity> entries_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace cardlog::host
