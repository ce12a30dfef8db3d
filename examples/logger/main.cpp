/* ========================================================================
 * logger - an example application of the SDCard driver
 *
 * Appends one line per sample, "sample N: value", to LOG.TXT (opened with
 * "a": a file already there grows), flushes every LOGGER_FLUSH_EVERY lines,
 * closes the file after LOGGER_SAMPLES lines, releases the card and idles.
 * After a power cut the card holds every line up to the last flush; a
 * flush costs a directory sector write, so K trades safety for speed.
 * The value is a stand-in for a sensor reading.
 * ======================================================================== */
#include "SDCard_FS.h"

#ifndef LOGGER_SAMPLES
#define LOGGER_SAMPLES      (100u)      /* lines written by one run */
#endif
#ifndef LOGGER_FLUSH_EVERY
#define LOGGER_FLUSH_EVERY  (10u)       /* lines between flushes */
#endif
#define LOGGER_LINE_MAX     (32u)       /* "sample 65535: 65535\n" and room */

/* The stand-in sensor: a value 0..999 that changes from sample to sample. */
static uint16 logger_read_sensor(uint16 n)
{
    return (uint16)(((uint32)n * 37u + 11u) % 1000u);
}

/* Appends the decimal digits of value at line[at]; the new length. */
static uint8 logger_put_number(uint8* line, uint8 at, uint16 value)
{
    uint8 digits[5];
    uint8 count = 0u;

    do
    {
        digits[count] = (uint8)('0' + (value % 10u));
        count++;
        value = (uint16)(value / 10u);
    } while (value != 0u);
    while (count != 0u)
    {
        count--;
        line[at] = digits[count];
        at++;
    }
    return at;
}

/* Appends the text at line[at]; the new length. */
static uint8 logger_put_text(uint8* line, uint8 at, const char* text)
{
    for (; *text != '\0'; text++)
    {
        line[at] = (uint8)*text;
        at++;
    }
    return at;
}

SDCard_KEEP int main(void)                     /* a function of its own: cardlog-emu and a debugger find it */
{
    uint8 line[LOGGER_LINE_MAX];
    uint8 length;
    uint8 fp;
    uint16 n;

    ETH_CS_Write(1u);                           /* the Ethernet controller shares the SPI lines */
    CyEnableInterrupts();

    SDCard_Start();                             /* leaves the card selected */
    SDCard_Select(0u);                          /* wake-up clocks run deselected */
    while (SDCard_InitCard() == 0u)
    {
        /* no card yet: retried until one answers */
    }

    fp = SDCard_fopen((uint8*)"log.txt", (uint8*)"a");
    if (fp != SDCard_NO_HANDLE)
    {
        for (n = 1u; n <= LOGGER_SAMPLES; n++)
        {
            length = logger_put_text(line, 0u, "sample ");
            length = logger_put_number(line, length, n);
            length = logger_put_text(line, length, ": ");
            length = logger_put_number(line, length, logger_read_sensor(n));
            length = logger_put_text(line, length, "\n");
            if (SDCard_fwrite(line, length, fp) != length)
            {
                break;                          /* card full or failed: what was flushed stays */
            }
            if ((n % LOGGER_FLUSH_EVERY) == 0u)
            {
                SDCard_fflush(fp);              /* the lines so far survive a power cut */
            }
        }
        (void)SDCard_fclose(fp);                /* nothing to tell: the board has no display */
    }
    SDCard_Select(0u);
    SDCard_Stop();

    for (;;)
    {
        CyIdleForever();
    }
}
