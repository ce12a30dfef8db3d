/* Output pins: one bit of a port data register, read-modify-write. */
#include "cardlog_platform.h"

#include "board_io.h"

using namespace psoc4;

static inline __attribute__((always_inline)) void pin_write(uint32 port, uint32 pin, uint8 value)
{
    board_modify(GPIO_PRT(port) + GPIO_PRT_DR, 1u << pin, static_cast<uint32>(value & 1u) << pin);
}

void SDCard_SD_CS_Write(uint8 value)
{
    pin_write(0u, 0u, value);
}

void SDCard_SD_PWR_Write(uint8 value)
{
    pin_write(0u, 1u, value);
}

void ETH_CS_Write(uint8 value)
{
    pin_write(3u, 4u, value);
}
