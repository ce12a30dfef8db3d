// What cardlog-check prints of a capture: the summary in cardlog-sim's
// layout, or one JSON object with cardlog-sim's keys where they apply.
#pragma once
#include <string>

#include "tools/check/capture_check.h"

namespace cardlog::check {

// How the capture was read, for the report's first lines.
struct CaptureInfo {
    std::string path;
    std::string channels;  // "CS# (active low), CLK, MOSI, MISO, SPI mode 0"
};

std::string check_summary(const CheckResult& result, const CaptureInfo& info);
std::string check_json(const CheckResult& result, const CaptureInfo& info);

// 0 clean, 4 violations (cardlog-sim's statuses).
int check_exit_code(const CheckResult& result);

// "whether the card is in identification", ...: the facts of Unseen bits.
std::string unseen_text(unsigned unseen);

}  // namespace cardlog::check
