// What the emulator learns from the firmware's stores: the card type, the
// listing's count and names, and how far a run got.
#include <gtest/gtest.h>

#include "tools/elf/elf_image.h"
#include "tools/emu/driver_observer.h"

namespace cardlog {
namespace {

// Answers of a card that is doing well.
constexpr sim::CardAnswers kAnswering{.commands = 20, .answered = 20, .left_idle = true, .last_closed_answered = true};

// Stores are fed in by hand at the addresses the board ELF gives its globals, so no firmware runs
// here. A name passed to address_of must be in that ELF's symbol table, because the lookup result
// is dereferenced unchecked.
class StateFromStores : public ::testing::Test {
protected:
    std::uint32_t address_of(const char* name) const { return image_.symbol(name)->address(); }

    const elf::ElfImage image_ = elf::ElfImage::load(CARDLOG_BOARD_ELF);
    // Declared after image_, which its constructor takes. The reader returns the address as text,
    // so a test can tell which pointer was followed without any emulated memory.
    emu::DriverObserver observer_{image_, [](std::uint32_t address) { return "text@" + std::to_string(address); }};
};

// The same stores count only after on_application_start(); before it, even the one to fcnt leaves
// listed false.
TEST_F(StateFromStores, StartUpZeroingIsNotTheApplications) {
    observer_.on_store(address_of("fcnt"), 1, 0);
    observer_.on_store(address_of("fnam"), 4, 0);
    observer_.on_store(address_of("SDCard_CardType"), 1, 0);
    EXPECT_FALSE(observer_.state().listed);
    EXPECT_TRUE(observer_.state().files.empty());
    EXPECT_EQ(observer_.describe({}), "the firmware had not reached its application");
}

TEST_F(StateFromStores, ListingComesFromTheApplicationsGlobals) {
    observer_.on_application_start();
    observer_.on_store(address_of("SDCard_CardType"), 1, 0x42);
    EXPECT_NE(observer_.describe(kAnswering).find("before the listing"), std::string::npos)
        << observer_.describe(kAnswering);
    // The store to fcnt opens the listing, then each store to fnam adds one name. A null pointer
    // is recorded as "(null)" and still counts, hence 2 of 3 below.
    observer_.on_store(address_of("fcnt"), 1, 3);
    observer_.on_store(address_of("fnam"), 4, 0x20000100u);
    observer_.on_store(address_of("fnam"), 4, 0);
    EXPECT_TRUE(observer_.state().listed);
    EXPECT_EQ(observer_.state().file_count, 3u);
    EXPECT_EQ(observer_.state().files, (std::vector<std::string>{"text@" + std::to_string(0x20000100u), "(null)"}));
    EXPECT_EQ(observer_.describe(kAnswering), "the firmware was listing the root directory (2 of 3 names returned)");
    EXPECT_EQ(observer_.state().card_type, 0x42);
}

TEST_F(StateFromStores, WordStoreOverlappingAByteVariableUpdatesIt) {
    observer_.on_application_start();
    const std::uint32_t at = address_of("SDCard_CardType");
    const std::uint32_t word = at & ~3u;
    // Little-endian placement: if the variable sits at byte 2 of its word, 0xB2 is shifted by 16
    // and the word stored is 0x00B20000.
    observer_.on_store(word, 4, std::uint64_t{0xB2} << (8 * (at - word)));
    EXPECT_EQ(observer_.state().card_type, 0xB2);
}

TEST_F(StateFromStores, StalledIdentificationIsToldByTheCardsAnswers) {
    observer_.on_application_start();
    EXPECT_EQ(observer_.describe({.commands = 5}), "the slot is empty: no card answered any command");
    // The card type follows the latest store, so the final 0x00 replaces 0x02. With no type left,
    // the answer counts decide the wording.
    observer_.on_store(address_of("SDCard_CardType"), 1, 0x02);
    observer_.on_store(address_of("SDCard_CardType"), 1, 0x00);
    EXPECT_EQ(observer_.state().card_type, 0);
    const sim::CardAnswers lost{.commands = 9, .answered = 7, .left_idle = true, .last_closed_answered = false};
    EXPECT_EQ(observer_.describe(lost), "the card stopped answering (after 7 answered commands)");
}

TEST_F(StateFromStores, AFailedSectorWriteShowsThatTheFileCallsFailed) {
    observer_.on_application_start();
    EXPECT_EQ(observer_.file_failure(), "");
    // Unlike the card type, a failure is remembered after the variable returns to 0.
    observer_.on_store(address_of("SDCard_WriteFail"), 1, 1);
    observer_.on_store(address_of("SDCard_WriteFail"), 1, 0);
    EXPECT_EQ(observer_.file_failure(), "a sector write failed") << "SDCard_fclose reported it and cleared it";
}

}  // namespace
}  // namespace cardlog
