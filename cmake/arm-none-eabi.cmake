# Cross toolchain for the cardlog board: Cortex-M0, Thumb, bare metal.
# Use as -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake with
# the repository root as the source directory (see `make firmware`).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CARDLOG_ARM_PREFIX arm-none-eabi- CACHE STRING "Prefix of the cross tools")
find_program(CMAKE_C_COMPILER   ${CARDLOG_ARM_PREFIX}gcc     REQUIRED)
find_program(CMAKE_CXX_COMPILER ${CARDLOG_ARM_PREFIX}g++     REQUIRED)
find_program(CMAKE_ASM_COMPILER ${CARDLOG_ARM_PREFIX}gcc     REQUIRED)
find_program(CMAKE_OBJCOPY      ${CARDLOG_ARM_PREFIX}objcopy REQUIRED)
find_program(CMAKE_OBJDUMP      ${CARDLOG_ARM_PREFIX}objdump REQUIRED)
find_program(CMAKE_SIZE         ${CARDLOG_ARM_PREFIX}size    REQUIRED)
find_program(CMAKE_NM           ${CARDLOG_ARM_PREFIX}nm      REQUIRED)
# The compiler's archiver wrappers: libraries of link-time optimisation
# objects need the plugin's symbol index.
find_program(CMAKE_AR           ${CARDLOG_ARM_PREFIX}gcc-ar  REQUIRED)
find_program(CMAKE_RANLIB       ${CARDLOG_ARM_PREFIX}gcc-ranlib REQUIRED)

# No host libraries or programs leak into the image.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Compiler checks cannot link without a start-up file.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CARDLOG_ARM_CPU "-mcpu=cortex-m0 -mthumb")
# Inline assembly in unified syntax, like the compiler's own output.
set(CARDLOG_ARM_ASM_SYNTAX "-masm-syntax-unified")
# Debug information for a debugger on the emulated board: it does not change
# the code, and its sections are not loaded.
set(CARDLOG_ARM_DEBUG "-g")
set(CMAKE_C_FLAGS_INIT   "${CARDLOG_ARM_CPU} ${CARDLOG_ARM_ASM_SYNTAX} ${CARDLOG_ARM_DEBUG} -Os -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "${CARDLOG_ARM_CPU} ${CARDLOG_ARM_ASM_SYNTAX} ${CARDLOG_ARM_DEBUG} -Os -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${CARDLOG_ARM_CPU}")
# No C library, no heap: libgcc only (division helpers of the M0).
set(CMAKE_EXE_LINKER_FLAGS_INIT "${CARDLOG_ARM_CPU} -nostdlib -Wl,--gc-sections")
set(CMAKE_CXX_STANDARD_LIBRARIES "-lgcc")
set(CMAKE_C_STANDARD_LIBRARIES "-lgcc")
# The build type must not override -Os.
set(CMAKE_BUILD_TYPE "" CACHE STRING "Flags come from the toolchain file" FORCE)
