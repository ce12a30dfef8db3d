// A debugger on the emulated board: gdb-multiarch in batch mode against
// cardlog-emu --gdb, as a user runs them, each session from a fresh card.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "images/fat_image.h"
#include "images/temp_dir.h"
#include "tests/support/command.h"
#include "tests/support/named_case.h"

namespace cardlog {
namespace {

using test::PrintTo;

// A port nobody listens on now. cardlog-emu takes it a moment later; gdb
// retries its connection until the emulator listens.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays 0 from the initializer, which asks the system to pick a free one; getsockname
    // then reads back which it was.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // Closed before returning, or the emulator could not bind the port itself.
    if (fd >= 0) ::close(fd);
    // 0 means failure; the test asserts against it before it starts anything.
    return ok ? ntohs(address.sin_port) : 0;
}

// Sends gdb the SIGINT of a Ctrl-C a moment after the board was resumed.
constexpr const char* kCtrlCSoon =
    "python import gdb, os, signal, threading; gdb.events.cont.connect("
    "lambda event: threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start())";

struct Session {
    const char* name;
    std::vector<std::string> emu_args;
    std::vector<std::string> gdb_commands;  // after target remote
    // Each text must occur somewhere in gdb's standard output; their order is not checked.
    std::vector<std::string> gdb_shows;
    // The emulator's exit code, not gdb's. A 0 also turns on the comparison with a run without a
    // debugger.
    int exit_code;
    const char* emu_shows;
};

// The commands run in order, and "$1" is the first value gdb prints in a session. The "delete"
// before the last "continue" matters: with the breakpoint still set, a further sector write would
// stop the board again with no command left to resume it.
const Session kSessions[] = {
    {"BreakReadContinue",
     {},
     {"break SDCard_WriteSect", "continue", "print/x SDCard_CardType", "info registers xpsr", "stepi", "delete",
      "continue"},
     {", SDCard_WriteSect (sector=", "$1 = 0x42", "xpsr", "exited normally"},
     0,
     "\"reached_idle\":true"},
    {"InterruptThenKill",
     {"--card", "none", "--time-limit", "86400"},
     {kCtrlCSoon, "continue", "print/x SDCard_CardType", "kill"},
     {"SIGINT", "$1 = 0x0", "killed"},
     3,
     "\"end\":\"stopped\""},
    {"DetachAtABreakpoint",
     {},
     {"break SDCard_fputc", "continue", "print/x $pc == SDCard_fputc", "detach"},
     {"Breakpoint 1, SDCard_fputc (", "Data=84 'T'", "$1 = 0x1", "detached"},
     0,
     "\"reached_idle\":true"},
};

class GdbSession : public ::testing::TestWithParam<Session> {};

TEST_P(GdbSession, DrivesTheEmulatedBoard) {
    const Session& s = GetParam();
    const test::TempDir dir;
    const test::FatImage card({.fat_bits = 16});
    // Two copies of one image, because a run may write to its card: the debugged and the plain run
    // must start from the same bytes.
    card.save_as(dir.file("debugged.img"));
    card.save_as(dir.file("plain.img"));
    const std::uint16_t port = free_port();
    ASSERT_NE(port, 0);

    std::vector<std::string> emu{CARDLOG_EMU_PATH, "--elf", CARDLOG_BOARD_ELF, "--json"};
    emu.insert(emu.end(), s.emu_args.begin(), s.emu_args.end());
    // Takes argv by value, so that `emu` stays unchanged for the plain run.
    auto with_image = [&](std::vector<std::string> argv, const char* image) {
        argv.insert(argv.end(), {"--image", dir.file(image)});
        return argv;
    };
    // Runs on a thread of its own, since the emulator has to be up while gdb talks to it. The
    // captured locals outlive the thread: get() below waits for it, and so would the future's
    // destructor on an early exit.
    auto debugged = std::async(std::launch::async, [&] {
        auto argv = with_image(emu, "debugged.img");
        argv.insert(argv.end(), {"--gdb", std::to_string(port)});
        return test::run_command(argv, dir.path().string());
    });
    // gdb runs the -ex commands in the order given, so the timeout has to come before "target
    // remote". -nx keeps the user's gdb start-up files out of the session.
    std::vector<std::string> gdb{CARDLOG_GDB_PATH,
                                 "-batch",
                                 "-nx",
                                 "-ex",
                                 "set tcp connect-timeout 60",
                                 "-ex",
                                 "target remote 127.0.0.1:" + std::to_string(port)};
    for (const auto& command : s.gdb_commands) gdb.insert(gdb.end(), {"-ex", command});
    // Gives gdb the symbols that the breakpoints and prints name.
    gdb.push_back(CARDLOG_BOARD_ELF);
    const auto session = test::run_command(gdb, dir.path().string());
    // Waits for the emulator to end; its output and exit code are complete only then.
    const auto board = debugged.get();

    for (const auto& shown : s.gdb_shows) {
        EXPECT_NE(session.out.find(shown), std::string::npos) << shown << "\n" << session.out << session.err;
    }
    EXPECT_EQ(board.exit_code, s.exit_code) << board.out << board.err;
    EXPECT_NE(board.out.find(s.emu_shows), std::string::npos) << board.out;
    // A killed session ends early, so it has no full run to be compared with.
    if (s.exit_code == 0) {
        // Stops, steps and the debugger's reads take no emulated time.
        const auto plain = test::run_command(with_image(emu, "plain.img"), dir.path().string());
        EXPECT_EQ(test::json_number(board.out, "sim_seconds"), test::json_number(plain.out, "sim_seconds"))
            << board.out << "\n"
            << plain.out;
        // The card must also end up the same, byte for byte.
        EXPECT_EQ(test::read_file(dir.file("debugged.img")), test::read_file(dir.file("plain.img")));
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, GdbSession, ::testing::ValuesIn(kSessions), test::CaseName{});

}  // namespace
}  // namespace cardlog
