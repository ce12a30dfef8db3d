# Emulator benchmark, on the board image this build makes.
find_package(benchmark REQUIRED)
add_executable(emu_bench ${CMAKE_CURRENT_LIST_DIR}/emu_bench.cpp)
target_link_libraries(emu_bench PRIVATE cardlog_emu cardlog_tool_common benchmark::benchmark)
target_compile_definitions(emu_bench PRIVATE CARDLOG_BOARD_ELF="${CARDLOG_BOARD_ELF}")
add_dependencies(emu_bench cardlog_board_image)
