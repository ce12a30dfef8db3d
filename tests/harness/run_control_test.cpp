// cardlog-sim while it runs: one run per image, SIGINT and SIGTERM, the
// outputs of an interrupted or failed run, the VCD's size limit and the
// progress line on a terminal. A run with no card and a long time limit is
// the long run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "images/temp_dir.h"
#include "tests/support/card_images.h"
#include "tests/support/command.h"
#include "tools/common/image_lock.h"

namespace cardlog {
namespace {

using namespace std::chrono_literals;

// Starts the simulator as a process of its own and checks what it prints, which files it leaves
// and its exit status. The tests that signal a run go in a fixed order: make the image, start a
// BackgroundCommand with long_run, wait in await_lock until the image is held, then signal and
// wait. The other tests give a time limit the run reaches by itself and use run_command, and
// stderr_on_a_terminal forks its own child because it needs a terminal as standard error. With
// 86400 simulated seconds, a day, the long run is still going when the signal comes.
const std::vector<std::string> kLongRun = {CARDLOG_SIM_PATH, "--card", "none", "--time-limit", "86400"};

// Copies the shared arguments and appends the extra ones to the copy, so kLongRun stays the same
// for the next test.
std::vector<std::string> long_run(std::vector<std::string> more = {}) {
    std::vector<std::string> argv = kLongRun;
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

// Waits until a run holds the image (it has started).
void await_lock(const std::string& image) {
    // Polls at most 400 times with 25 ms between, so it gives up after about 10 s; a lock_holder
    // of 0 means that nobody holds the image yet.
    for (int i = 0; i < 400 && tools::lock_holder(image) == 0; ++i) std::this_thread::sleep_for(25ms);
    // An ASSERT leaves only the function it stands in, and that function must return void; the
    // calling test goes on with the failure recorded.
    ASSERT_NE(tools::lock_holder(image), 0) << "the run never locked " << image;
}

// Temporary files the tool left in the folder.
std::vector<std::string> leftovers(const test::TempDir& dir) {
    std::vector<std::string> names;
    // Looks at the folder's own entries only, not into subfolders, and compares the file name
    // without its path, so the temporary folder's name cannot match.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.find(".cardlog-") != std::string::npos) names.push_back(name);
    }
    return names;
}

TEST(RunControl, ASecondRunOnTheImageStopsAndNamesTheFirstOnesProcess) {
    const test::TempDir dir;
    test::make_fat16_card(dir.file("card.img"));
    test::BackgroundCommand first(long_run(), dir.path().string());
    await_lock(dir.file("card.img"));
    // No --image here: the second run takes card.img in its working folder by default, the image
    // the first run has locked.
    const test::CommandResult second = test::run_command({CARDLOG_SIM_PATH}, dir.path().string());
    EXPECT_EQ(second.exit_code, 2) << second.out << second.err;
    EXPECT_NE(second.err.find("image card.img is in use by process " + std::to_string(first.pid())), std::string::npos)
        << second.err;
    // SIGTERM to the tool alone reaches the run in its child.
    first.signal(SIGTERM);
    // Collects the output after the signal; SIGTERM gives the same status 130 that SIGINT gives in
    // the next test.
    const test::CommandResult ended = first.wait();
    EXPECT_EQ(ended.exit_code, 130) << ended.err;
    EXPECT_NE(ended.out.find("outcome:      interrupted at t="), std::string::npos) << ended.out;
}

TEST(RunControl, AnInterruptedRunWritesItsOutputsSoFarAndTheOldOnesStayUntilThen) {
    const test::TempDir dir;
    test::make_fat16_card(dir.file("card.img"));
    // A known old text lets the test tell whether the trace was replaced, and when.
    test::write_file(dir.file("t.txt"), "old trace\n");
    test::BackgroundCommand run(long_run({"--trace", "t.txt", "--vcd", "v.vcd"}), dir.path().string());
    await_lock(dir.file("card.img"));
    // Lets the run go on past the moment of locking, so that the check of the old trace looks at a
    // run well under way.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(test::read_file(dir.file("t.txt")), "old trace\n") << "the old trace is kept while the run goes on";
    run.signal(SIGINT);
    const test::CommandResult ended = run.wait();
    EXPECT_EQ(ended.exit_code, 130) << ended.err;
    EXPECT_NE(ended.err.find("interrupted at t="), std::string::npos) << ended.err;
    EXPECT_NE(ended.err.find(" s: the card holds a partial run, as after a power cut"), std::string::npos) << ended.err;
    const std::string trace = test::read_file(dir.file("t.txt"));
    EXPECT_TRUE(trace.starts_with("clock div=1499 sclk=2667Hz\n"));
    // Its last line says why it ends there (its last command may be cut short).
    const std::size_t last = trace.rfind('\n', trace.size() - 2);
    // The search started at size - 2 to step over the newline that ends the text. If no earlier
    // newline were found, npos + 1 wraps to 0 and the whole text is compared.
    EXPECT_TRUE(trace.substr(last + 1).starts_with("! end: interrupted at t=")) << trace.substr(last + 1);
    const std::string vcd = test::read_file(dir.file("v.vcd"));
    EXPECT_TRUE(vcd.starts_with("$version")) << vcd.substr(0, 40);
    EXPECT_GT(vcd.size(), 1000u);
    // GoogleTest evaluates the message only when the check fails, so [0] is reached only when the
    // list has an entry.
    EXPECT_TRUE(leftovers(dir).empty()) << leftovers(dir)[0];
}

TEST(RunControl, ARunThatCouldNotStartLeavesTheOldOutputs) {
    const test::TempDir dir;
    test::write_file(dir.file("t.txt"), "old trace\n");
    const auto r =
        test::run_command({CARDLOG_SIM_PATH, "--image", "missing.img", "--trace", "t.txt"}, dir.path().string());
    // Status 2 is the one the locked image gives too: the run never began, so the old trace must
    // survive.
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(test::read_file(dir.file("t.txt")), "old trace\n");
    EXPECT_TRUE(leftovers(dir).empty()) << leftovers(dir)[0];
}

TEST(RunControl, TheVcdStopsAtItsSizeLimitWithANote) {
    const test::TempDir dir;
    test::make_fat16_card(dir.file("card.img"));
    const auto r = test::run_command(
        {CARDLOG_SIM_PATH, "--card", "none", "--time-limit", "100", "--vcd", "v.vcd", "--vcd-limit", "64K"},
        dir.path().string());
    // The size limit ends the VCD, not the run: it still goes on to its time limit and exits with
    // 3.
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.err.find("the VCD stops at t="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("where it reached its size limit of 65536 bytes (--vcd-limit)"), std::string::npos) << r.err;
    const std::string vcd = test::read_file(dir.file("v.vcd"));
    // 64K is 64 * 1024 = 65536 bytes. The closing note is part of the file and counts against the
    // limit, while the lower bound shows that the space was nearly used up.
    EXPECT_LE(vcd.size(), 65536u);
    EXPECT_GT(vcd.size(), 60000u);
    EXPECT_NE(vcd.find("$comment value changes stop here"), std::string::npos);
}

// The run's standard error on a pseudo-terminal; the progress line shows
// at once with CARDLOG_PROGRESS_MS=0.
std::string stderr_on_a_terminal(const std::vector<std::string>& argv, const std::string& folder) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The returned text holds no progress line, so the caller's checks fail and print this reason.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pseudo-terminal";
    // ptsname returns a pointer to storage the library reuses, hence the copy into a string.
    const std::string slave = ::ptsname(master);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // In the child, only standard error goes to the terminal; standard output goes to
        // /dev/null so that the report does not mix with the progress line. The child leaves by
        // _exit, which skips the exit handlers and buffers inherited from the test process.
        const int tty = ::open(slave.c_str(), O_RDWR);
        const int null = ::open("/dev/null", O_WRONLY);
        if (tty < 0 || null < 0 || ::dup2(tty, 2) < 0 || ::dup2(null, 1) < 0 || ::chdir(folder.c_str()) != 0)
            ::_exit(126);
        // execv wants an array of non-const pointers ended by a null pointer; the strings in argv
        // stay alive until the call.
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    std::string text;
    char chunk[4096];
    // Reading comes before waitpid, since a child that fills the terminal's buffer would block and
    // never end. The loop stops when read returns 0 or an error, which is what Linux gives once
    // the last slave descriptor is closed; the parent must therefore never open the slave itself.
    for (ssize_t got; (got = ::read(master, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    return text;
}

TEST(RunControl, ALongRunShowsOneProgressLineOnATerminalOnly) {
    const test::TempDir dir;
    test::make_fat16_card(dir.file("card.img"));
    ::setenv("CARDLOG_PROGRESS_MS", "0", 1);
    // Both runs get the same arguments and the same environment, so the terminal is what makes the
    // difference between them.
    const std::vector<std::string> argv = {CARDLOG_SIM_PATH, "--card", "none", "--time-limit", "2000"};
    const std::string terminal = stderr_on_a_terminal(argv, dir.path().string());
    const auto redirected = test::run_command(argv, dir.path().string());
    ::unsetenv("CARDLOG_PROGRESS_MS");
    EXPECT_NE(terminal.find("\rcardlog-sim: t="), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(" s simulated, "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(" bus bytes, the slot is empty"), std::string::npos) << terminal;
    // Carriage return and ESC [ K move to the start of the line and erase it.
    EXPECT_NE(terminal.find("\r\033[K"), std::string::npos) << "the line is cleared at the end";
    EXPECT_EQ(redirected.exit_code, 3);
    EXPECT_EQ(redirected.err.find("bus bytes"), std::string::npos) << redirected.err;
}

}  // namespace
}  // namespace cardlog
