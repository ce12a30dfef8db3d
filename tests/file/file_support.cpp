/*
 * Turns a session's bus trace and command counters into lists of card addresses and counts that
 * tests can compare, and reads or alters the FAT area of an image. A WireMark stores totals when
 * it is built, and its methods later subtract or skip them, so it must be built before the traffic
 * to be measured. The address lists it returns can go on to outside_metadata, which drops those in
 * the FATs, the root directory or the given clusters.
 */
#include "tests/file/file_support.h"

#include <sstream>

namespace cardlog::test {

std::vector<std::uint32_t> command_addresses(const std::string& trace, const std::string& command) {
    const std::string prefix = command + " arg=";
    // Only lines that begin with the prefix count; up to eight characters after it are parsed as
    // hex, so "CMD17 arg=00000200" yields 512.
    std::vector<std::uint32_t> addresses;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            addresses.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(prefix.size(), 8), nullptr, 16)));
    return addresses;
}

std::vector<std::uint32_t> written_addresses(const std::string& trace) { return command_addresses(trace, "CMD24"); }

WireMark::WireMark(Session& session)
    : session_(session),
      bytes_(session.bus().bytes()),
      counts_(session.bus().command_counts()),
      writes_(written_addresses(session.bus().trace(false)).size()),
      reads_(command_addresses(session.bus().trace(false), "CMD17").size()) {}

std::uint64_t WireMark::bytes() const { return session_.bus().bytes() - bytes_; }

unsigned WireMark::count(const std::string& command) const {
    const auto now = session_.bus().command_counts();
    const auto after = now.find(command);
    const auto before = counts_.find(command);
    // A command missing from either map counts as zero, so one first sent after the mark still
    // gets its full count.
    return (after == now.end() ? 0u : after->second) - (before == counts_.end() ? 0u : before->second);
}

std::vector<std::uint32_t> WireMark::reads() const {
    const std::vector<std::uint32_t> all = command_addresses(session_.bus().trace(false), "CMD17");
    // Skipping the first reads_ entries works only while the trace keeps its earlier lines.
    return {all.begin() + static_cast<std::ptrdiff_t>(reads_), all.end()};
}

std::vector<std::uint32_t> WireMark::writes() const {
    const std::vector<std::uint32_t> all = written_addresses(session_.bus().trace(false));
    return {all.begin() + static_cast<std::ptrdiff_t>(writes_), all.end()};
}

std::vector<std::uint32_t> outside_metadata(const std::vector<std::uint32_t>& addresses, const FatGeometry& g,
                                            const std::vector<std::uint32_t>& clusters) {
    std::vector<std::uint32_t> stray;
    for (std::uint32_t a : addresses) {
        // Ranges are half-open: the address at data_offset() is already file data.
        bool known = a >= g.fat_offset(0) && a < g.data_offset();
        for (std::uint32_t c : clusters)
            known = known || (a >= g.cluster_offset(c) && a < g.cluster_offset(c) + g.cluster_bytes());
        if (!known) stray.push_back(a);
    }
    return stray;
}

std::vector<std::uint8_t> metadata(const FatImage& image) {
    const FatGeometry g = image.geometry();
    return image.read_bytes(g.fat_offset(0), g.data_offset() - g.fat_offset(0));
}

std::vector<std::uint8_t> metadata(Session& session, const FatGeometry& g) {
    std::vector<std::uint8_t> bytes(g.data_offset() - g.fat_offset(0));
    session.image().read(g.fat_offset(0), bytes);
    return bytes;
}

void set_fat16_entry(FatImage& image, std::uint32_t cluster, std::uint16_t value) {
    const FatGeometry g = image.geometry();
    // The two-byte entry arithmetic below would hit the wrong bits on other FAT widths.
    if (g.fat_bits != 16)
        throw std::invalid_argument("set_fat16_entry on a FAT" + std::to_string(g.fat_bits) + " volume");
    // Entries are little-endian: cluster 5 with 0xFFF8 puts F8 at byte 10 of each copy and FF at
    // byte 11.
    for (unsigned copy = 0; copy < g.fats; ++copy)
        image.write_bytes(g.fat_offset(copy) + 2u * cluster,
                          {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
}

std::string text_of(const std::uint8_t* p) {
    // Building a std::string from a null pointer is undefined, so null gets visible text instead.
    return p == nullptr ? std::string("(null)") : std::string(reinterpret_cast<const char*>(p));
}

}  // namespace cardlog::test
