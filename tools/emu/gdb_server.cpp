/*
 * Lets gdb drive the target over its remote serial protocol on one loopback TCP connection, with
 * no thread of its own. Constructing the server opens the listening socket, accept() blocks until
 * gdb connects, before_instruction() is then called ahead of each instruction, and run_ended()
 * reports the exit. A step, breakpoint or interrupt leads into stop(), which keeps the caller
 * waiting while handle() answers packets, until gdb resumes, detaches, kills or disconnects. The
 * connection object frames and acknowledges packets; the server holds the breakpoints and the step
 * and running flags. Once the connection is gone, before_instruction() returns at once and the
 * target runs on undebugged.
 */
#include "tools/emu/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <system_error>
#include <vector>

namespace cardlog::emu {

namespace {

constexpr char kInterrupt = '\x03';
constexpr std::uint32_t kPollEvery = 1 << 16;  // instructions between looks for an interrupt
// Two hex digits a byte: 0x800 bytes become 0x1000 characters.
constexpr std::size_t kMaxTransfer = 0x800;    // bytes of memory in one packet: fits PacketSize below

// gdb's M-profile description of the core, registers in DebugTarget's order.
const std::string& target_xml() {
    // Built on the first call and kept, so that views into the text stay valid between the packets
    // that fetch it piece by piece.
    static const std::string xml = [] {
        // The sp and pc entries close the name's quote and open a type attribute; the text
        // appended after them closes that one.
        constexpr const char* kNamed[] = {"sp\" type=\"data_ptr", "lr", "pc\" type=\"code_ptr", "xpsr"};
        std::string text =
            "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
            "<target version=\"1.0\">\n  <architecture>arm</architecture>\n"
            "  <feature name=\"org.gnu.gdb.arm.m-profile\">\n";
        // Registers 0 to 12 are r0 to r12, 13 to 16 come from kNamed. A kRegisters above 17 would
        // read past that array.
        for (unsigned i = 0; i < DebugTarget::kRegisters; ++i) {
            const std::string name = i < 13 ? "r" + std::to_string(i) : kNamed[i - 13];
            text += "    <reg name=\"" + name + "\" bitsize=\"32\"/>\n";
        }
        return text + "  </feature>\n</target>\n";
    }();
    return xml;
}

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

const char* const kHexDigits = "0123456789abcdef";

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text.push_back(kHexDigits[byte >> 4]);
        text.push_back(kHexDigits[byte & 15]);
    }
    return text;
}

// Target byte order: little-endian.
std::string hex_word(std::uint32_t value) {
    // The lowest byte goes first: 0x00000100 is sent as "00010000".
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return hex_bytes(bytes);
}

// The whole text must be hex digits without a prefix. Empty text, a stray character or a value
// beyond 32 bits gives nullopt, not a partial value.
std::optional<std::uint32_t> parse_hex(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// An odd number of digits or a bad pair rejects everything; empty text is valid and gives no
// bytes.
std::optional<std::vector<std::uint8_t>> parse_hex_bytes(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto byte = parse_hex(text.substr(i, 2));
        if (!byte) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(*byte));
    }
    return bytes;
}

// The inverse of hex_word() once the digits are decoded. The caller must pass at least four bytes.
std::uint32_t word_of(std::span<const std::uint8_t> bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// "addr,length" (the separator after it is cut off by the caller).
std::optional<std::pair<std::uint32_t, std::uint32_t>> address_and_length(std::string_view args) {
    const auto comma = args.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto address = parse_hex(args.substr(0, comma)), length = parse_hex(args.substr(comma + 1));
    if (!address || !length) return std::nullopt;
    return std::pair{*address, *length};
}

// Two hex digits follow the kind: SIGTRAP, 5, gives "S05", and an exit status of 0 gives "W00".
std::string signal_reply(char kind, int value) { return {kind, kHexDigits[(value >> 4) & 15], kHexDigits[value & 15]}; }

// The packet checksum: the payload's bytes summed modulo 256.
std::uint8_t packet_checksum(std::string_view payload) {
    // "OK" is 0x4F + 0x4B = 0x9A, so it travels as "$OK#9a".
    std::uint8_t sum = 0;
    for (const char c : payload) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    return sum;
}

}  // namespace

// ---- Connection --------------------------------------------------------------

RspConnection::~RspConnection() { ::close(fd_); }

// Blocks when nothing is buffered. Bytes that interrupted() read too far are in the same buffer
// and come out first, which keeps the stream in order.
std::optional<char> RspConnection::next_byte() {
    if (read_ahead_.empty()) {
        char buffer[512];
        ssize_t got = 0;
        do {
            got = ::recv(fd_, buffer, sizeof buffer, 0);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return std::nullopt;  // closed, or broken: the session is over either way
        read_ahead_.assign(buffer, static_cast<std::size_t>(got));
    }
    const char byte = read_ahead_.front();
    read_ahead_.erase(0, 1);
    return byte;
}

// Returns the next payload whose checksum holds, already acknowledged; nullopt means the
// connection ended, even in mid-packet.
std::optional<std::string> RspConnection::receive() {
    for (;;) {
        std::optional<char> byte;
        while ((byte = next_byte()) && *byte != '$') {
            // gdb rejected the last packet, so it goes out again. The copy keeps the argument from
            // viewing the very string send() assigns to.
            if (*byte == '-') send(std::string{last_sent_});  // acknowledgements '+' and late interrupts pass
        }
        if (!byte) return std::nullopt;
        std::string payload;
        while ((byte = next_byte()) && *byte != '#') payload.push_back(*byte);
        // The two declarators are evaluated left to right, so the high digit is read first.
        const auto high = next_byte(), low = next_byte();
        if (!byte || !high || !low) return std::nullopt;
        const auto checksum = parse_hex(std::string{*high, *low});
        // Checksum characters that are not hex count as a mismatch. After '-' the loop waits for
        // gdb to repeat the packet.
        const char ack = checksum && *checksum == packet_checksum(payload) ? '+' : '-';
        if (::send(fd_, &ack, 1, MSG_NOSIGNAL) != 1) return std::nullopt;
        if (ack == '+') return payload;
    }
}

// Frames the payload as it is, without escaping, so it must not contain '$', '#', '}' or '*'. It
// is remembered for a repeat when gdb answers '-'.
void RspConnection::send(std::string_view payload) {
    const std::uint8_t sum = packet_checksum(payload);
    last_sent_ = payload;
    std::string packet = "$";
    packet.append(payload);
    packet.push_back('#');
    packet.push_back(kHexDigits[sum >> 4]);
    packet.push_back(kHexDigits[sum & 15]);
    for (std::size_t sent = 0; sent < packet.size();) {
        // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would end
        // the whole emulator. The socket may take part of the packet, hence the loop.
        const ssize_t n = ::send(fd_, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // gdb is gone: the next receive() ends the session
        sent += static_cast<std::size_t>(n);
    }
}

// Looks for gdb's interrupt byte while the target runs, without waiting: the poll has a zero
// timeout. Other bytes are kept for receive().
bool RspConnection::interrupted() {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return false;
    char buffer[64];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    // Reporting an interrupt on a closed connection leads into stop(), whose receive() then fails
    // and ends the session.
    if (got <= 0) return got == 0;  // gdb closed the connection: stop and find out
    const std::string_view bytes(buffer, static_cast<std::size_t>(got));
    const auto at = bytes.find(kInterrupt);
    if (at == std::string_view::npos) {
        read_ahead_.append(bytes);
        return false;
    }
    read_ahead_.append(bytes.substr(at + 1));
    return true;
}

// ---- Server ------------------------------------------------------------------

GdbServer::GdbServer(std::uint16_t port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) fail("cannot open a socket for gdb");
    const int reuse = 1;
    if (::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
        ::close(listener_);
        fail("cannot set up the socket for gdb");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Loopback: connections from other machines do not reach the listener.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // close() may overwrite errno, so the cause is saved first. The socket is closed by hand
        // because a throwing constructor runs no destructor.
        const int error = errno;
        ::close(listener_);
        throw std::system_error(error, std::generic_category(),
                                "cannot listen for gdb on localhost:" + std::to_string(port));
    }
    // Read back from the socket: for port 0 the system picks a free port, and this is the number
    // gdb needs.
    port_ = ntohs(address.sin_port);
}

GdbServer::~GdbServer() {
    if (listener_ >= 0) ::close(listener_);
}

// Blocks until gdb connects. The target is kept by pointer and must outlive the session.
void GdbServer::accept(DebugTarget& target) {
    int fd = -1;
    do {
        fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail("cannot accept gdb's connection");
    // Acknowledgement and reply are small writes in a row: unbatched, or
    // each reply waits for the delayed acknowledgement of the one before.
    const int no_delay = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay) != 0) {
        ::close(fd);
        fail("cannot set up gdb's connection");
    }
    ::close(listener_);  // one session
    // Marks the listener as closed, so that the destructor does not close the descriptor number
    // again.
    listener_ = -1;
    connection_ = std::make_unique<RspConnection>(fd);
    target_ = &target;
    step_ = true;  // stop before the first instruction, without a stop reply: gdb asks with '?'
    running_ = false;
    until_poll_ = kPollEvery;
}

// Expects one call per instruction, before it executes. The breakpoint is looked up once a call,
// so resuming from one returns to the caller without stopping at the same address again.
void GdbServer::before_instruction(std::uint32_t pc) {
    if (!connection_) return;
    if (step_ || breakpoints_.contains(pc)) {
        stop(SIGTRAP);
    } else if (--until_poll_ == 0) {
        // The socket is looked at once in 65536 calls, since a system call for every instruction
        // would slow the run badly.
        until_poll_ = kPollEvery;
        if (connection_->interrupted()) stop(SIGINT);
    }
}

// Holds the target still and serves packets until gdb lets it go.
void GdbServer::stop(int signal) {
    step_ = false;
    last_signal_ = signal;
    // gdb expects a stop reply only after it resumed the target. At the first stop running_ is
    // false, and the signal waits in last_signal_ for '?'.
    if (running_) connection_->send(signal_reply('S', signal));
    running_ = false;
    while (connection_) {
        const auto packet = connection_->receive();
        if (!packet) {
            close();  // gdb went away: the board runs on by itself
            return;
        }
        switch (handle(*packet)) {
            case Next::Serve: break;
            case Next::Resume: running_ = true; return;
            case Next::Leave: close(); return;
        }
    }
}

// Answers one packet and tells stop() whether to go on serving, resume or end the session. A
// packet no branch knows leaves the reply empty.
GdbServer::Next GdbServer::handle(const std::string& packet) {
    const std::string_view p = packet;
    std::string reply;
    if (p == "?") {
        reply = signal_reply('S', last_signal_);
    } else if (p.starts_with("qSupported")) {
        // PacketSize is in hex: 4096 characters, just what a kMaxTransfer read fills.
        reply = "PacketSize=1000;qXfer:features:read+";
    } else if (p.starts_with("qXfer:features:read:")) {
        reply = target_description(p.substr(20));
    } else if (p == "qAttached") {
        reply = "1";
    } else if (p == "qfThreadInfo") {
        // The thread list holds one thread with id 1; the 'l' answer to the follow-up query ends
        // it.
        reply = "m1";
    } else if (p == "qsThreadInfo") {
        reply = "l";
    } else if (p == "qC") {
        reply = "QC1";
    } else if (p.starts_with('H') || p.starts_with('T')) {
        reply = "OK";  // one thread
    } else if (p == "g") {
        reply = read_registers();
    } else if (p.starts_with('G')) {
        write_registers(p.substr(1));
        reply = "OK";
    } else if (p.starts_with('p')) {
        const auto number = parse_hex(p.substr(1));
        // Register numbers are hex too: "pf" reads register 15, the pc.
        reply = number && *number < DebugTarget::kRegisters ? hex_word(target_->read_register(*number)) : "E01";
    } else if (p.starts_with('P')) {
        const auto equals = p.find('=');
        const auto number = parse_hex(p.substr(1, equals - 1));
        const auto value = equals == std::string_view::npos ? std::nullopt : parse_hex_bytes(p.substr(equals + 1));
        // "Pf=00010000" sets register 15 to 0x00000100. Without '=' there is no value, and the
        // answer is E01.
        if (number && *number < DebugTarget::kRegisters && value && value->size() == 4) {
            target_->write_register(*number, word_of(*value));
            reply = "OK";
        } else {
            reply = "E01";
        }
    } else if (p.starts_with('m')) {
        reply = read_memory(p.substr(1));
    } else if (p.starts_with('M')) {
        reply = write_memory(p.substr(1));
    } else if (p.starts_with("Z0,") || p.starts_with("z0,")) {
        // Type 0 breakpoints are the kind handled; other types get the empty reply.
        reply = breakpoint(p.substr(3), p[0] == 'Z');
    } else if (p.starts_with('c') || p.starts_with('s')) {
        // An address after the letter moves the pc before resuming.
        if (p.size() > 1) {
            const auto address = parse_hex(p.substr(1));
            if (address) target_->write_register(15, *address);
        }
        // No reply goes out here: gdb waits until the next stop() or run_ended() sends one.
        step_ = p[0] == 's';
        return Next::Resume;
    } else if (p.starts_with('D')) {
        // Sent before returning, because Leave closes the connection.
        connection_->send("OK");
        return Next::Leave;
    } else if (p == "k" || p.starts_with("vKill")) {
        // gdb expects no answer to a plain "k", but does expect one to vKill.
        if (p != "k") connection_->send("OK");
        target_->kill();
        return Next::Leave;
    }
    connection_->send(reply);  // empty: not supported
    return Next::Serve;
}

std::string GdbServer::read_registers() const {
    std::string text;
    for (unsigned i = 0; i < DebugTarget::kRegisters; ++i) text += hex_word(target_->read_register(i));
    return text;
}

void GdbServer::write_registers(std::string_view hex) {
    const auto bytes = parse_hex_bytes(hex);
    if (!bytes) return;
    // Eight digits a register, in the order of read_registers(). A shorter list writes just the
    // registers it covers in full.
    for (unsigned i = 0; i < DebugTarget::kRegisters && 4 * i + 4 <= bytes->size(); ++i) {
        target_->write_register(i, word_of(std::span{*bytes}.subspan(4 * i, 4)));
    }
}

std::string GdbServer::read_memory(std::string_view args) const {
    const auto range = address_and_length(args);
    // The length is checked before the buffer is allocated.
    if (!range || range->second > kMaxTransfer) return "E01";
    std::vector<std::uint8_t> bytes(range->second);
    if (!target_->read_memory(range->first, bytes)) return "E14";
    return hex_bytes(bytes);
}

std::string GdbServer::write_memory(std::string_view args) {
    const auto colon = args.find(':');
    if (colon == std::string_view::npos) return "E01";
    const auto range = address_and_length(args.substr(0, colon));
    const auto bytes = parse_hex_bytes(args.substr(colon + 1));
    // The announced length must match the data, so a mismatched request writes nothing.
    if (!range || !bytes || bytes->size() != range->second) return "E01";
    return target_->write_memory(range->first, *bytes) ? "OK" : "E14";
}

// A breakpoint is an address compared with the pc; target memory is not patched. For "100,2" it is
// 0x100, and the kind after the comma is ignored.
std::string GdbServer::breakpoint(std::string_view args, bool insert) {
    const auto address = parse_hex(args.substr(0, args.find(',')));
    if (!address) return "E01";
    if (insert) {
        breakpoints_.insert(*address);
    } else {
        breakpoints_.erase(*address);
    }
    return "OK";
}

// "target.xml:offset,length": the part asked for, 'm' when more follows, 'l' at the end.
std::string GdbServer::target_description(std::string_view args) const {
    const auto colon = args.find(':');
    if (colon == std::string_view::npos || args.substr(0, colon) != "target.xml") return "E00";
    const auto range = address_and_length(args.substr(colon + 1));
    if (!range) return "E00";
    const std::string_view xml = target_xml();
    // An offset at or past the end gets an empty last part; beyond the end substr() would throw.
    if (range->first >= xml.size()) return "l";
    const std::string_view part = xml.substr(range->first, range->second);
    // With a text of 1000 bytes, "0,200" returns 'm' and 512 bytes, then "200,200" returns 'l' and
    // the last 488.
    return (range->first + part.size() < xml.size() ? "m" : "l") + std::string{part};
}

// Reports the exit if gdb is waiting on a running target. The status is cut to the two digits the
// reply has: 256 becomes "W00".
void GdbServer::run_ended(int exit_status) {
    if (connection_ && running_) connection_->send(signal_reply('W', exit_status & 0xFF));
    close();
}

// Dropping the connection closes its socket and ends the loop in stop(). The breakpoints go with
// it, so none outlives its session.
void GdbServer::close() {
    connection_.reset();
    breakpoints_.clear();
    step_ = false;
    running_ = false;
}

}  // namespace cardlog::emu
