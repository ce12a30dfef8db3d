/*
 * Runs a test body in a child process and brings its verdict back as a status: 1 when the child
 * recorded a failure, which the parent's EXPECT then reports.
 */
#include "tests/support/fresh_run.h"

#include <gtest/gtest.h>

namespace cardlog::test {

void run_fresh(const harness::RunOptions& options, const std::function<void(harness::Session&)>& body) {
    const harness::ChildStatus child = harness::run_fresh(options, [&body](harness::Session& session) {
        body(session);
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_TRUE(child.ok()) << "the test body in the child process failed: " << child.describe()
                            << " (its messages are above)";
}

}  // namespace cardlog::test
