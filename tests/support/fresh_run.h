// GoogleTest glue for the harness: a test body that runs in a fresh child
// process, starting from the firmware's reset state. Failures the body
// records in the child fail the calling test in the parent.
#pragma once
#include <functional>

#include "harness/harness.h"

namespace cardlog::test {

void run_fresh(const harness::RunOptions& options, const std::function<void(harness::Session&)>& body);

}  // namespace cardlog::test
