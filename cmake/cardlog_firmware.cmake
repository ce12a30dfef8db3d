# The firmware as both builds compile it: the application and the card
# driver, the folders they include from and the warnings they are held to,
# and the limits of the board image. Included by the host build and by the
# board build (the root CMakeLists.txt in either case).
include_guard(GLOBAL)

get_filename_component(CARDLOG_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

set(CARDLOG_DRIVER_DIR ${CARDLOG_ROOT}/Generated_Source/PSoC4)
file(GLOB CARDLOG_DRIVER_SOURCES CONFIGURE_DEPENDS ${CARDLOG_DRIVER_DIR}/*.cpp)
set(CARDLOG_APPLICATION_SOURCE ${CARDLOG_ROOT}/main.cpp)
set(CARDLOG_FIRMWARE_SOURCES ${CARDLOG_APPLICATION_SOURCE} ${CARDLOG_DRIVER_SOURCES})
# Every input of a board image but its application, relative to the tree:
# the driver's and the board layer's sources and headers, the linker script
# and the build files that hold the flags. The board build records their
# code and the application's beside each image (cardlog.elf.sources);
# cardlog-emu holds the tree against that record.
file(GLOB CARDLOG_IMAGE_INPUTS CONFIGURE_DEPENDS RELATIVE ${CARDLOG_ROOT}
  ${CARDLOG_DRIVER_DIR}/*.cpp ${CARDLOG_DRIVER_DIR}/*.h ${CARDLOG_ROOT}/platform/*.h
  ${CARDLOG_ROOT}/platform/board/*.cpp ${CARDLOG_ROOT}/platform/board/*.h ${CARDLOG_ROOT}/platform/board/*.ld
  ${CARDLOG_ROOT}/platform/board/CMakeLists.txt ${CARDLOG_ROOT}/cmake/cardlog_firmware.cmake
  ${CARDLOG_ROOT}/cmake/arm-none-eabi.cmake)
# The driver's headers and the platform interface (cardlog_platform.h).
set(CARDLOG_FIRMWARE_INCLUDE_DIRS ${CARDLOG_DRIVER_DIR} ${CARDLOG_ROOT}/platform)
set(CARDLOG_FIRMWARE_WARNINGS -Wall -Wextra -Werror -Wshadow -Wconversion)
# Plain procedural code: no exceptions, no run-time type information.
set(CARDLOG_FIRMWARE_LANGUAGE -fno-exceptions -fno-rtti)

# Limits of the board image, checked by its size report (of the part's 32 KB
# flash and 4 KB SRAM, the top 1 KB of it kept for the stack). Each is what
# the image reaches plus a small margin, so that growth shows when it
# happens. A change that needs more raises the limit in the same commit and
# adds its line below, saying why: this list is the one record of the
# limits (image -> limit, bytes).
#   5604 -> 5632 flash, 860 -> 900 RAM, 304 -> 320 stack: the first image
#     (the 5.5 KB mark; flash then +96 to 5700 -> 5728 for the start-up's
#     IMO retrim: HALF_EN, the band-gap trims of the band found at run
#     time, the step's order and the settle wait);
#   +420 flash to 6120 -> 6144 (the 6 KB the image must keep to), +24 stack
#     to 328 -> 344: the card mends (CRC7 on every frame, CRC16 on every
#     data block, the read CRC check and retry, CMD0 until idle and CMD59,
#     the mount's layout rules, the end-marker, read-only, label,
#     letter-case and bad-cluster rules);
#   +424 flash to 6544 -> 6552, +60 RAM to 924 -> 960, +72 stack to
#     400 -> 408: SDHC/SDXC cards (CMD8, ACMD41 with HCS and CMD58, sector
#     positions, no CMD16 to a block-addressed card and its small reads
#     through the sector buffer, the 2 TiB and FAT32 cluster bounds of the
#     mount, the scanned entry and the search key out of the buffer);
#   -124 flash to 6420 -> 6432, +8 stack to 408 -> 416: a size pass (three
#     more passes off, four functions left to the optimiser's inlining);
#   +328 flash to 6744 -> 6756: the driver mends of a run that must not
#     report success over a broken volume (the FAT copies compared and
#     matched after a cut, +~150; no command to a card still busy after the
#     second wait until the next bring-up, +~40; the bad-cluster mark never
#     linked, +40; the bounds of a 4 GiB - 1 file, the write-back before the
#     chain grows and the failed first read of a cluster, +36; the listing's
#     file number 65535, +~10; the rest the optimiser's placing);
#   +16 flash to 6760 -> 6772: the free-cluster search's start from the
#     FAT32 FSInfo hint and its wrap to cluster 2;
#   +48 limit to 6820 (image 6796): SDCard_fclose kept a call whose
#     result the emulator reads;
#   -404 flash to 6392 -> 6404, -4 RAM to 920 -> 924 (the 924 bytes the
#     image must keep to), -8 stack to 400 -> 408 (its 408 bytes): a second
#     size pass with the same traffic (CMD0 through the common frame, no
#     initialised driver data, the variables in the orders that measured
#     smallest, the CSE rerun back on, one-loop copies of names and
#     entries, FAT entries changed byte by byte in one loop, the name parsed
#     in one pass; the start-up's data copy a plain loop). Still 248 bytes
#     over the 6 KB.
#   +400 flash to 6792 -> 6804, +8 stack to 416 -> 416: volumes without a
#     partition table, GPT cards and the 2 TiB end (the GPT header's CRC32
#     and the search for its first basic-data entry, a boot sector at
#     sector 0 when the first entry yields no volume, the entry's status
#     byte, a partition ending at sector 0xFFFFFFFF). 648 bytes over the 6 KB.
#   +24 flash to 6816 -> 6828: the driver's layers as headers (the file
#     layer names a new first cluster in the directory entry, which the
#     FAT layer took; a lost write-back recorded by the sector layer for
#     the owner's close to report).
#   -192 flash to 6624 -> 6636, -8 stack to 400 -> 408 (its 408 bytes): a
#     size pass over the new mount with the same traffic (the FAT type from
#     the layout first, the boot sector through SDCard_ReadSect, the
#     cluster size and FAT count read straight into the geometry, the
#     sector's values by offset, the GPT CRC32 folded; SDCard_Mount and
#     three small helpers kept calls; IPA-SRA, the second scheduling pass
#     and mod-ref analysis off, code hoisting on). Still 480 bytes over the
#     6 KB.
#   -60 flash to 6564 -> 6576: a size pass over the FAT, directory, file,
#     sector and command code with the same traffic (-76: word loop
#     counters, one upper-case conversion, a closed handle's entry place
#     kept, tests no caller needs) and the GPT entry array bounded by the
#     card's addresses (+16, a mend). Still 420 bytes over the 6 KB.
#   -656 flash to 5908 -> 5920 (stack 384, its limit kept): a size pass by
#     layer with the same traffic (one data command and one data phase for
#     reads and writes, one FAT entry path for reads and changes, the
#     directory walk's running place, the mount's geometry written as it is
#     checked, the start-up's writes of reset values dropped). 236 bytes
#     under the 6 KB.
# These tight limits hold for the project's own image only: they catch its
# growth. Any other application (examples/, a user's) gets the part's:
# 32 KB flash, the 3 KB of SRAM below the stack, the 1 KB stack.
# -DCARDLOG_FLASH_LIMIT=N (CARDLOG_RAM_LIMIT, CARDLOG_STACK_LIMIT) sets a
# limit for every image of the build instead.
set(CARDLOG_OWN_FLASH_LIMIT 5920)
set(CARDLOG_OWN_RAM_LIMIT 924)
set(CARDLOG_OWN_STACK_LIMIT 408)
set(CARDLOG_PART_FLASH_LIMIT 32768)
set(CARDLOG_PART_RAM_LIMIT 3072)
set(CARDLOG_PART_STACK_LIMIT 1024)
set(CARDLOG_FLASH_LIMIT "" CACHE STRING "Flash limit of the board images, bytes (empty: CARDLOG_OWN_FLASH_LIMIT for main.cpp, the part's for others)")
set(CARDLOG_RAM_LIMIT "" CACHE STRING "Static RAM limit of the board images, bytes (empty: CARDLOG_OWN_RAM_LIMIT for main.cpp, the part's for others)")
set(CARDLOG_STACK_LIMIT "" CACHE STRING "Stack limit of the board images, bytes (empty: CARDLOG_OWN_STACK_LIMIT for main.cpp, the part's for others)")

# The size report's limit options for an image: `own` true for the
# project's own application. Each limit comes with where it is set, which
# an over-limit message names.
function(cardlog_limit_options own out)
  set(options)
  foreach(kind IN ITEMS FLASH RAM STACK)
    string(TOLOWER ${kind} option)
    if(NOT "${CARDLOG_${kind}_LIMIT}" STREQUAL "")
      list(APPEND options --${option}-limit ${CARDLOG_${kind}_LIMIT}
        --${option}-limit-origin "the cache variable CARDLOG_${kind}_LIMIT (-DCARDLOG_${kind}_LIMIT=N)")
    elseif(own)
      list(APPEND options --${option}-limit ${CARDLOG_OWN_${kind}_LIMIT}
        --${option}-limit-origin "CARDLOG_OWN_${kind}_LIMIT in cmake/cardlog_firmware.cmake, for the project's own image, -DCARDLOG_${kind}_LIMIT=N overrides")
    else()
      list(APPEND options --${option}-limit ${CARDLOG_PART_${kind}_LIMIT}
        --${option}-limit-origin "CARDLOG_PART_${kind}_LIMIT in cmake/cardlog_firmware.cmake, the part's, -DCARDLOG_${kind}_LIMIT=N overrides")
    endif()
  endforeach()
  set(${out} ${options} PARENT_SCOPE)
endfunction()

# ---- Board build: optimisation of the image and of the driver library -----
# Whole-image optimisation: the driver's functions called only once fold
# into their callers across files, which saves both flash and stack frames
# (the exceptions: SDCard_KEEP and SDCard_RESULT in SDCard_FS.h). Small
# functions called from several places stay calls: inlined they copy code
# and lengthen the frames of their callers. Without the register-pressure
# scheduling the back end keeps fewer values live across calls, and without
# loop-invariant motion, IV canonicalisation, PHI optimisation and IPA
# reference analysis it keeps fewer values in registers across the
# driver's short loops: flash and frames both shrink (measured by the size
# report). Without partial redundancy elimination, the second
# if-conversion and the "expensive" RTL passes (CSE across blocks, its
# reruns) it keeps fewer copies of the sector and offset values apart: 32
# bytes less (a size choice, measured). Without IPA-SRA, the second
# scheduling pass and mod-ref analysis, 8 bytes less and a frame of 8
# bytes less on the deepest path; code hoisting is back on since the mount
# reads its fields by offset (12 bytes less; both measured).
# Warnings of the back end show at link time, hence the link options.
set(CARDLOG_LTO_OPTIONS -flto -fno-inline-small-functions -fno-sched-pressure
  -fno-move-loop-invariants -fno-ipa-reference -fno-tree-loop-ivcanon -fno-ssa-phiopt
  -fno-tree-pre -fno-if-conversion2 -fno-expensive-optimizations
  -fno-ipa-sra -fno-schedule-insns2 -fno-ipa-modref)
# The back end must see the globals as one block: one data section per
# variable (the compile flags of the toolchain, which also reach the link)
# would cost every access its own address constant, some 400 bytes in all.
set(CARDLOG_LTO_LINK_OPTIONS -fno-data-sections -fno-function-sections)

# Layers of the board image as its size report groups the flash: each is
# NAME=FILE[,FILE]..., a FILE ending in / standing for its folder. Code the
# optimiser folded into a caller counts in the caller's layer. The driver's
# are its layers (cmake/driver_layers.cmake) that hold code.
include(${CMAKE_CURRENT_LIST_DIR}/driver_layers.cmake)
set(CARDLOG_LAYERS)
foreach(layer IN LISTS CARDLOG_DRIVER_LAYERS)
  string(REGEX MATCH "^([^=]+)=[^:]*:(.*)$" _ "${layer}")
  if(CMAKE_MATCH_2)
    list(APPEND CARDLOG_LAYERS "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
  endif()
endforeach()
list(APPEND CARDLOG_LAYERS "start-up and board=platform/board/" "application=main.cpp")

# Gives `target` the firmware sources (`sources`: the application and the
# driver, or the driver alone), include folders (with `visibility`) and the
# firmware's warnings and language options.
function(cardlog_add_sources target visibility)
  target_sources(${target} PRIVATE ${ARGN})
  target_include_directories(${target} ${visibility} ${CARDLOG_FIRMWARE_INCLUDE_DIRS})
  target_compile_options(${target} PRIVATE ${CARDLOG_FIRMWARE_WARNINGS} ${CARDLOG_FIRMWARE_LANGUAGE})
endfunction()
function(cardlog_add_firmware target visibility)
  cardlog_add_sources(${target} ${visibility} ${CARDLOG_FIRMWARE_SOURCES})
endfunction()
