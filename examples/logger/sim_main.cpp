// cardlog-logger-sim: the logger example, compiled for the host, against a
// simulated card serving a disk image: cardlog-sim's options and output.
#include <string>
#include <vector>

#include "harness/harness.h"
#include "tools/common/tool_main.h"

int cardlog_logger_main();  // examples/logger/main.cpp, its main renamed

int main(int argc, char** argv) {
    return cardlog::tools::tool_main("cardlog-logger-sim", std::vector<std::string>(argv + 1, argv + argc),
                                     [](const cardlog::harness::RunOptions& options) {
                                         return cardlog::harness::run_application(options, cardlog_logger_main);
                                     });
}
