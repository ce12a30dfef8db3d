/*
 * Runs a firmware main in a child process and turns its outcome into one RunResult. The child
 * classifies its own stop, sends the serialised result through the sink and exits with 0; the
 * parent parses the payload only on that status and otherwise reports Crashed itself. run_fresh
 * uses the same isolation, but its body gets no sink, so its caller learns the outcome from the
 * exit status.
 */
#include "harness/harness.h"

#include <exception>

#include "harness/firmware_observer.h"

namespace cardlog::harness {

namespace {

void classify(const std::optional<host::StopEvent>& stop, const sim::CardAnswers& answers, RunResult& r) {
    // Reads this process's activity record, so it has to run in the child, where the firmware ran.
    const std::string doing = describe_activity(activity(), answers);
    if (!stop) {
        r.end = RunEnd::MainReturned;
        r.stop_reason = "the application's main returned; " + doing;
        return;
    }
    switch (stop->kind) {
        case host::StopKind::Idle:
            r.end = RunEnd::Idle;
            r.reached_idle = true;
            r.stop_reason = stop->reason;
            return;
        case host::StopKind::TimeLimit:
            r.end = RunEnd::TimeLimit;
            r.stop_reason = time_limit_reason(stop->reason, answers, doing);
            return;
        case host::StopKind::Hang: r.end = RunEnd::Hang; break;
        case host::StopKind::Interrupted:
            r.end = RunEnd::Interrupted;
            r.stop_reason = stop->reason;
            return;
    }
    r.stop_reason = stop->reason + ": " + doing;
}

int run_main_in_child(const RunOptions& options, ApplicationMain application, PayloadSink& sink) {
    RunResult r;
    try {
        Session session(options);
        const auto stop = session.call([application] { application(); });
        r = session.result();
        classify(stop, session.bus().card_answers(), r);
    } catch (const std::exception& error) {
        // Starts again from an empty result, so an exception after session.result() leaves no
        // fields of the failed run behind.
        r = RunResult{};
        r.end = RunEnd::SetupError;
        r.stop_reason = error.what();
    }
    sink.write(serialise(r));
    // Zero even after a setup error: that error travels in the payload, which the parent would
    // ignore on any other status and report as a crash.
    return 0;
}

}  // namespace

RunResult run_main(const RunOptions& options) { return run_application(options, cardlog_firmware_main); }

RunResult run_application(const RunOptions& options, ApplicationMain application) {
    RunResult crashed;
    crashed.end = RunEnd::Crashed;
    try {
        const ChildStatus child = run_in_child(
            [&options, application](PayloadSink& sink) { return run_main_in_child(options, application, sink); });
        if (child.ok()) return parse_run_result(child.payload);
        crashed.stop_reason = "the simulation process failed: " + child.describe();
    } catch (const std::exception& error) {
        crashed.stop_reason = std::string{"the simulation process failed: "} + error.what();
    }
    return crashed;
}

ChildStatus run_fresh(const RunOptions& options, const std::function<int(Session&)>& body) {
    return run_in_child([&](PayloadSink&) {
        Session session(options);
        return body(session);
    });
}

}  // namespace cardlog::harness
