#include "fuzz/firmware_statics.h"

// Provided by the linker for the sections of these names.
extern "C" {
extern unsigned char __start_fw_data[], __stop_fw_data[];
extern unsigned char __start_fw_bss[], __stop_fw_bss[];
}

namespace cardlog::fuzz {

namespace {

// The sections hold AddressSanitizer's red zones between the variables, so
// they are copied byte by byte outside its checks (a memcpy would be
// checked, and the compiler may make a plain loop into one).
__attribute__((no_sanitize("address"))) void copy_bytes(unsigned char* to, const unsigned char* from, std::size_t n) {
    volatile unsigned char* out = to;
    for (std::size_t i = 0; i < n; ++i) out[i] = from[i];
}

std::vector<unsigned char> saved(const unsigned char* from, const unsigned char* to) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(to - from));
    copy_bytes(bytes.data(), from, bytes.size());
    return bytes;
}

}  // namespace

FirmwareStatics::FirmwareStatics()
    : data_(saved(__start_fw_data, __stop_fw_data)), bss_(saved(__start_fw_bss, __stop_fw_bss)) {}

void FirmwareStatics::restore() const {
    copy_bytes(__start_fw_data, data_.data(), data_.size());
    copy_bytes(__start_fw_bss, bss_.data(), bss_.size());
}

}  // namespace cardlog::fuzz
