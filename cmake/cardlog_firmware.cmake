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
# The driver's headers and the platform interface (cardlog_platform.h).
set(CARDLOG_FIRMWARE_INCLUDE_DIRS ${CARDLOG_DRIVER_DIR} ${CARDLOG_ROOT}/platform)
set(CARDLOG_FIRMWARE_WARNINGS -Wall -Wextra -Werror -Wshadow -Wconversion)
# Plain procedural code: no exceptions, no run-time type information.
set(CARDLOG_FIRMWARE_LANGUAGE -fno-exceptions -fno-rtti)

# Limits of the board image, checked by its size report: of the part's 32 KB
# flash and 4 KB SRAM (the top 1 KB of it kept for the stack).
set(CARDLOG_FLASH_LIMIT 6656)
set(CARDLOG_RAM_LIMIT 1024)
set(CARDLOG_STACK_LIMIT 512)

# Gives `target` the firmware sources, include folders (with `visibility`)
# and the firmware's warnings and language options.
function(cardlog_add_firmware target visibility)
  target_sources(${target} PRIVATE ${CARDLOG_FIRMWARE_SOURCES})
  target_include_directories(${target} ${visibility} ${CARDLOG_FIRMWARE_INCLUDE_DIRS})
  target_compile_options(${target} PRIVATE ${CARDLOG_FIRMWARE_WARNINGS} ${CARDLOG_FIRMWARE_LANGUAGE})
endfunction()
