#include "checker.h"

#include <cstdio>

#include "board_facts.h"
#include "sd_protocol.h"
#include "time_text.h"

namespace cardlog::sim {

std::string Checker::flag(std::uint64_t number, std::uint64_t time_ns, const std::string& what) {
    found_.push_back(Found{what, number, time_ns});
    return what + " (byte " + std::to_string(number) + ")";
}

const std::vector<std::string>& Checker::violations() const {
    for (std::size_t i = texts_.size(); i < found_.size(); ++i) {
        const Found& f = found_[i];
        texts_.push_back(f.what + " (byte " + std::to_string(f.number) + ", t=" + seconds_text(f.time_ns) + " s)");
    }
    return texts_;
}

std::vector<std::string> Checker::on_command(std::uint64_t number, const Bus::ByteRecord& byte,
                                             int index, bool app, const CardState& before) {
    std::vector<std::string> found;
    const bool identification_too_fast =
        before.in_identification && board_facts::sclk_hz(byte.divider) > kIdentificationMaxHz;
    const bool cmd24_short_block = index == 24 && !app && before.block_length != 512;
    if (!identification_too_fast && !before.busy && !cmd24_short_block) return found;
    const std::string name = sd::command_name(index, app);
    const double hz = board_facts::sclk_hz(byte.divider);
    if (identification_too_fast) {
        char what[160];
        std::snprintf(what, sizeof what, "%s sent at SCLK %.0f Hz while the card is in identification (limit 400 kHz)",
                      name.c_str(), hz);
        found.push_back(flag(number, byte.time_ns, what));
    }
    if (before.busy) found.push_back(flag(number, byte.time_ns, name + " sent while the card is busy"));
    if (cmd24_short_block) {
        found.push_back(flag(number, byte.time_ns,
                             "CMD24 with block length " + std::to_string(before.block_length) + " (writes need 512)"));
    }
    return found;
}

}  // namespace cardlog::sim
