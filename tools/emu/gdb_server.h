// A debugger on the emulated board: the GDB remote serial protocol served on
// a TCP port of localhost, for one session. gdb sees the core through the
// M-profile target description (r0-r12, sp, lr, pc, xpsr), reads and writes
// memory, sets software breakpoints (Z0/z0), steps one instruction,
// continues, interrupts with Ctrl-C, detaches or kills. While the board is
// stopped no emulated time passes; the simulated card waits with it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace cardlog::emu {

// What the debugger reaches of the board.
class DebugTarget {
public:
    static constexpr unsigned kRegisters = 17;  // r0-r12, sp, lr, pc, xpsr

    virtual ~DebugTarget() = default;
    virtual std::uint32_t read_register(unsigned number) const = 0;
    virtual void write_register(unsigned number, std::uint32_t value) = 0;
    // False when the range is not all memory the debugger may access.
    virtual bool read_memory(std::uint32_t address, std::span<std::uint8_t> bytes) const = 0;
    virtual bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;
    // The debugger ends the run.
    virtual void kill() = 0;
};

// One connection: packets "$payload#checksum", each acknowledged with '+',
// and the interrupt byte (0x03) gdb sends while the target runs.
class RspConnection {
public:
    explicit RspConnection(int fd) : fd_(fd) {}
    ~RspConnection();
    RspConnection(const RspConnection&) = delete;
    RspConnection& operator=(const RspConnection&) = delete;

    // The next packet's payload; nothing once gdb has closed the connection.
    std::optional<std::string> receive();
    void send(std::string_view payload);
    // Whether an interrupt byte has arrived, without waiting.
    bool interrupted();

private:
    std::optional<char> next_byte();

    int fd_;
    std::string read_ahead_;
    std::string last_sent_;  // sent again when gdb asks for it ('-')
};

class GdbServer {
public:
    // Listens on 127.0.0.1:port; port 0 takes a free one. Throws
    // std::system_error when the port cannot be had.
    explicit GdbServer(std::uint16_t port);
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Waits for gdb to connect. The target stops before its first instruction.
    void accept(DebugTarget& target);
    // Called before every instruction: at a breakpoint, after a step or an
    // interrupt the target stops here and gdb is served until it resumes.
    void before_instruction(std::uint32_t pc);
    // The run is over with this exit status: gdb learns it and the session ends.
    void run_ended(int exit_status);

private:
    enum class Next { Serve, Resume, Leave };

    void stop(int signal);
    Next handle(const std::string& packet);
    std::string read_registers() const;
    void write_registers(std::string_view hex);
    std::string read_memory(std::string_view args) const;
    std::string write_memory(std::string_view args);
    std::string breakpoint(std::string_view args, bool insert);
    std::string target_description(std::string_view args) const;
    void close();

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::unique_ptr<RspConnection> connection_;
    DebugTarget* target_ = nullptr;
    std::set<std::uint32_t> breakpoints_;
    bool step_ = false;
    bool running_ = false;  // gdb waits for a stop reply
    int last_signal_ = 5;
    std::uint32_t until_poll_ = 0;  // instructions until the next look for an interrupt
};

}  // namespace cardlog::emu
