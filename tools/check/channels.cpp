/*
 * Works out which signals of a capture are the bus lines, from names the user gave or from a table
 * of usual ones. find_channels() looks up each line through find_one(), which throws a UsageError
 * when the choice is ambiguous, a needed line is missing or the match is wider than one bit. The
 * result holds indices into the signal list, with -1 for an optional line that is absent.
 */
#include "tools/check/channels.h"

#include <algorithm>
#include <cctype>

#include "tools/common/usage_error.h"

namespace cardlog::check {

namespace {

struct Channel {
    const char* what;                // in messages
    const char* option;              // that names it
    std::vector<std::string> usual;  // upper case
    bool required;
};

// The order of the rows matters: find_channels() picks them by position, and its lines array must
// follow the same order for the messages to name the right channels.
const Channel kChannels[] = {
    {"the chip-select", "--cs", {"CS", "CS#", "SS", "SS#", "NSS", "CSN", "CS_N", "NCS", "CARD_CS"}, true},
    {"the clock", "--sclk", {"SCLK", "SCK", "CLK"}, true},
    {"MOSI", "--mosi", {"MOSI", "SDI", "DI", "CMD"}, true},
    {"MISO", "--miso", {"MISO", "SDO", "DO", "DAT0"}, true},
    {"the other chip-select", "--eth-cs", {"ETH_CS"}, false},
};

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// A name as given, without a one-bit select ("CLK[0]").
std::string bare(const std::string& name) {
    // Names compare without regard to case: "clk[0]" becomes "CLK", while "data[1]" keeps its
    // select as "DATA[1]".
    const std::string u = upper(name);
    return u.ends_with("[0]") ? u.substr(0, u.size() - 3) : u;
}

std::string listed(const std::vector<VcdSignal>& signals, const std::vector<int>& which) {
    std::string text;
    for (const int i : which) text += (text.empty() ? "" : ", ") + signals[static_cast<std::size_t>(i)].path;
    return text;
}

int find_one(const std::vector<VcdSignal>& signals, const Channel& channel, const std::optional<std::string>& given) {
    std::vector<int> found;
    for (std::size_t i = 0; i < signals.size(); ++i) {
        const std::string name = bare(signals[i].name);
        // A given name replaces the usual ones and may be the short name or the full path. The
        // path tells apart signals of the same name in different scopes; usual names are compared
        // with the short name only.
        const bool match = given ? name == bare(*given) || bare(signals[i].path) == bare(*given)
                                 : std::find(channel.usual.begin(), channel.usual.end(), name) != channel.usual.end();
        if (match) found.push_back(static_cast<int>(i));
    }
    if (found.size() > 1) {
        throw tools::UsageError(std::string("more than one signal could be ") + channel.what + ": " +
                                listed(signals, found) + " (name one with " + channel.option + " NAME)");
    }
    // A name the user gave must exist even for an optional channel; only an optional channel
    // without a given name may be missing.
    if (found.empty() && (given || channel.required)) {
        std::vector<int> all(signals.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
        throw tools::UsageError(std::string("no signal is ") + channel.what +
                                (given ? " \"" + *given + "\"" : std::string(" by its usual names")) +
                                "; the capture has " + (all.empty() ? "no signals" : listed(signals, all)) +
                                (given ? "" : std::string(" (name it with ") + channel.option + " NAME)"));
    }
    // At most one match is left by now, so found[0] is the choice.
    if (!found.empty() && signals[static_cast<std::size_t>(found[0])].width != 1) {
        throw tools::UsageError(std::string(channel.what) + " " + signals[static_cast<std::size_t>(found[0])].path +
                                " is " + std::to_string(signals[static_cast<std::size_t>(found[0])].width) +
                                " bits wide, not a single line");
    }
    return found.empty() ? -1 : found[0];
}

}  // namespace

BusSignals find_channels(const std::vector<VcdSignal>& signals, const ChannelNames& names) {
    BusSignals bus;
    bus.cs = find_one(signals, kChannels[0], names.cs);
    bus.sclk = find_one(signals, kChannels[1], names.sclk);
    bus.mosi = find_one(signals, kChannels[2], names.mosi);
    bus.miso = find_one(signals, kChannels[3], names.miso);
    bus.eth_cs = find_one(signals, kChannels[4], names.eth_cs);
    const int lines[] = {bus.cs, bus.sclk, bus.mosi, bus.miso, bus.eth_cs};
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        for (std::size_t j = i + 1; j < std::size(lines); ++j) {
            // The usual names of the channels do not overlap, so a clash needs at least one given
            // name, such as --mosi DO while DO is also found as MISO. An absent line is -1 and is
            // skipped.
            if (lines[i] >= 0 && lines[i] == lines[j])
                throw tools::UsageError(std::string("one signal, ") + signals[static_cast<std::size_t>(lines[i])].path +
                                        ", is both " + kChannels[i].what + " and " + kChannels[j].what);
        }
    }
    return bus;
}

}  // namespace cardlog::check
