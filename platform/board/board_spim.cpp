/* SDCard_SPIM: serial communication block 1 as SPI master, polled. */
#include "cardlog_platform.h"

#include "board_io.h"

using namespace psoc4;

/* Custom interrupt handler called by the block's handler; none installed. */
extern "C" void (*SDCard_SPIM_customIntrHandler)(void);
void (*SDCard_SPIM_customIntrHandler)(void) = 0;

extern "C" void SDCard_SPIM_SPI_UART_ISR(void)
{
    // The hook starts null and may stay so; spim_config masks the block's causes.
    if (SDCard_SPIM_customIntrHandler != 0) {
        SDCard_SPIM_customIntrHandler();
    }
}

static constexpr uint32 scb1(uint32 offset)
{
    return SCB1_BASE + offset;
}

// The NVIC set and clear registers act on written ones only, so plain writes of this bit leave
// other lines alone.
static const uint32 scb1_irq_bit = 1u << SCB1_IRQ;

/* SPI master mode 0, 8-bit MSB first, 6 block clocks per bit. Only the
 * registers whose value differs from their reset value are written: this
 * runs once, on the first start after reset (SDCard_SPIM_Start), when the
 * block and the interrupt controller are as reset left them (a size
 * choice). At reset every interrupt cause of the block is masked (the
 * INTR_SPI_EC, INTR_M, INTR_S, INTR_TX and INTR_RX masks are 0: the
 * family's register reference), the transmit FIFO's trigger level is 0,
 * and every interrupt line of the core is disabled (ISER and ICER read 0:
 * the Cortex-M0's architecture). */
static const board_setting spim_config[] = {
    board_set(scb1(SCB_CTRL), SPIM_CTRL_CONFIG),
    board_set(scb1(SCB_SPI_CTRL), SPIM_SPI_CTRL_CONFIG),
    board_set(scb1(SCB_RX_CTRL), SPIM_RX_CTRL_CONFIG),
    board_set(scb1(SCB_RX_FIFO_CTRL), SPIM_RX_FIFO_CTRL_CONFIG),
    board_set(scb1(SCB_TX_CTRL), SPIM_TX_CTRL_CONFIG),
};
static_assert(SPIM_TX_FIFO_CTRL_CONFIG == 0u, "the transmit FIFO's trigger level is its reset value");

// Runs with the block still disabled, since the CTRL value lacks the enable bit, and with its
// interrupt line off. The handler goes into the RAM table, which the core uses after start-up.
static void SDCard_SPIM_Init(void)
{
    board_write_settings(spim_config, sizeof spim_config / sizeof spim_config[0]);
    CyRamVectors[board_vector_of_irq(SCB1_IRQ)] = &SDCard_SPIM_SPI_UART_ISR;
    board_modify(NVIC_IPR(SCB1_IRQ / 4u), 3u << NVIC_PRIO_SHIFT(SCB1_IRQ),
                 SCB1_IRQ_PRIORITY << NVIC_PRIO_SHIFT(SCB1_IRQ));
}

/* SCB1_CTRL holds the board's configuration from the first start on (a
 * stop clears only ENABLED), and nothing else writes it: it says whether the
 * block was configured since reset, without a flag in RAM (a size choice). */
void SDCard_SPIM_Start(void)
{
    if ((board_read(scb1(SCB_CTRL)) & ~SCB_CTRL_ENABLED) != SPIM_CTRL_CONFIG) {
        SDCard_SPIM_Init();
    }
    board_modify(scb1(SCB_CTRL), SCB_CTRL_ENABLED, SCB_CTRL_ENABLED);
    board_write(NVIC_ISER, scb1_irq_bit);
}

void SDCard_SPIM_Stop(void)
{
    // The line goes off before the block, and the pending bit is cleared last, so no old request
    // fires at the next Start.
    board_write(NVIC_ICER, scb1_irq_bit);
    board_modify(scb1(SCB_CTRL), SCB_CTRL_ENABLED, 0u);
    board_write(NVIC_ICPR, scb1_irq_bit);
}

/* A FIFO's control register holds nothing but the board's configuration
 * (its trigger level): it is written with CLEAR set, then without, rather
 * than read, modified and written twice (a size choice). */
static void clear_fifo(uint32 fifo_ctrl, uint32 config)
{
    board_write(scb1(fifo_ctrl), config | SCB_FIFO_CTRL_CLEAR);
    board_write(scb1(fifo_ctrl), config);
}

void SDCard_SPIM_SpiUartClearTxBuffer(void)
{
    clear_fifo(SCB_TX_FIFO_CTRL, SPIM_TX_FIFO_CTRL_CONFIG);
}

void SDCard_SPIM_SpiUartClearRxBuffer(void)
{
    clear_fifo(SCB_RX_FIFO_CTRL, SPIM_RX_FIFO_CTRL_CONFIG);
}

void SDCard_SPIM_SpiUartWriteTxData(uint32 txData)
{
    // Waits while all entries are used; the block must be running, or a full FIFO never drains.
    while ((board_read(scb1(SCB_TX_FIFO_STATUS)) & SCB_FIFO_STATUS_USED) >= SCB_FIFO_DEPTH) {
    }
    board_write(scb1(SCB_TX_FIFO_WR), txData);
}

uint32 SDCard_SPIM_SpiUartGetRxBufferSize(void)
{
    return board_read(scb1(SCB_RX_FIFO_STATUS)) & SCB_FIFO_STATUS_USED;
}

uint32 SDCard_SPIM_SpiUartReadRxData(void)
{
    // Each read removes an entry, so check SDCard_SPIM_SpiUartGetRxBufferSize for a non-zero count
    // first.
    return board_read(scb1(SCB_RX_FIFO_RD));
}
