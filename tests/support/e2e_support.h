// Shared pieces of the end-to-end file-system tests: driving the firmware's
// file interface inside a fresh session, and the standard tools' verdict
// on the volume afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "harness/harness.h"
#include "images/fat_image.h"
#include "tests/support/fresh_run.h"
#include "tests/support/named_case.h"

namespace cardlog::test {

// What the main sequence writes into FILE1.TXT.
inline const std::string kFile1Text = "This is my 1st file.";

using harness::Session;

// The firmware's file interface, called inside a session (in the child
// process of a fresh run). A stop (time limit, hang) fails the test.
class Driver {
public:
    explicit Driver(Session& session) : session_(session) {}

    // SDCard_Start, SDCard_Select(0), SDCard_InitCard until it returns
    // non-zero (at most 20 calls); the card type.
    std::uint8_t bring_up();
    std::uint8_t open(const std::string& name, const std::string& mode);
    std::uint8_t put(std::uint8_t byte, std::uint8_t fp);
    // SDCard_fputc for each byte; the number stored before the first refusal.
    std::size_t write(const std::string& bytes, std::uint8_t fp);
    std::uint32_t write_block(const std::string& bytes, std::uint8_t fp);  // SDCard_fwrite: bytes stored
    std::uint8_t put_string(const std::string& text, std::uint8_t fp);     // SDCard_fputcs
    std::uint8_t seek(std::uint8_t fp, std::uint32_t offset);
    void flush(std::uint8_t fp);
    std::uint8_t close(std::uint8_t fp);

    Session& session() { return session_; }

private:
    void run(const std::function<void()>& fn);
    Session& session_;
};

// Bytes that differ from sector to sector and from file to file, so that a
// sector written to the wrong place shows.
std::string pattern(std::size_t count, unsigned seed);

// fsck.fat -n clean (on FAT32 but for its note of an unknown free-cluster
// count in the FSInfo sector) and every FAT copy identical.
void expect_sound(const FatImage& image);

// Every file in `before` still holds the same bytes, but those named in
// `changed` (names compared without regard to case).
void expect_unchanged(const FatImage& image, const std::map<std::string, std::string>& before,
                      const std::set<std::string>& changed);

// Puts `name` (`clusters` clusters less 100 bytes) into the holes that
// deleting every other of eight one-cluster fillers left, and on beyond
// them. Returns its chain; throws when the tools did not fragment it.
std::vector<std::uint32_t> put_fragmented(FatImage& image, const std::string& name, std::size_t clusters);

// The clusters of `old_chain` are free again but for those `new_chain`
// took, and the free-cluster count says so (it was `free_before`).
void expect_chain_released(const FatImage& image, const std::vector<std::uint32_t>& old_chain,
                           const std::vector<std::uint32_t>& new_chain, std::uint32_t free_before);

// Fixture: one image per test; scenarios run through fresh().
class FatE2E : public ::testing::Test {
protected:
    void make_image(const FatImageRecipe& recipe) {
        image_.reset();
        image_ = std::make_unique<FatImage>(recipe);
        options_.image_path = image_->path();
    }
    FatImage& image() { return *image_; }
    std::size_t cluster_bytes() const { return image_->geometry().cluster_bytes(); }
    void fresh(const std::function<void(Driver&)>& body) {
        run_fresh(options_, [&body](Session& s) {
            Driver driver(s);
            body(driver);
        });
    }

    // Writes 64 KiB byte by byte through SDCard_fputc into BIG.BIN after a
    // bring-up whose card type `check_type` judges, and expects the file to
    // read back, no bus rule broken by the write, a sound volume and every
    // other file unchanged.
    void expect_64kib_write_reads_back(const std::function<void(std::uint8_t)>& check_type);

    std::unique_ptr<FatImage> image_;
    harness::RunOptions options_;
};

}  // namespace cardlog::test
