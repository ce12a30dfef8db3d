/*
 * Checks how ImageFile opens, refuses, reads, writes and moves. Where a real file is needed, a
 * TempFile is made first and an ImageFile opened on its path, so the image is destroyed before the
 * file is removed. Refused files show as ImageError from the constructor, ranges past the end as
 * std::out_of_range from read and write.
 */
#include "sim/image_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "tests/sim/temp_image.h"

namespace cardlog::sim {
namespace {

using test::TempFile;

TEST(ImageFile, MissingFileIsRefusedWithItsName) {
    try {
        ImageFile image("/tmp/cardlog-no-such-image.img");
        // FAIL returns from the test, so the message checks below run only when the constructor
        // threw.
        FAIL() << "opened a missing file";
    } catch (const ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("/tmp/cardlog-no-such-image.img"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos);
    }
}

TEST(ImageFile, SizeMustBeWholeBlocks) {
    struct Case {
        std::size_t size;
        bool ok;
    };
    // Zero is a multiple of 512 and still refused; 511 and 513 sit on either side of one block,
    // and 4096 gives 8 blocks.
    for (const Case c : {Case{0, false}, Case{100, false}, Case{511, false}, Case{512, true}, Case{513, false},
                         Case{1000, false}, Case{4096, true}}) {
        TempFile file(std::vector<std::uint8_t>(c.size, 0x5A));
        if (c.ok) {
            EXPECT_EQ(ImageFile(file.path()).blocks(), c.size / 512) << c.size;
        } else {
            EXPECT_THROW(ImageFile{file.path()}, ImageError) << c.size;
        }
    }
}

TEST(ImageFile, DirectoryIsRefused) { EXPECT_THROW(ImageFile{"/tmp"}, ImageError); }

// Refused for root as well, who may open any file for writing: the card
// image is no card whose write-protect switch a user may override unasked.
TEST(ImageFile, ReadOnlyFileIsRefusedForEveryUser) {
    TempFile file(std::vector<std::uint8_t>(512, 0));
    ASSERT_EQ(::chmod(file.path().c_str(), 0444), 0);
    try {
        ImageFile image(file.path());
        ADD_FAILURE() << "a read-only image was opened for writing";
    } catch (const ImageError& error) {
        // Mode bits do not stop root's open, so root expects the permission message, other users
        // the failed open.
        EXPECT_NE(std::string(error.what()).find(::geteuid() == 0 ? "has no write permission" : "cannot be opened"),
                  std::string::npos)
            << error.what();
    }
}

TEST(ImageFile, ReadsAndWritesRangesInPlace) {
    TempFile file(test::pattern_image(4));
    {
        // The scope destroys the image before the file is read back from disk.
        ImageFile image(file.path());
        std::array<std::uint8_t, 3> got{};
        // Bytes 510 and 511 end block 0, and 512 starts block 1.
        image.read(510, got);  // across a block boundary: storage does not care
        EXPECT_EQ(got[0], test::pattern_byte(510));
        EXPECT_EQ(got[2], test::pattern_byte(512));

        const std::array<std::uint8_t, 2> two{0xAB, 0xCD};
        image.write(1023, two);
        std::array<std::uint8_t, 512> block{};
        block.fill(0x11);
        image.write_block(3, block);
        image.read_block(3, block);
        EXPECT_EQ(block[511], 0x11);
    }
    const std::vector<std::uint8_t> disk = file.contents();
    ASSERT_EQ(disk.size(), 2048u);
    // The byte just before the two written ones must keep its pattern.
    EXPECT_EQ(disk[1022], test::pattern_byte(1022));
    EXPECT_EQ(disk[1023], 0xAB);
    EXPECT_EQ(disk[1024], 0xCD);
    EXPECT_EQ(disk[1536], 0x11);
    EXPECT_EQ(disk[2047], 0x11);
}

TEST(ImageFile, RangesBeyondTheEndThrow) {
    TempFile file(test::pattern_image(2));
    ImageFile image(file.path());
    std::array<std::uint8_t, 2> two{};
    // 1022 + 2 is exactly the size, 1024; one byte further is out of range.
    EXPECT_NO_THROW(image.read(1022, two));
    EXPECT_THROW(image.read(1023, two), std::out_of_range);
    EXPECT_THROW(image.write(1024, two), std::out_of_range);
    // The largest offset plus 2 wraps round to 1, so a plain sum compared with the size would let
    // it through.
    EXPECT_THROW(image.read(~std::uint64_t{0}, two), std::out_of_range);
    EXPECT_FALSE(image.contains(1, ~std::uint64_t{0}));
}

TEST(ImageFile, MovedImageKeepsTheMapping) {
    TempFile file(test::pattern_image(1));
    ImageFile first(file.path());
    ImageFile second(std::move(first));
    EXPECT_EQ(second.size(), 512u);
    EXPECT_EQ(second.bytes()[5], test::pattern_byte(5));
}

}  // namespace
}  // namespace cardlog::sim
