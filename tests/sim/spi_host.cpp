/*
 * Drives a simulated card the way an SPI host does, down to single bytes. Bytes go through xfer,
 * which exchanges them on the bus and then moves the shared clock. command leaves the card
 * selected so that data can follow, and the caller finishes with end; simple does both, and app,
 * reset and init_sd are built on it.
 */
#include "spi_host.h"
#include "board_spi_clock.h"

#include "crc.h"

namespace cardlog::sim::test {

// Members are built in the order they are declared: the image needs the file's path, the card the
// image, and the bus the clock and the card.
SpiHost::SpiHost(const CardConfig& config, std::size_t blocks)
    : file_(pattern_image(blocks)), image_(file_.path()), card_(config, image_), bus_(clock_, card_, host::spi_clock_at_start_up()) {
    bus_.set_line(Line::EthCs, true);
    bus_.set_clock(host::spi_clock(kSlowDivider));
}

// The exchange happens at the byte's start time and the clock moves afterwards, by 2000 ns at 4
// MHz.
std::uint8_t SpiHost::xfer(std::uint8_t mosi) {
    const std::uint8_t miso = bus_.exchange(mosi);
    clock_.advance_ns(bus_.byte_time_ns());
    return miso;
}

std::vector<std::uint8_t> SpiHost::xfer_n(std::size_t count, std::uint8_t mosi) {
    std::vector<std::uint8_t> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(xfer(mosi));
    return out;
}

// Chip-select is active low, hence the inversion.
void SpiHost::select(bool on) { bus_.set_line(Line::CardCs, !on); }

void SpiHost::idle(std::size_t count) {
    select(false);
    xfer_n(count);
}

// CMD17 with argument 512 goes out as 0x51, 0, 0, 2, 0 and the CRC byte. Passing `crc` lets a test
// send a wrong one.
void SpiHost::send_frame(int index, std::uint32_t arg, std::optional<std::uint8_t> crc) {
    const std::uint8_t frame[5] = {static_cast<std::uint8_t>(0x40 | index), static_cast<std::uint8_t>(arg >> 24),
                                   static_cast<std::uint8_t>(arg >> 16), static_cast<std::uint8_t>(arg >> 8),
                                   static_cast<std::uint8_t>(arg)};
    select(true);
    for (std::uint8_t b : frame) xfer(b);
    xfer(crc.value_or(frame_crc_byte(frame)));
}

std::vector<std::uint8_t> SpiHost::command(int index, std::uint32_t arg, std::size_t reply,
                                           std::optional<std::uint8_t> crc) {
    idle(2);
    send_frame(index, arg, crc);
    return xfer_n(reply);
}

// The byte that ends the wait is clocked too but not counted.
std::size_t SpiHost::wait_ready(std::size_t limit) {
    select(true);
    std::size_t zeros = 0;
    while (zeros < limit && xfer() == 0x00) ++zeros;
    return zeros;
}

void SpiHost::end() {
    xfer();
    select(false);
}

// Only three reply bytes are looked at, so a later R1 gives 0xFF.
std::uint8_t SpiHost::simple(int index, std::uint32_t arg, std::optional<std::uint8_t> crc) {
    const std::vector<std::uint8_t> reply = command(index, arg, 3, crc);
    end();
    return first_r1(reply);
}

std::uint8_t SpiHost::app(int index, std::uint32_t arg) {
    simple(55, 0);
    return simple(index, arg);
}

std::uint8_t SpiHost::reset() {
    bus_.set_clock(host::spi_clock(kSlowDivider));
    // Ten bytes are 80 clocks with the card deselected; the SD standard asks for at least 74
    // before CMD0.
    idle(10);
    return simple(0, 0);
}

unsigned SpiHost::init_sd() {
    reset();
    unsigned polls = 0;
    while (polls < 300) {
        // The successful poll is counted, so a card with ready_after_polls = 2 gives 3.
        ++polls;
        if (app(41, 0) == 0x00) break;
    }
    bus_.set_clock(host::spi_clock(kFastDivider));
    return polls;
}

CardConfig config_for(CardKind kind, unsigned ready_after_polls) {
    CardConfig config;
    config.kind = kind;
    config.ready_after_polls = ready_after_polls;
    return config;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Stepping by one counts overlapping places: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::uint8_t first_r1(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        if ((b & 0x80) == 0) return b;
    }
    return 0xFF;
}

int find_byte(std::span<const std::uint8_t> bytes, std::uint8_t value, std::size_t from) {
    for (std::size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] == value) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace cardlog::sim::test
