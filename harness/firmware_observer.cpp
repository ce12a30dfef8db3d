#include "harness/firmware_observer.h"

#include "platform/cardlog_platform.h"

// The driver's public operations have C linkage; the linker sees them by
// their plain names. A name in observed_calls.h that the driver does not
// define leaves its __real_ symbol unresolved, so a mismatch fails the link.
namespace cardlog_driver_entry {

#define CARDLOG_OBSERVED(symbol, result, name, parameters) result real_##name parameters __asm__("__real_" #symbol);
#include "harness/observed_calls.h"
#undef CARDLOG_OBSERVED

}  // namespace cardlog_driver_entry

// The recorders. No owning object lives in their frames while the driver
// runs: a stop of the run leaves the driver by longjmp, straight through
// them. Whatever they record goes into the activity record first.
#define CARDLOG_OBSERVED(symbol, result, name, parameters) result wrap_##name parameters __asm__("__wrap_" #symbol);
#include "harness/observed_calls.h"
#undef CARDLOG_OBSERVED

namespace cardlog::harness {

FirmwareActivity& activity() {
    static FirmwareActivity record;
    return record;
}

void reset_activity() { activity() = FirmwareActivity{}; }

std::string describe_activity(const FirmwareActivity& a, const sim::CardAnswers& answers) {
    const std::string current = a.current != nullptr ? a.current : "";
    if (current == "SDCard_InitCard" && a.identified < a.starts) {
        return identification_stall(answers) + " (bring-up pass " + std::to_string(a.starts) +
               ", SDCard_InitCard call " + std::to_string(a.init_calls_in_pass) + " of the pass)";
    }
    if (!current.empty()) return "the firmware was in " + current;
    if (a.starts == 0) return "the firmware had not started the card driver";
    return "the firmware was between driver calls";
}

namespace {

class InProgress {  // trivially destructible on purpose: see above
public:
    explicit InProgress(const char* name) { activity().current = name; }
    void done() { activity().current = nullptr; }
};

std::string text_of(const uint8* text) {
    return text != nullptr ? std::string{reinterpret_cast<const char*>(text)} : std::string{"(null)"};
}

// The call is listed before it runs, as not returned: a run that stops
// inside it leaves it so. Returns its index, for end_file_call.
std::size_t begin_file_call(const char* op, std::vector<std::string> args) {
    activity().file_calls.push_back(FileCall{op, std::move(args), 0, false});
    return activity().file_calls.size() - 1;
}

void end_file_call(std::size_t index, unsigned result) {
    FileCall& call = activity().file_calls[index];
    call.result = result;
    call.returned = true;
}

}  // namespace
}  // namespace cardlog::harness

using cardlog::harness::activity;
using cardlog::harness::InProgress;
using namespace cardlog_driver_entry;

void wrap_start() {
    InProgress call("SDCard_Start");
    ++activity().starts;
    activity().init_calls_in_pass = 0;
    real_start();
    call.done();
}

void wrap_stop() {
    InProgress call("SDCard_Stop");
    ++activity().stops;
    real_stop();
    call.done();
}

uint8 wrap_init_card() {
    InProgress call("SDCard_InitCard");
    ++activity().init_calls;
    ++activity().init_calls_in_pass;
    const uint8 type = real_init_card();
    activity().card_type = type;
    if (type != 0) ++activity().identified;
    call.done();
    return type;
}

uint16 wrap_get_file_count() {
    InProgress call("SDCard_GetFileCount");
    const uint16 count = real_get_file_count();
    activity().listed = true;
    activity().file_count = count;
    call.done();
    return count;
}

uint8* wrap_get_filename(uint16 entry) {
    InProgress call("SDCard_GetFilename");
    uint8* name = real_get_filename(entry);
    activity().files.push_back(cardlog::harness::text_of(name));
    call.done();
    return name;
}

uint8 wrap_fopen(const uint8* name, const uint8* mode) {
    InProgress call("SDCard_fopen");
    const std::size_t index =
        cardlog::harness::begin_file_call("fopen", {cardlog::harness::text_of(name), cardlog::harness::text_of(mode)});
    const uint8 handle = real_fopen(name, mode);
    cardlog::harness::end_file_call(index, handle);
    call.done();
    return handle;
}

uint8 wrap_fputcs(const uint8* text, uint8 handle) {
    InProgress call("SDCard_fputcs");
    const std::size_t index =
        cardlog::harness::begin_file_call("fputcs", {cardlog::harness::text_of(text), std::to_string(handle)});
    const uint8 result = real_fputcs(text, handle);
    cardlog::harness::end_file_call(index, result);
    call.done();
    return result;
}

uint8 wrap_fclose(uint8 handle) {
    InProgress call("SDCard_fclose");
    const std::size_t index = cardlog::harness::begin_file_call("fclose", {std::to_string(handle)});
    const uint8 result = real_fclose(handle);
    cardlog::harness::end_file_call(index, result);
    call.done();
    return result;
}
