// The firmware's static state (initialised data and zero-initialised data),
// bracketed by the linker: the fuzz build moves the firmware objects' .data
// and .bss into the sections fw_data and fw_bss. Saved once before the
// first run, put back before each run, so that every run starts from the
// firmware's reset state without a new process.
#pragma once
#include <cstddef>
#include <vector>

namespace cardlog::fuzz {

class FirmwareStatics {
public:
    FirmwareStatics();  // saves the state as it is now (before any firmware code ran)
    void restore() const;
    std::size_t bytes() const { return data_.size() + bss_.size(); }

private:
    std::vector<unsigned char> data_;
    std::vector<unsigned char> bss_;
};

}  // namespace cardlog::fuzz
