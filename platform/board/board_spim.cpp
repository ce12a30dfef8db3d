/* SDCard_SPIM: serial communication block 1 as SPI master, polled. */
#include "cardlog_platform.h"

#include "board_io.h"

using namespace psoc4;

/* Custom interrupt handler called by the block's handler; none installed. */
extern "C" void (*SDCard_SPIM_customIntrHandler)(void);
void (*SDCard_SPIM_customIntrHandler)(void) = 0;

extern "C" void SDCard_SPIM_SPI_UART_ISR(void)
{
    if (SDCard_SPIM_customIntrHandler != 0) {
        SDCard_SPIM_customIntrHandler();
    }
}

static constexpr uint32 scb1(uint32 offset)
{
    return SCB1_BASE + offset;
}

static const uint32 scb1_irq_bit = 1u << SCB1_IRQ;

/* The start-up has configured the block and its interrupt line's priority
 * (cardlog_hardware, startup.cpp), the line disabled as reset leaves every
 * line (the Cortex-M0's architecture). Each start hooks the line up, the
 * same vector every time (a size choice: no flag of a first start), and
 * enables the block and the line. */
void SDCard_SPIM_Start(void)
{
    CyRamVectors[board_vector_of_irq(SCB1_IRQ)] = &SDCard_SPIM_SPI_UART_ISR;
    board_modify(scb1(SCB_CTRL), SCB_CTRL_ENABLED, SCB_CTRL_ENABLED);
    board_write(NVIC_ISER, scb1_irq_bit);
}

void SDCard_SPIM_Stop(void)
{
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
    return board_read(scb1(SCB_RX_FIFO_RD));
}
