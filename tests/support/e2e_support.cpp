/*
 * Drives the card's file layer from the tests and judges the volume afterwards. Each Driver method
 * passes its firmware call as a lambda to run(), which executes it in the session and turns an
 * early stop into a fatal test failure; results come back through captured locals. The volume
 * checks compare the image with a snapshot, chain or free count taken earlier, so a test must
 * record those before it lets the firmware write.
 */
#include "e2e_support.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "SDCard_File.h"  // the file layer and every layer below it

namespace cardlog::test {

namespace {

// A NUL-terminated copy that the firmware may take as uint8*.
struct CText {
    // Takes at most 63 characters: the array starts zero-filled, so the bytes left after the text
    // terminate it.
    explicit CText(const std::string& text) {
        if (text.size() >= bytes.size()) throw std::invalid_argument("text too long for the driver");
        std::copy(text.begin(), text.end(), bytes.begin());
    }
    std::array<uint8, 64> bytes{};
    uint8* get() { return bytes.data(); }
};

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 may have.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

// The ASSERT leaves only run() itself. After a stop the calling method still returns whatever its
// local holds, so the returned value means something only while the test has no fatal failure.
void Driver::run(const std::function<void()>& fn) {
    const auto stop = session_.call(fn);
    ASSERT_FALSE(stop.has_value()) << "the firmware was stopped: " << (stop ? stop->reason : "");
}

std::uint8_t Driver::bring_up() {
    std::uint8_t type = 0;
    run([&type] {
        SDCard_Start();
        SDCard_Select(0u);
        for (int i = 0; i < 20 && type == 0; ++i) type = SDCard_InitCard();
    });
    return type;
}

std::uint8_t Driver::open(const std::string& name, const std::string& mode) {
    CText n(name), m(mode);
    // Starts as no handle, since 0 is a valid one: a stopped open must not look like the first
    // file.
    std::uint8_t fp = SDCard_NO_HANDLE;
    run([&] { fp = SDCard_fopen(n.get(), m.get()); });
    return fp;
}

std::uint8_t Driver::put(std::uint8_t byte, std::uint8_t fp) {
    std::uint8_t result = 0;
    run([&] { result = SDCard_fputc(byte, fp); });
    return result;
}

std::size_t Driver::write(const std::string& bytes, std::uint8_t fp) {
    std::size_t stored = 0;
    // The whole text goes through in one session call. A refused byte is not counted, so a refusal
    // of the third byte gives 2.
    run([&] {
        while (stored < bytes.size() && SDCard_fputc(static_cast<uint8>(bytes[stored]), fp) == 0u) ++stored;
    });
    return stored;
}

std::uint32_t Driver::write_block(const std::string& bytes, std::uint8_t fp) {
    std::uint32_t stored = 0;
    run([&] {
        stored = SDCard_fwrite(reinterpret_cast<const uint8*>(bytes.data()), static_cast<uint32>(bytes.size()), fp);
    });
    return stored;
}

std::uint8_t Driver::put_string(const std::string& text, std::uint8_t fp) {
    if (text.size() > 4096) throw std::invalid_argument("put_string takes short texts");
    // SDCard_fputcs is given no length, so the copy needs its own terminating zero.
    std::vector<uint8> bytes(text.begin(), text.end());
    bytes.push_back(0);
    std::uint8_t result = 0;
    run([&] { result = SDCard_fputcs(bytes.data(), fp); });
    return result;
}

std::uint8_t Driver::seek(std::uint8_t fp, std::uint32_t offset) {
    std::uint8_t result = 0;
    run([&] { result = SDCard_fseek(fp, offset); });
    return result;
}

void Driver::flush(std::uint8_t fp) {
    run([&] { SDCard_fflush(fp); });
}

std::uint8_t Driver::close(std::uint8_t fp) {
    std::uint8_t result = 0;
    run([&] { result = SDCard_fclose(fp); });
    return result;
}

// Gives printable characters from '!' to 'z' (33 plus 0 to 89). The integer division adds 13 once
// per whole 512 bytes, which shifts each sector against its neighbour: with seed 0, byte 0 is '!'
// and byte 512 is 33 + 3597 % 90 = 120, 'x'. Seed 1 starts at 33 + 31 = 64, '@'.
std::string pattern(std::size_t count, unsigned seed) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>('!' + (i * 7 + i / 512 * 13 + seed * 31) % 90);
    return bytes;
}

void expect_sound(const FatImage& image) {
    const FsckResult fsck = image.fsck();
    std::string problems;
    for (const std::string& line : fsck.problems) problems += "  " + line + "\n";
    EXPECT_TRUE(fsck.sound()) << "fsck.fat -n exited with " << fsck.exit_code << "; problems:\n"
                              << problems << "whole output:\n"
                              << fsck.output;
    // Both checks are EXPECTs, so differing FAT copies are reported even when fsck has already
    // failed.
    const std::string difference = image.fat_difference();
    EXPECT_TRUE(difference.empty()) << difference;
}

void expect_unchanged(const FatImage& image, const std::map<std::string, std::string>& before,
                      const std::set<std::string>& changed) {
    // Keyed by lower-case name to match the lookup below. Files that exist only afterwards are not
    // looked at, because the loop runs over the earlier ones.
    std::map<std::string, std::string> after;
    for (auto& [name, bytes] : image.snapshot()) after.emplace(lower(name), bytes);
    std::set<std::string> skip;
    for (const std::string& name : changed) skip.insert(lower(name));
    for (const auto& [name, bytes] : before) {
        if (skip.count(lower(name)) != 0) continue;
        const auto found = after.find(lower(name));
        if (found == after.end()) {
            ADD_FAILURE() << name << " is gone";
            continue;
        }
        // Comparing inside EXPECT_TRUE keeps the file contents out of the failure message, which
        // gives only the sizes.
        EXPECT_TRUE(found->second == bytes) << name << " changed: " << found->second.size() << " bytes, was "
                                            << bytes.size();
    }
}

void expect_chain_released(const FatImage& image, const std::vector<std::uint32_t>& old_chain,
                           const std::vector<std::uint32_t>& new_chain, std::uint32_t free_before) {
    const FatTable fat = image.fat();
    for (std::uint32_t c : old_chain)
        EXPECT_TRUE(fat.is_free(c) || std::find(new_chain.begin(), new_chain.end(), c) != new_chain.end())
            << "cluster " << c << " of the old chain is neither free nor the new file's";
    // free_before must have been counted while the old chain was still allocated. With 100 free,
    // an old chain of 5 and a new one of 3, 102 must be free now.
    EXPECT_EQ(fat.free_count(), free_before + old_chain.size() - new_chain.size());
}

std::vector<std::uint32_t> put_fragmented(FatImage& image, const std::string& name, std::size_t clusters) {
    const std::size_t cluster = image.geometry().cluster_bytes();
    for (int i = 0; i < 8; ++i) image.put("hole" + std::to_string(i) + ".dat", pattern(cluster, 10 + i));
    // Removes fillers 0, 2, 4 and 6; the odd ones stay and keep the holes apart.
    for (int i = 0; i < 8; i += 2) image.remove("hole" + std::to_string(i) + ".dat");
    image.forget_next_free();
    // The last cluster is left partly filled: 6 clusters of 2048 bytes give 12188 bytes, which
    // still take 6. clusters must be at least 1, or the unsigned subtraction wraps.
    image.put(name, pattern(clusters * cluster - 100, 3));
    std::vector<std::uint32_t> chain = image.clusters_of(name);
    // Finds the first link that does not lead to the next cluster: 5, 7 is a gap, 5, 6, 7 has
    // none. A chain of one cluster has no pair to compare and so throws below.
    const auto gap = std::adjacent_find(chain.begin(), chain.end(), [](std::uint32_t x, std::uint32_t y) { return y != x + 1; });
    if (gap == chain.end()) throw std::runtime_error(name + " was not fragmented");
    return chain;
}

void FatE2E::expect_64kib_write_reads_back(const std::function<void(std::uint8_t)>& check_type) {
    const auto before = image().snapshot();
    const std::string data = pattern(64 * 1024, 11);
    fresh([&data, &check_type](Driver& d) {
        check_type(d.bring_up());
        // A failed ASSERT inside check_type returns only from check_type, so the scenario has to
        // end itself here.
        if (::testing::Test::HasFatalFailure()) return;
        const std::size_t violations = d.session().bus().violations().size();  // bring-up leaves ETH_CS alone
        const std::uint8_t fp = d.open("big.bin", "w");
        ASSERT_EQ(fp, 0u);
        EXPECT_EQ(d.write(data, fp), data.size());
        EXPECT_EQ(d.close(fp), 0u);
        // The message is evaluated only when the counts differ, so back() is not called on an
        // empty list when nothing was broken.
        EXPECT_EQ(d.session().bus().violations().size(), violations) << d.session().bus().violations().back();
    });
    EXPECT_EQ(image().type("big.bin"), data);
    expect_sound(image());
    expect_unchanged(image(), before, {"big.bin"});
}

}  // namespace cardlog::test
