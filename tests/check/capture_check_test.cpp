// cardlog-check's reading of a capture, on small hand-made VCDs: the SPI
// modes, the analyser's ways of writing a VCD, the faults of a real capture
// (glitches, a clock that stops mid-byte, chip-select toggled between bytes,
// a capture cut mid-block) and the rules judged from the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/crc.h"
#include "tools/check/capture_check.h"
#include "tools/check/channels.h"
#include "tools/common/usage_error.h"

namespace cardlog::check {
namespace {

// Draws bytes on the four SPI lines as a sampling analyser records them.
class VcdBuilder {
public:
    // The levels start all false and match an idle bus after init() has run, so tests get theirs
    // from builder(). The default bit of 1000 ns is the sclk=1000000Hz of the expected traces.
    explicit VcdBuilder(unsigned mode = 0, double bit_ns = 1000) : mode_(mode), bit_ns_(bit_ns) {}

    // One byte with the chip-select at `selected`.
    VcdBuilder& byte(std::uint8_t mosi, std::uint8_t miso, bool selected = true, unsigned bits = 8) {
        // Bits go out most significant first; with `bits` below 8 the byte stops early, the clock
        // back at its idle level.
        set_cs(selected);
        const bool cpol = (mode_ & 2) != 0, cpha = (mode_ & 1) != 0;
        for (unsigned bit = 0; bit < bits; ++bit) {
            const bool m = ((mosi << bit) & 0x80) != 0, s = ((miso << bit) & 0x80) != 0;
            if (!cpha) {
                // With CPHA 0 the data must stand before the leading edge, so it changes half a
                // bit ahead, in the same time stamp as the previous bit's trailing edge.
                change('m', m), change('s', s);
                step(bit_ns_ / 2), change('c', !cpol);  // leading edge samples
                step(bit_ns_ / 2), change('c', cpol);
            } else {
                change('c', !cpol);  // leading edge shifts
                change('m', m), change('s', s);
                step(bit_ns_ / 2), change('c', cpol);  // trailing edge samples
                // Without this half bit the next leading edge would fall on the same time stamp as
                // this trailing one.
                step(bit_ns_ / 2);
            }
        }
        return *this;
    }
    VcdBuilder& bytes(const std::vector<std::uint8_t>& mosi, const std::vector<std::uint8_t>& miso) {
        // `mosi` sets the length. A shorter `miso` is filled with 0xFF, as on a line the card does
        // not drive; bytes of `miso` past the end of `mosi` are not drawn.
        for (std::size_t i = 0; i < mosi.size(); ++i) byte(mosi[i], i < miso.size() ? miso[i] : 0xFF);
        return *this;
    }
    // A command as a host sends it: 2 fillers deselected, the frame, then the
    // card's answer bytes (the host clocks 0xFF), a filler, deselect.
    VcdBuilder& command(std::uint8_t index, std::uint32_t arg, const std::vector<std::uint8_t>& answer,
                        std::uint8_t crc = 0xFF) {
        // The fillers also raise the chip-select, which the previous command() left low on return.
        // With an answer of n bytes the window holds 6 + n + 1 bytes: {0xFF, 0x00} gives the
        // bytes=9 the traces expect.
        byte(0xFF, 0xFF, false).byte(0xFF, 0xFF, false);
        bytes({static_cast<std::uint8_t>(0x40 | index), static_cast<std::uint8_t>(arg >> 24),
               static_cast<std::uint8_t>(arg >> 16), static_cast<std::uint8_t>(arg >> 8),
               static_cast<std::uint8_t>(arg), crc},
              {});
        for (const std::uint8_t b : answer) byte(0xFF, b);
        return byte(0xFF, 0xFF);
    }
    VcdBuilder& deselect() {
        // Adds a bit time to set_cs's own, so the high level lasts even when no byte is clocked
        // before the next select.
        set_cs(false);
        step(bit_ns_);
        return *this;
    }
    // A short pulse on the clock (a glitch) or any line.
    VcdBuilder& pulse(char line, double width_ns) {
        change(line, !level(line)), step(width_ns), change(line, !level(line));
        return *this;
    }
    // The text goes in unseen by levels_, now_ and stamped_, so later changes are still worked out
    // from the levels drawn before it. Time stamps in it are in ns, since text() converts them
    // too, and need a space or newline after them.
    VcdBuilder& raw(const std::string& text) {
        body_ += text;
        return *this;
    }
    VcdBuilder& step(double ns) {
        now_ += ns;
        stamped_ = false;
        return *this;
    }
    // `timescale` and `unit_ns` must say the same thing, one as VCD text and one as a number: "100
    // ps" goes with 0.1.
    std::string text(const std::string& timescale = "1 ns", double unit_ns = 1) const {
        std::string head = "$timescale " + timescale + " $end\n$scope module top $end\n$scope module spi $end\n";
        for (const char* var : {"$var wire 1 c SCK $end\n", "$var wire 1 m MOSI $end\n", "$var wire 1 s MISO $end\n",
                                "$var wire 1 n NSS $end\n"})
            head += var;
        // The values at #0 have to agree with what init() sets, because change() leaves out a
        // level it believes is already there.
        head += "$upscope $end\n$upscope $end\n$enddefinitions $end\n#0 ";
        head += (mode_ & 2) != 0 ? "1c" : "0c";
        head += " 1m 1s 1n\n";
        // Time stamps in the unit asked for.
        std::string body;
        // Copies the body and rewrites the number after each '#': 1500 ns becomes 15000 at 100 ps
        // and 150 at 10 ns. The half added rounds to nearest, as a quotient may come out just
        // under the whole number.
        for (std::size_t i = 0; i < body_.size(); ++i) {
            if (body_[i] != '#') {
                body += body_[i];
                continue;
            }
            std::size_t end = body_.find_first_of(" \n", i);
            const double ns = std::stod(body_.substr(i + 1, end - i - 1));
            body += "#" + std::to_string(static_cast<unsigned long long>(ns / unit_ns + 0.5));
            i = end - 1;
        }
        return head + body + "\n#" + std::to_string(static_cast<unsigned long long>((now_ + 1000) / unit_ns)) + "\n";
    }

private:
    bool level(char line) const { return levels_[static_cast<unsigned char>(line)]; }
    void change(char line, bool value) {
        // A VCD holds changes, so a level already there writes nothing: with both data lines high,
        // 0xFF bytes draw clock edges alone.
        if (level(line) == value && line != 'x') return;
        levels_[static_cast<unsigned char>(line)] = value;
        if (!stamped_) {
            body_ += "\n#" + std::to_string(static_cast<unsigned long long>(now_));
            stamped_ = true;
        }
        body_ += std::string(" ") + (value ? '1' : '0') + line;  // several changes on one line, as sigrok writes
    }
    void set_cs(bool selected) {
        // NSS is active low. A change is followed by one bit time, which keeps the first clock
        // edge clear of it; an unchanged level takes no time.
        if (level('n') == !selected) return;
        change('n', !selected);
        step(bit_ns_);
    }

    unsigned mode_;
    double bit_ns_;
    double now_ = 1000;
    bool stamped_ = false;
    bool levels_[256] = {};
    std::string body_;

public:
    VcdBuilder& init() {
        levels_['c'] = (mode_ & 2) != 0;
        levels_['m'] = levels_['s'] = levels_['n'] = true;
        return *this;
    }
};

// init() returns a reference to the temporary, so the move takes its contents into the result
// before the temporary dies.
VcdBuilder builder(unsigned mode = 0) { return std::move(VcdBuilder(mode).init()); }

struct FileCloser {
    void operator()(std::FILE* f) const { (void)std::fclose(f); }  // a memory stream: nothing to lose
};

CheckResult check_text(const std::string& vcd, CheckOptions options = {}, const ChannelNames& names = {}) {
    // The stream reads straight from `vcd`, and mode "r" does not write to it, which is why const
    // can be cast away. The closer also runs when the reader or the check throws, as in the tests
    // of refused input.
    std::unique_ptr<std::FILE, FileCloser> file(fmemopen(const_cast<char*>(vcd.data()), vcd.size(), "r"));
    VcdReader reader(file.get());
    return check_capture(reader, find_channels(reader.signals(), names), options);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Text after the last newline is dropped: a line counts once it is complete.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

bool has_line(const std::string& text, const std::string& start) {
    for (const std::string& line : lines_of(text))
        if (line.starts_with(start)) return true;
    return false;
}

// A data block on MISO: the token 0xFE, the data and their CRC16.
std::vector<std::uint8_t> block_of(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes{0xFE};
    // The CRC covers the data and not the token, starts at 0 and goes out high byte first: 01 02
    // 03 04 ends in 0d 03.
    std::uint16_t crc = 0;
    for (const std::uint8_t b : data) {
        bytes.push_back(b);
        crc = sim::crc16_update(crc, b);
    }
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    bytes.push_back(static_cast<std::uint8_t>(crc));
    return bytes;
}

// The bytes 1, 2, ... n as a data block.
std::vector<std::uint8_t> block(unsigned n) {
    std::vector<std::uint8_t> data;
    for (unsigned i = 1; i <= n; ++i) data.push_back(static_cast<std::uint8_t>(i));
    return block_of(data);
}

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// CMD17 of 4 bytes at 0x1be, answered after one NCR byte, the token after one more.
VcdBuilder& read4(VcdBuilder& b) {
    // CRC16 of 01 02 03 04 is 0x0d03 (CCITT, initial value 0).
    return b.command(16, 4, {0xFF, 0x00}).command(17, 0x1be, {0xFF, 0x00, 0xFF, 0xFE, 1, 2, 3, 4, 0x0d, 0x03});
}

TEST(CaptureCheck, EveryModeAndTimescaleReadsTheSameCommands) {
    struct Case {
        unsigned mode;
        std::string timescale;
        double unit_ns;
    };
    // The bit time stays 1000 ns, so a half bit is 500, 5000, 50 and 5 units in turn, and the
    // trace must come out the same.
    for (const Case& c : {Case{0, "1 ns", 1}, Case{1, "100 ps", 0.1}, Case{2, "10ns", 10}, Case{3, "100 ns", 100}}) {
        VcdBuilder b = builder(c.mode);
        CheckOptions options;
        options.spi.mode = c.mode;
        const CheckResult r = check_text(read4(b).text(c.timescale, c.unit_ns), options);
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", timescale " + c.timescale);
        EXPECT_EQ(r.trace,
                  "clock sclk=1000000Hz\nidle 2 cs=1\nCMD16 arg=00000004 r1=00 bytes=9\nidle 2 cs=1\n"
                  "CMD17 arg=000001be r1=00 read=4 data=01020304 dcrc=ok bytes=17\n");
        // Fillers count too: 2 + 9 bytes for CMD16 and 2 + 17 for CMD17, whose window is 6 frame
        // bytes, 10 of answer and a filler.
        EXPECT_EQ(r.bytes, 30u);
        EXPECT_TRUE(r.notes.empty()) << r.notes[0];
    }
}

TEST(CaptureCheck, TheWrongModeIsNotAnotherDecodeOfTheSameBytes) {
    VcdBuilder b = builder(0);
    CheckOptions options;
    // Mode 1 samples at the falling edge, where a mode 0 drawing already moves the data lines on
    // to the next bit.
    options.spi.mode = 1;
    EXPECT_EQ(check_text(read4(b).text(), options).commands.count("CMD17"), 0u);
}

TEST(CaptureCheck, AClockGlitchIsDroppedAndTheBytesStayAligned) {
    // A 40 ns spike on the clock after the third bit of CMD16's first byte
    // (the rest of the byte is its bits 3 to 7, drawn on).
    VcdBuilder b = builder();
    // The clock is low again after 3 bits; the spike comes 200 ns later and lasts 40 ns, against
    // 500 ns for a drawn half bit. Counted as an edge, it would add a bit and shift those after
    // it.
    b.byte(0xFF, 0xFF, false).byte(0xFF, 0xFF, false).byte(0x50, 0xFF, true, 3).step(200).pulse('c', 40);
    // 0x50 << 3 leaves 0x80 in a byte: the low five bits, 10000, moved to the top, where byte()
    // starts.
    b.byte(static_cast<std::uint8_t>(0x50 << 3), 0xFF, true, 5)
        .bytes({0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF});
    read4(b);
    const CheckResult r = check_text(b.text());
    EXPECT_EQ(r.glitches, 1u);
    const auto lines = lines_of(r.trace);
    ASSERT_GE(lines.size(), 4u);
    // The spike falls before the first byte of CMD16 is whole, so no command is open yet and the
    // note comes ahead of the CMD16 line.
    EXPECT_EQ(lines[2], "! capture: clock glitch of 40 ns dropped");
    EXPECT_EQ(lines[3], "CMD16 arg=00000004 r1=00 bytes=9");
    EXPECT_TRUE(has_line(r.trace, "CMD17 arg=000001be r1=00 read=4 data=01020304 dcrc=ok")) << r.trace;
}

TEST(CaptureCheck, BitsOfAByteCutShortAreDroppedAndReported) {
    // The clock stops after 3 bits of a frame byte and the host deselects;
    // the next command decodes whole.
    VcdBuilder b = builder();
    // 0x51 opens a CMD17 frame, then 3 bits of its second byte follow. Were they kept, the next
    // byte would be made of them and its own first five bits.
    b.byte(0xFF, 0xFF, false).byte(0x51, 0xFF).byte(0x00, 0xFF, true, 3).deselect();
    read4(b);
    const CheckResult r = check_text(b.text());
    ASSERT_FALSE(r.notes.empty());
    EXPECT_NE(r.notes[0].find("chip-select changed after 3 bits of a byte: the bits are dropped"), std::string::npos);
    EXPECT_TRUE(has_line(r.trace, "CMD17 arg=000001be r1=00 read=4 data=01020304 dcrc=ok")) << r.trace;
}

TEST(CaptureCheck, ChipSelectRaisedInsideAFrameIsAViolationWithOrWithoutClocks) {
    // A host that pulses chip-select between bytes (a hardware slave select)
    // breaks the frame: with no clock while deselected, and with one.
    for (const bool clocked : {false, true}) {
        VcdBuilder b = builder();
        b.byte(0xFF, 0xFF, false).byte(0x51, 0xFF).byte(0x00, 0xFF).byte(0x00, 0xFF).deselect();
        // Without this byte the raised chip-select shows as a level change alone, with no clock
        // while it is high.
        if (clocked) b.byte(0xFF, 0xFF, false);
        // The other three frame bytes and an R1 follow as if the frame had gone on. None of 0x01,
        // 0xBE and 0xFF has the top bits 01 that open a frame, so no second command starts and one
        // violation is expected.
        b.byte(0x01, 0xFF).byte(0xBE, 0xFF).byte(0xFF, 0xFF).byte(0xFF, 0x00).deselect().byte(0xFF, 0xFF, false);
        const CheckResult r = check_text(b.text());
        SCOPED_TRACE(clocked ? "clocked" : "no clock");
        ASSERT_EQ(r.violations.size(), 1u) << r.trace;
        EXPECT_TRUE(r.violations[0].starts_with("chip-select raised after 3 of 6 command frame bytes: frame dropped"))
            << r.violations[0];
    }
}

TEST(CaptureCheck, ACaptureEndingMidBlockIsReported) {
    VcdBuilder b = builder();
    b.command(16, 512, {0xFF, 0x00});
    b.byte(0xFF, 0xFF, false)
        .bytes({0x51, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
               {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFE, 0x41});
    const CheckResult r = check_text(b.text());
    // CMD16 put the block length at 512 and one data byte came after the token, so 511 are
    // missing. Stopping a capture there breaks no rule, hence no violation.
    EXPECT_EQ(r.end, "in the read data of CMD17, 511 bytes short");
    EXPECT_TRUE(has_line(r.trace, "CMD17 arg=00000000 r1=00 read=1/512 data=41 bytes=11")) << r.trace;
    EXPECT_TRUE(r.violations.empty());
}

TEST(CaptureCheck, UnknownDataLevelsReadAsOnesAndAreNoted) {
    VcdBuilder b = builder();
    // The builder still takes MISO for 1 after the raw x, and 0xFF needs no change from that, so
    // the line stays unknown through the second byte.
    b.byte(0xFF, 0xFF, false).raw("\n#1500 xs").step(500);
    b.byte(0xFF, 0xFF, false);
    const CheckResult r = check_text(b.text());
    EXPECT_EQ(r.bytes, 2u);
    ASSERT_FALSE(r.notes.empty());
    EXPECT_NE(r.notes[0].find("x or z on a data line, read as 1"), std::string::npos);
}

TEST(CaptureCheck, RulesNeedingUnseenStateAreNotJudgedMidSession) {
    // A capture that starts at a CMD24: whether the card is busy, its block
    // length and its capacity kind were never on the wire.
    VcdBuilder b = builder();
    b.command(24, 0, {0xFF, 0x00});
    const CheckResult r = check_text(b.text());
    std::vector<std::string> rules;
    for (const auto& n : r.not_judged) rules.push_back(n.rule);
    EXPECT_NE(std::find(rules.begin(), rules.end(), "writes with block length 512"), rules.end());
    EXPECT_NE(std::find(rules.begin(), rules.end(), "identification clock at most 400 kHz"), rules.end());
    // The capture runs at 1 MHz, above the 400 kHz of the second rule, yet nothing is reported: it
    // does not show whether the card is in identification.
    EXPECT_TRUE(r.violations.empty());
}

TEST(CaptureCheck, TheCardsStateOnTheWireDecidesTheRules) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> commands;  // index, answer; arg 0
        const char* violation;                                                     // "" none
    };
    // CMD58's OCR: power-up done, CCS 1.
    const std::vector<std::uint8_t> ocr_hc{0xFF, 0x00, 0xC0, 0xFF, 0x80, 0x00};
    // Differs from ocr_hc in bit 30 of the OCR, CCS: the first OCR byte is 0x80 instead of 0xC0.
    // The 0xFF and 0x00 before it are the wait byte and R1.
    const std::vector<std::uint8_t> ocr_sc{0xFF, 0x00, 0x80, 0xFF, 0x80, 0x00};
    const std::vector<std::uint8_t> r1{0xFF, 0x00};
    std::vector<std::uint8_t> csd(16, 0);
    // 0x40 in byte 0 marks the version 2 layout, whose size is (C_SIZE + 1) * 1024 blocks.
    csd[0] = 0x40;
    const Case cases[] = {
        {"CMD16 after CMD58 showed CCS 1",
         {{58, ocr_hc}, {16, {0xFF, 0x00}}},
         "CMD16 sent to a high-capacity card: its block length is fixed at 512"},
        {"CMD16 after CMD58 showed CCS 0", {{58, ocr_sc}, {16, {0xFF, 0x00}}}, ""},
        // A version 2 CSD with C_SIZE 0: 1024 blocks; block 1024 is beyond the card.
        {"CMD17 beyond the size of CMD9's CSD",
         {{58, ocr_hc}, {9, r1 + block_of(csd)}, {17, r1}},
         "CMD17 arg=00000400 for block 1024 of a high-capacity card of 1024 blocks"},
        {"CMD17 within it", {{58, ocr_hc}, {9, r1 + block_of(csd)}, {17, r1}}, ""},
    };
    for (const Case& c : cases) {
        VcdBuilder b = builder();
        // The case is picked by its label, so rewording the label changes the argument sent: 1023,
        // the last block of the card, here and 1024 for the other CMD17 case.
        const bool within = std::string(c.what) == "CMD17 within it";
        for (const auto& [index, answer] : c.commands)
            b.command(index, index == 17 ? (within ? 1023 : 1024) : 0, answer);
        const CheckResult r = check_text(b.text());
        SCOPED_TRACE(c.what);
        if (std::string(c.violation).empty()) {
            EXPECT_TRUE(r.violations.empty()) << r.violations[0];
        } else {
            ASSERT_EQ(r.violations.size(), 1u) << r.trace;
            EXPECT_TRUE(r.violations[0].starts_with(c.violation)) << r.violations[0];
        }
    }
    // Busy: a write's block accepted, the card still busy at deselect; the
    // next frame starts while MISO is 0x00, then one after it let go.
    VcdBuilder b = builder();
    b.byte(0xFF, 0xFF, false)
        .bytes({0x58, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
               {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF});
    // 512 data bytes and 2 CRC bytes. The CRC16 of zeros from initial value 0 is 0, so the block's
    // CRC is right.
    for (unsigned i = 0; i < 514; ++i) b.byte(0x00, 0xFF);
    // 0x05 accepts the block and the two 0x00 are busy bytes. The 0xFF clocked while deselected
    // says nothing of busy, as a card lets go of MISO then, so the state has to carry over to the
    // next window.
    b.bytes({0xFF, 0xFF, 0xFF}, {0x05, 0x00, 0x00}).deselect().byte(0xFF, 0xFF, false);
    // 0x4D opens CMD13 while MISO is still 0x00, the one violation expected; the second CMD13
    // finds MISO at 0xFF and must pass.
    b.bytes({0x4D, 0, 0, 0, 0, 0xFF, 0xFF}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}).deselect();
    b.byte(0xFF, 0xFF, false)
        .bytes({0x4D, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
    const CheckResult r = check_text(b.text());
    ASSERT_EQ(r.violations.size(), 1u) << r.trace;
    EXPECT_TRUE(r.violations[0].starts_with("CMD13 sent while the card is busy")) << r.violations[0];
}

std::string command_lines(const std::string& trace) {
    std::string out;
    for (const std::string& line : lines_of(trace))
        if (line.starts_with("CMD") || line.starts_with("ACMD")) out += line + '\n';
    return out;
}

TEST(CaptureCheck, EveryCommandIsDecodedWithItsResponseForm) {
    struct Case {
        const char* what;
        std::function<void(VcdBuilder&)> draw;
        std::string lines;
    };
    const std::vector<std::uint8_t> r1{0xFF, 0x00};
    const Case cases[] = {
        {"CSD and CID blocks", [&](VcdBuilder& b) { b.command(9, 0, r1 + block(16)).command(10, 0, r1 + block(16)); },
         "CMD9 arg=00000000 r1=00 read=16 data=0102030405060708090a0b0c0d0e0f10 dcrc=ok bytes=28\n"
         "CMD10 arg=00000000 r1=00 read=16 data=0102030405060708090a0b0c0d0e0f10 dcrc=ok bytes=28\n"},
        {"SD status, written blocks and SCR after CMD55",
         [&](VcdBuilder& b) {
             // ACMD13 answers with a second status byte before its data, hence two 0x00. CMD55 has
             // to come right before each of these commands, or the trace names them CMD instead of
             // ACMD.
             b.command(55, 0, r1).command(13, 0, std::vector<std::uint8_t>{0xFF, 0x00, 0x00} + block(64));
             b.command(55, 0, r1).command(22, 0, r1 + block(4)).command(55, 0, r1).command(51, 0, r1 + block(8));
         },
         "CMD55 arg=00000000 r1=00 bytes=9\nACMD13 arg=00000000 r1=00 r2=00 read=64 "
         "data=0102030405060708090a0b0c0d0e0f1011121314"
         "15161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40 dcrc=ok bytes=77\n"
         "CMD55 arg=00000000 r1=00 bytes=9\nACMD22 arg=00000000 r1=00 read=4 data=01020304 dcrc=ok bytes=16\n"
         "CMD55 arg=00000000 r1=00 bytes=9\nACMD51 arg=00000000 r1=00 read=8 data=0102030405060708 dcrc=ok bytes=20\n"},
        {"erase: two R1 and an R1b",
         [&](VcdBuilder& b) {
             // The first 0x00 is R1 and the other three are busy bytes; the 0xFF that ends them is
             // not counted, so busy=3.
             b.command(32, 0x100, r1).command(33, 0x1ff, r1).command(38, 0, {0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF});
             b.command(55, 0, r1).command(23, 8, r1);
         },
         "CMD32 arg=00000100 r1=00 bytes=9\nCMD33 arg=000001ff r1=00 bytes=9\nCMD38 arg=00000000 r1=00 busy=3 "
         "bytes=13\n"
         "CMD55 arg=00000000 r1=00 bytes=9\nACMD23 arg=00000008 r1=00 bytes=9\n"},
        {"a multiple-block write: two blocks, the stop token, busy",
         [&](VcdBuilder& b) {
             b.byte(0xFF, 0xFF, false)
                 .bytes({0x59, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
                        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF});
             // A block takes 519 bytes: the token 0xFC, 512 of data, 2 of CRC, the response, two
             // busy bytes and a filler. With 9 bytes before and 5 after, 9 + 2 * 519 + 5 = 1052.
             for (int n = 0; n < 2; ++n) {
                 b.byte(0xFC, 0xFF);
                 for (int i = 0; i < 514; ++i) b.byte(0x55, 0xFF);
                 b.bytes({0xFF, 0xFF, 0xFF, 0xFF}, {0x05, 0x00, 0x00, 0xFF});
             }
             // The byte right after 0xFD is not counted as busy; the two 0x00 behind it join the
             // two of each block, which makes busy=6.
             b.bytes({0xFD, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0x00, 0x00, 0xFF});
         },
         "CMD25 arg=00000000 r1=00 blocks=2 write=1024 data=55555555.. resp=05 stop busy=6 bytes=1052\n"},
    };
    for (const Case& c : cases) {
        VcdBuilder b = builder();
        c.draw(b);
        SCOPED_TRACE(c.what);
        const CheckResult r = check_text(b.text());
        EXPECT_EQ(command_lines(r.trace), c.lines);
    }
    // CMD12 goes out while the card still sends the third block.
    VcdBuilder b = builder();
    b.command(16, 4, r1).byte(0xFF, 0xFF, false);
    // Two full blocks, then the token and first byte of a third: 9 data bytes of 3 * 4, shown as
    // read=9/12 with blocks=2.
    const std::vector<std::uint8_t> miso =
        std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF} + block(4) + block(4) +
        std::vector<std::uint8_t>{0xFE, 0x01};
    std::vector<std::uint8_t> mosi(miso.size(), 0xFF);
    const std::uint8_t frame[] = {0x52, 0, 0, 0, 0, 0xFF};
    std::copy(std::begin(frame), std::end(frame), mosi.begin());
    // The first six MISO bytes of the second part lie under the CMD12 frame and count neither as
    // its R1 nor as data of CMD18. The 0x02 after them is the stuff byte: its bit 7 is clear, so
    // it would pass for R1 if it were not skipped. R1 comes after one more 0xFF, then two busy
    // bytes.
    b.bytes(mosi, miso)
        .bytes({0x4C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
               {0x02, 0x03, 0x04, 0x7a, 0x52, 0xFF, 0x02, 0xFF, 0x00, 0x00, 0x00, 0xFF});
    const CheckResult r = check_text(b.text());
    EXPECT_EQ(command_lines(r.trace),
              "CMD16 arg=00000004 r1=00 bytes=9\nCMD18 arg=00000000 r1=00 blocks=2 read=9/12 data=01020304.. dcrc=ok "
              "bytes=25\n"
              "CMD12 arg=00000000 r1=00 busy=2 bytes=12\n");
}

TEST(CaptureCheck, AHostsBringUpFromPowerUpIsJudged) {
    // 16 wake-up clocks, CMD0 (a card that answers anyway), then CMD55 at
    // the 1 MHz data clock while R1 still has the idle bit.
    VcdBuilder b = builder();
    // 0x95 is the right CRC for CMD0 with argument 0, so the CRC gives no cause for a violation.
    // The 16 wake-up clocks are the two fillers command() draws.
    b.command(0, 0, {0xFF, 0x01}, 0x95).command(55, 0, {0xFF, 0x01});
    CheckOptions options;
    // With the start known to be power-up, the clocks before CMD0 can be held against the 74, and
    // no rule is left unjudged.
    options.from_power_up = true;
    const CheckResult r = check_text(b.text(), options);
    ASSERT_EQ(r.violations.size(), 3u) << r.trace;
    EXPECT_TRUE(r.violations[0].starts_with("CMD0 sent at SCLK 1000000 Hz while the card is in identification"));
    EXPECT_TRUE(r.violations[1].starts_with("CMD0 after 16 of 74 wake-up clocks")) << r.violations[1];
    EXPECT_TRUE(r.violations[2].starts_with("CMD55 sent at SCLK 1000000 Hz while the card is in identification"));
    EXPECT_TRUE(r.not_judged.empty()) << r.not_judged[0].rule;
    // Without --power-up the CMD0 itself is not judged, what follows it is.
    const CheckResult mid = check_text(b.text());
    // CMD0's R1 of 01 shows the idle bit on the wire, so the card's state is known from there on
    // even mid-session.
    ASSERT_EQ(mid.violations.size(), 1u) << mid.trace;
    EXPECT_TRUE(mid.violations[0].starts_with("CMD55 sent at SCLK 1000000 Hz"));
}

TEST(CaptureCheck, ChannelsAreFoundByNameOrRefusedInOneLine) {
    const std::string vcd = builder().byte(0xFF, 0xFF, false).text();
    ChannelNames names;
    names.sclk = "sck";  // case-insensitive
    EXPECT_NO_THROW(check_text(vcd, {}, names));
    names.miso = "DAT0";
    // No signal is called DAT0: a name given but not found is refused, and the file's MISO is not
    // taken instead.
    EXPECT_THROW(check_text(vcd, {}, names), tools::UsageError);
    // Two signals that could be the clock.
    std::string two = vcd;
    // find() gives the first $upscope, so the new signal lands in the inner scope and is listed as
    // top.spi.CLK, after SCK.
    two.insert(two.find("$upscope"), "$var wire 1 k CLK $end\n");
    try {
        check_text(two);
        FAIL() << "two clocks accepted";
    } catch (const tools::UsageError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "more than one signal could be the clock: top.spi.SCK, top.spi.CLK (name one with --sclk NAME)");
    }
}

TEST(CaptureCheck, AFileThatIsNoVcdIsRefused) {
    // In turn: no text at all, text without declarations, a time unit of 3 where VCD allows 1, 10
    // or 100, and declarations that do not reach $enddefinitions.
    for (const std::string text :
         {"", "hello world\n", "$timescale 3 ns $end\n$enddefinitions $end\n", "$var wire 1 ! CLK $end\n"}) {
        EXPECT_THROW(check_text(text), std::exception) << text;
    }
}

}  // namespace
}  // namespace cardlog::check
