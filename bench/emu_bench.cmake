# Emulator benchmark (needs the board image from `make firmware`).
find_package(benchmark REQUIRED)
set(CARDLOG_BOARD_ELF ${PROJECT_SOURCE_DIR}/build-arm/cardlog.elf CACHE FILEPATH "Board image the emulator tests run")
add_executable(emu_bench ${CMAKE_CURRENT_LIST_DIR}/emu_bench.cpp)
target_link_libraries(emu_bench PRIVATE cardlog_emu cardlog_tool_common benchmark::benchmark)
target_compile_definitions(emu_bench PRIVATE CARDLOG_BOARD_ELF="${CARDLOG_BOARD_ELF}")
