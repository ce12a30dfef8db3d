#include "sim/vcd_writer.h"

#include <cstring>

#include "sim/write_all.h"

namespace cardlog::sim {

namespace {

struct SignalName {
    char id;
    const char* name;
};
// In the order of VcdWriter::Signal.
constexpr SignalName kNames[] = {{'k', "SCLK"},    {'o', "MOSI"},   {'i', "MISO"},
                                 {'s', "CARD_CS"}, {'e', "ETH_CS"}, {'p', "CARD_PWR"}};

constexpr std::size_t kFlushAt = 1 << 20;
// How long the final levels are held after the last change.
constexpr std::uint64_t kTailNs = 1000;
// Room kept below the size limit: more than one byte's changes (8 bits of
// up to 3 lines and their time stamps) and the closing comment take.
constexpr std::uint64_t kLimitMargin = 1024;

}  // namespace

std::string vcd_header() {
    std::string text = "$version cardlog SPI bus $end\n$timescale 1ns $end\n$scope module cardlog $end\n";
    for (const SignalName& s : kNames) text += std::string("$var wire 1 ") + s.id + ' ' + s.name + " $end\n";
    return text + "$upscope $end\n$enddefinitions $end\n";
}

VcdWriter::VcdWriter(int fd, Bus& bus, std::uint64_t limit_bytes)
    : fd_(fd), bus_(bus), limit_(limit_bytes), written_(vcd_header().size()) {
    levels_[Sclk] = false;
    levels_[Mosi] = true;
    levels_[Miso] = true;
    levels_[CardCs] = bus.line(Line::CardCs);
    levels_[EthCs] = bus.line(Line::EthCs);
    levels_[CardPwr] = bus.line(Line::CardPwr);
    buffer_ = "#0\n$dumpvars\n";
    for (unsigned s = 0; s < kSignals; ++s) {
        buffer_ += levels_[s] ? '1' : '0';
        buffer_ += kNames[s].id;
        buffer_ += '\n';
    }
    buffer_ += "$end\n";
    stamped_ = true;
    bus_.listen(this);
}

VcdWriter::~VcdWriter() { bus_.unlisten(this); }

// Time stamps must ascend, so an earlier time is ignored and its changes land at now_ns_. The
// stamp itself waits for set(), so that a time without changes leaves nothing in the file.
void VcdWriter::at(std::uint64_t time_ns) {
    if (time_ns <= now_ns_) return;
    now_ns_ = time_ns;
    stamped_ = false;
}

void VcdWriter::set(Signal signal, bool level) {
    if (levels_[signal] == level) return;
    levels_[signal] = level;
    if (!stamped_) {
        buffer_ += '#';
        buffer_ += std::to_string(now_ns_);
        buffer_ += '\n';
        stamped_ = true;
    }
    buffer_ += level ? '1' : '0';
    buffer_ += kNames[signal].id;
    buffer_ += '\n';
}

void VcdWriter::line_changed(Line line, bool high, std::uint64_t time_ns) {
    if (stopped_) return;
    at(time_ns);
    switch (line) {
        case Line::CardCs: set(CardCs, high); break;
        case Line::CardPwr: set(CardPwr, high); break;
        case Line::EthCs: set(EthCs, high); break;
    }
}

void VcdWriter::byte_clocked(const Bus::ByteRecord& byte, std::uint64_t byte_ns) {
    if (stopped_) return;
    // The first test keeps limit_ - kLimitMargin from wrapping below zero. With a limit of 1000000
    // the dump stops once more than 998976 bytes are written or buffered, and the byte at hand is
    // left out whole.
    if (limit_ < kLimitMargin || written_ + buffer_.size() > limit_ - kLimitMargin) {
        stopped_ = true;
        buffer_ += "$comment value changes stop here: the file reached its size limit of " + std::to_string(limit_) +
                   " bytes $end\n";
        return;
    }
    const std::uint64_t bit_ns = byte_ns / 8, half_ns = bit_ns / 2;
    // time_ns is the byte's end. The start is read back from now_ns_, since at() may hold at a
    // later time. With byte_ns = 20000 a bit lasts 2500, so the third bit begins at start + 5000
    // and SCLK rises at start + 6250.
    at(byte.time_ns > byte_ns ? byte.time_ns - byte_ns : 0);
    const std::uint64_t start = now_ns_;
    for (unsigned bit = 0; bit < 8; ++bit) {
        at(start + bit * bit_ns);
        set(Sclk, false);
        set(Mosi, ((byte.mosi << bit) & 0x80) != 0);
        set(Miso, ((byte.miso << bit) & 0x80) != 0);
        at(start + bit * bit_ns + half_ns);
        set(Sclk, true);
    }
    at(start + 8 * bit_ns);
    set(Sclk, false);
    if (buffer_.size() >= kFlushAt) flush();
}

// After the first failed write nothing more is written, but the buffer is still emptied, so the
// run goes on without piling up text.
void VcdWriter::flush() {
    if (error_ == 0) error_ = write_all(fd_, buffer_.data(), buffer_.size());
    written_ += buffer_.size();
    buffer_.clear();
}

std::string VcdWriter::finish(std::uint64_t end_ns) {
    if (!stopped_) at(end_ns);  // a stopped dump ends where its changes stopped
    // The last time stamp comes after the last change: a reader that samples
    // the file then sees the final levels held, and the last byte complete.
    if (stamped_ && !stopped_) at(now_ns_ + kTailNs);
    if (!stamped_) {
        buffer_ += '#' + std::to_string(now_ns_) + '\n';
        stamped_ = true;
    }
    flush();
    return error_ == 0 ? std::string{} : std::strerror(error_);
}

}  // namespace cardlog::sim
