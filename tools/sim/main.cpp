// cardlog-sim: runs the firmware's main sequence, compiled for the host,
// against a simulated card serving a disk image.
#include <string>
#include <vector>

#include "harness/harness.h"
#include "tools/common/tool_main.h"

int main(int argc, char** argv) {
    return cardlog::tools::tool_main("cardlog-sim", std::vector<std::string>(argv + 1, argv + argc),
                                     cardlog::harness::run_main);
}
