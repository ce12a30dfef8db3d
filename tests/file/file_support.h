// Shared pieces of the file-interface tests: what went over the wire since
// a mark, which card addresses belong to the volume's metadata, damage
// poked into an image, and the fixture that makes one small image per test.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/e2e_support.h"
#include "tests/support/link_support.h"

namespace cardlog::test {

// Small volumes that keep a scenario fast.
inline const FatImageRecipe kFat16Cluster1 = {.fat_bits = 16, .image_mib = 8, .sectors_per_cluster = 1};
inline const FatImageRecipe kFat16Cluster2 = {.fat_bits = 16, .image_mib = 10, .sectors_per_cluster = 2};
inline const FatImageRecipe kFat12Cluster1 = {.fat_bits = 12, .image_mib = 3, .sectors_per_cluster = 1};
inline const FatImageRecipe kFat12Cluster4 = {.fat_bits = 12, .image_mib = 4, .sectors_per_cluster = 4};

// The arguments of every `command` ("CMD17") of a bus trace, in order.
std::vector<std::uint32_t> command_addresses(const std::string& trace, const std::string& command);
// CMD24 arguments (card addresses written) of a bus trace, in order.
std::vector<std::uint32_t> written_addresses(const std::string& trace);

// The card traffic of a session from the moment of construction on.
class WireMark {
public:
    explicit WireMark(Session& session);
    std::uint64_t bytes() const;                       // bus bytes since the mark
    unsigned count(const std::string& command) const;  // "CMD17", "CMD24", ... since the mark
    std::vector<std::uint32_t> writes() const;         // addresses written since the mark
    std::vector<std::uint32_t> reads() const;          // addresses read (CMD17) since the mark

private:
    Session& session_;
    std::uint64_t bytes_;
    std::map<std::string, unsigned> counts_;
    std::size_t writes_;
    std::size_t reads_;
};

// The addresses that lie neither in the FATs and the fixed root directory
// (FAT12/16) nor in the data of one of `clusters`.
std::vector<std::uint32_t> outside_metadata(const std::vector<std::uint32_t>& addresses, const FatGeometry& g,
                                            const std::vector<std::uint32_t>& clusters = {});

// The image's bytes from the first FAT to the data area: the FATs and the
// fixed root directory. From the parent, or from a session's image.
std::vector<std::uint8_t> metadata(const FatImage& image);
std::vector<std::uint8_t> metadata(Session& session, const FatGeometry& g);

// FAT16: the entry of `cluster` becomes `value` in every FAT copy.
void set_fat16_entry(FatImage& image, std::uint32_t cluster, std::uint16_t value);

// The driver's NUL-terminated text.
std::string text_of(const std::uint8_t* p);

// Fixture: one small image per test, scenarios in fresh child processes.
class FileTest : public FatE2E {
protected:
    FatGeometry geometry() const { return image_->geometry(); }
};

}  // namespace cardlog::test
