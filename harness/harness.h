// Runs the firmware on the host, one scenario per forked child process, so
// that every scenario starts from the firmware's reset state: the parent
// never runs firmware code, so each child inherits the pristine static data
// of the driver and the application.
#pragma once
#include <functional>

#include "harness/child_process.h"
#include "harness/run_result.h"
#include "harness/session.h"

// The application's main, renamed for the host build (see the top-level
// CMakeLists.txt). Call it only inside Session::call.
int cardlog_firmware_main();

namespace cardlog::harness {

// Runs the application's main against the image until it reaches its idle
// loop, runs out of simulated time or hangs. Never throws for a failed run:
// a run that could not start is RunEnd::SetupError, a child that died is
// RunEnd::Crashed, both with a stop_reason naming the problem.
RunResult run_main(const RunOptions& options);

// The same for another application compiled for the host, its main renamed
// (examples/logger/: cardlog_logger_main).
using ApplicationMain = int (*)();
RunResult run_application(const RunOptions& options, ApplicationMain application);

// Builds a fresh session in a child process and runs body there; the
// child's exit status is body's return value. For tests that call driver
// operations directly (through Session::call).
ChildStatus run_fresh(const RunOptions& options, const std::function<int(Session&)>& body);

}  // namespace cardlog::harness
