#include "checker.h"

#include <cstdio>

namespace cardlog::sim {

double sclk_hz(std::uint16_t divider) { return 24e6 / (divider + 1.0) / 6.0; }

std::string Checker::flag(std::uint64_t number, std::uint64_t time_ns, const std::string& what) {
    char when[64];
    std::snprintf(when, sizeof when, "byte %llu, t=%.6f s", static_cast<unsigned long long>(number),
                  static_cast<double>(time_ns) * 1e-9);
    violations_.push_back(what + " (" + when + ")");
    return what + " (byte " + std::to_string(number) + ")";
}

std::string Checker::on_byte(std::uint64_t number, const Bus::ByteRecord& byte) {
    if (byte.eth_cs) {
        eth_low_run_ = false;
        return {};
    }
    if (eth_low_run_) return {};
    eth_low_run_ = true;
    return flag(number, byte.time_ns, "byte clocked while ETH_CS is low");
}

std::vector<std::string> Checker::on_command(std::uint64_t number, const Bus::ByteRecord& byte,
                                             const std::string& name, int index, const CardState& before) {
    std::vector<std::string> found;
    const double hz = sclk_hz(byte.divider);
    if (before.in_identification && hz > kIdentificationMaxHz) {
        char what[160];
        std::snprintf(what, sizeof what, "%s sent at SCLK %.0f Hz while the card is in identification (limit 400 kHz)",
                      name.c_str(), hz);
        found.push_back(flag(number, byte.time_ns, what));
    }
    if (before.busy) found.push_back(flag(number, byte.time_ns, name + " sent while the card is busy"));
    if (index == 24 && name[0] == 'C' && before.block_length != 512) {
        found.push_back(flag(number, byte.time_ns,
                             "CMD24 with block length " + std::to_string(before.block_length) + " (writes need 512)"));
    }
    return found;
}

}  // namespace cardlog::sim
