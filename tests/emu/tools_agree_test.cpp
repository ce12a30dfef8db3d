// cardlog-sim and cardlog-emu as a user runs them, on the same card with the
// same options: every card fault the command line can inject fires in both,
// both put the same transactions on the bus (fault notes included), leave
// the same bytes on the card and end with the same status; and the outcome
// of a stalled or failed run names its cause in both.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "card_images.h"
#include "command.h"
#include "file_call_list.h"
#include "named_case.h"
#include "temp_dir.h"

namespace cardlog {
namespace {

using test::PrintTo;

enum class Card { Fat16, Blank };

struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> in_trace;  // each in both traces
    const char* in_out;    // in both summaries ("" = anything)
    Card card = Card::Fat16;
};

struct ToolRun {
    test::CommandResult command;
    std::string trace;
    std::string image;
};

// The main sequence on a fresh FAT16 card writes its first directory sector
// with the CMD24 from bus byte 2237 on; its card programs the block from
// byte 2760 to 2764.
const Case kCases[] = {
    {"NoR1", {"--fault", "no-r1:CMD17#4"}, 5, {"! fault: no-r1 on CMD17"}, "no FAT volume recognised"},
    {"NoR1AtAddress", {"--fault", "no-r1:CMD17@0x100000"}, 0, {"! fault: no-r1 on CMD17 arg=00100000"}, ""},
    {"NoDataToken", {"--fault", "no-data-token:CMD17#2"}, 0, {"! fault: no-data-token"}, ""},
    {"RejectWriteCrc", {"--fault", "reject-write:0B"}, 5, {"resp=0b"}, "file calls failed"},
    {"RejectWriteError", {"--fault", "reject-write:0D#2"}, 5, {"resp=0d"}, "file calls failed"},
    // The first FAT sector outlasts the driver's 500 ms busy wait: the write
    // fails, and the next command first waits for the card to release its
    // data line (the selected bytes before its frame).
    {"LongBusy", {"--fault", "long-busy:700#2"}, 5, {"! fault: long-busy on CMD24", "sel 99997 no-command"},
     "file calls failed"},
    // It outlasts that wait too: the driver gives the card up, and no
    // command follows until the next bring-up.
    {"LongBusyPastBothWaits", {"--fault", "long-busy:1200#2"}, 5, {"sel 250000 no-command"}, "file calls failed"},
    // The directory sector outlasts the busy wait: the open fails and no
    // command follows while the card is still busy.
    {"LongBusyOnTheDirectory", {"--fault", "long-busy:700"}, 5, {"! fault: long-busy on CMD24"}, "file calls failed"},
    {"ErrorR1", {"--fault", "error-r1:CMD24:04"}, 5, {"! fault: error-r1 on CMD24"}, "file calls failed"},
    {"ErrorToken", {"--fault", "error-token:CMD17@0x114800"}, 5, {"token=01"}, "file calls failed"},
    // The driver checks read CRCs: the FAT sector that arrived changed is read once more.
    {"BadDataCrc", {"--fault", "bad-data-crc@0x100800"}, 0,
     {"CMD17 arg=00100800 r1=00 read=512 data=07000000.. dcrc=bad", "CMD17 arg=00100800 r1=00 read=512 data=f8ffffff.. dcrc=ok"},
     ""},
    {"Repeated",
     {"--fault", "no-data-token:CMD17#2", "--fault", "reject-write:0D#3"},
     5,
     {"! fault: no-data-token on CMD17 arg=00100000", "! fault: reject-write on CMD24"},
     ""},
    {"PowerCut", {"--power-cut-after", "2762"}, 5, {"! fault: write to 00110800 lost"}, "file calls failed"},
    {"PowerCutTorn", {"--power-cut-after", "2762", "--power-cut-torn"}, 5, {"torn: first 256 bytes new"}, ""},
    // The outcomes of runs that never got through identification.
    {"EmptySlot", {"--card", "none", "--time-limit", "30"}, 3, {}, "the slot is empty: no card answered any command"},
    {"CardStaysIdle", {"--ready-after", "1000000", "--time-limit", "30"}, 3, {}, "the card stays idle"},
    {"CardStoppedAnswering", {"--power-cut-after", "200", "--time-limit", "30"}, 3, {}, "the card stopped answering"},
    {"TimeBeforeFirstCommand", {"--time-limit", "0.001"}, 3, {}, "reached before the first command"},
    {"UnformattedCard", {}, 5, {}, "the application's file calls failed", Card::Blank},
};

class ToolsAgree : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (GetParam().card == Card::Fat16) test::make_fat16_card(card_);
        if (GetParam().card == Card::Blank) test::make_blank_card(card_, 4 << 20);
    }

    // Runs the tool on a copy of the card.
    ToolRun run(const std::string& tool, const std::vector<std::string>& extra) const {
        const Case& c = GetParam();
        const std::string image = dir_.file(std::filesystem::path(tool).filename().string() + ".img");
        std::filesystem::copy_file(card_, image);
        const std::string trace = image + ".trace";
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {"--image", image, "--trace", trace});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ToolRun r{test::run_command(argv, dir_.path().string()), test::read_file(trace), test::read_file(image)};
        return r;
    }

    test::TempDir dir_;
    const std::string card_ = dir_.file("card.img");
};

TEST_P(ToolsAgree, SameTraceCardAndOutcome) {
    const Case& c = GetParam();
    const ToolRun host = run(CARDLOG_SIM_PATH, {});
    const ToolRun board = run(CARDLOG_EMU_PATH, {"--elf", CARDLOG_BOARD_ELF});

    EXPECT_EQ(host.command.exit_code, c.exit_code) << host.command.out << host.command.err;
    EXPECT_EQ(board.command.exit_code, c.exit_code) << board.command.out << board.command.err;
    for (const std::string& text : c.in_trace) EXPECT_NE(host.trace.find(text), std::string::npos) << text;
    EXPECT_NE(host.command.out.find(c.in_out), std::string::npos) << host.command.out;
    EXPECT_NE(board.command.out.find(c.in_out), std::string::npos) << board.command.out;
    if (c.exit_code != 3) {  // a run cut by its time limit stops at another byte in each tool
        EXPECT_EQ(board.trace, host.trace);
        EXPECT_TRUE(board.image == host.image) << "the card images differ";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolsAgree, ::testing::ValuesIn(kCases), test::CaseName{});

// ---- A call the run ended inside ----

// A write busy past the driver's wait keeps the file call that made it
// running for a second; the time limit falls inside it in both tools. The
// call is listed as not returned, in the summary and in the JSON (no
// result), and the outcome names it.
struct InsideCase {
    const char* name;
    std::vector<std::string> args;
    const char* call;  // the outcome's "the firmware was in ..."
    // The summary's call line and the JSON's last call, of each tool: the
    // board passes fputcs's text byte by byte, it shows what it passed.
    const char* host_line;
    const char* board_line;
    const char* host_json;
    const char* board_json;
};

const InsideCase kInsideCases[] = {
    // The data sector's write-back at the close.
    {"Fclose", {"--fault", "long-busy:1200@0x114800", "--time-limit", "7.2"}, "SDCard_fclose",
     "fclose(0) -> did not return", "fclose(0) -> did not return",
     R"({"op":"fclose","args":["0"],"returned":false}])", R"({"op":"fclose","args":["0"],"returned":false}])"},
    // The fourth write claims the file's first cluster, at its first byte.
    {"Fputcs", {"--fault", "long-busy:1200#4", "--time-limit", "7"}, "SDCard_fputcs",
     R"(fputcs("This is my 1st file.", 0) -> did not return)", R"(fputcs("T...", 0) -> did not return)",
     R"({"op":"fputcs","args":["This is my 1st file.","0"],"returned":false}])",
     R"({"op":"fputcs","args":["T...","0"],"returned":false}])"},
};

class CallNotReturned : public ::testing::TestWithParam<InsideCase> {};

TEST_P(CallNotReturned, ReadsTheSameInBothTools) {
    const InsideCase& c = GetParam();
    const test::TempDir dir;
    test::make_fat16_card(dir.file("card.img"));
    auto run = [&](std::vector<std::string> argv, bool json) {
        const std::string image = dir.file("run.img");
        std::filesystem::copy_file(dir.file("card.img"), image, std::filesystem::copy_options::overwrite_existing);
        argv.insert(argv.end(), {"--image", image});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        if (json) argv.push_back("--json");
        return test::run_command(argv, dir.path().string());
    };
    const std::vector<std::string> host{CARDLOG_SIM_PATH}, board{CARDLOG_EMU_PATH, "--elf", CARDLOG_BOARD_ELF};
    const auto host_summary = run(host, false), board_summary = run(board, false);
    const std::string in_call = std::string{"reached: the firmware was in "} + c.call + "\n";
    for (const auto* summary : {&host_summary, &board_summary}) {
        EXPECT_EQ(summary->exit_code, 3) << summary->out << summary->err;
        EXPECT_NE(summary->out.find(in_call), std::string::npos) << summary->out;
    }
    EXPECT_NE(host_summary.out.find(c.host_line), std::string::npos) << host_summary.out;
    EXPECT_NE(board_summary.out.find(c.board_line), std::string::npos) << board_summary.out;
    EXPECT_NE(run(host, true).out.find(c.host_json), std::string::npos);
    EXPECT_NE(run(board, true).out.find(c.board_json), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, CallNotReturned, ::testing::ValuesIn(kInsideCases), test::CaseName{});

// ---- Both tools over power cuts and faults: the same status and call results ----

// A cut every 241 bus bytes of the main sequence on a fresh FAT16 card
// (7677 bytes), plain and torn, and a fault of each kind on the writes and
// reads of the file: each run ends with the same status in both tools and
// the same file calls (results, which did not return, the arguments both see).
std::vector<std::vector<std::string>> agreement_runs()
{
    std::vector<std::vector<std::string>> runs;
    for (int byte = 100; byte < 7700; byte += 241) {
        runs.push_back({"--power-cut-after", std::to_string(byte)});
        runs.push_back({"--power-cut-after", std::to_string(byte), "--power-cut-torn"});
    }
    for (const char* fault : {"no-r1:CMD24#3", "no-data-token:CMD17#5", "reject-write:0D#4", "error-r1:CMD17#6:04",
                              "error-token:CMD17#7", "long-busy:700#5", "bad-data-crc#8", "no-r1:CMD17#9"}) {
        runs.push_back({"--fault", fault});
    }
    return runs;
}

class ToolsAgreeOverCuts : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ToolsAgreeOverCuts, SameStatusAndCallResults)
{
    const test::TempDir dir;
    test::make_fat16_card(dir.file("card.img"));
    std::filesystem::copy_file(dir.file("card.img"), dir.file("board.img"));
    auto args = [&](std::vector<std::string> argv, const char* image) {
        argv.insert(argv.end(), {"--image", dir.file(image), "--time-limit", "60", "--json"});
        argv.insert(argv.end(), GetParam().begin(), GetParam().end());
        return argv;
    };
    const auto host = test::run_command(args({CARDLOG_SIM_PATH}, "card.img"), dir.path().string());
    const auto board = test::run_command(args({CARDLOG_EMU_PATH, "--elf", CARDLOG_BOARD_ELF}, "board.img"),
                                         dir.path().string());
    EXPECT_EQ(board.exit_code, host.exit_code) << host.out << "\n--- cardlog-emu:\n" << board.out << board.err;
    const std::vector<test::Call> board_calls = test::file_calls(board.out);
    EXPECT_EQ(test::calls_text(board_calls), test::calls_text(test::as_the_board_sees(test::file_calls(host.out), board_calls)))
        << host.out << "\n--- cardlog-emu:\n" << board.out;
}

INSTANTIATE_TEST_SUITE_P(Runs, ToolsAgreeOverCuts, ::testing::ValuesIn(agreement_runs()), [](const auto& info) {
    std::string name;
    for (const std::string& arg : info.param) {
        for (const char c : arg) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
});

}  // namespace
}  // namespace cardlog
