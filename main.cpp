/* ========================================================================
 * cardlog application
 *
 * Runs once after reset: holds the Ethernet controller that shares the SPI
 * lines deselected, brings the card up twice, lists the root directory,
 * writes "This is my 1st file." into file1.txt, releases the card and
 * idles until the next reset.
 * ======================================================================== */
#include "SDCard_FS.h"

/* Nothing in the firmware reads these back; they are kept (used) so that a
 * debugger or the emulator can watch what the listing found. */
uint8  fcnt __attribute__((used));  /* files in the root directory, at most 255 */
uint8* fnam __attribute__((used));  /* the name last returned by the listing */

SDCard_KEEP int main(void)                     /* a function of its own: SDCard_FS.h */
{
    uint8 load = 2u;
    uint8 cardInfo;
    uint8 cnt;
    uint8 fp;
    uint16 files;

    ETH_CS_Write(1u);                           /* before any card traffic */
    CyEnableInterrupts();

    while (load != 0u)
    {
        SDCard_Start();                         /* leaves the card selected */
        SDCard_Select(0u);                      /* wake-up clocks run deselected */
        cardInfo = 0u;
        while (cardInfo == 0u)
        {
            cardInfo = SDCard_InitCard();       /* no card: retried for ever */
        }
        load--;
    }

    files = SDCard_GetFileCount();
    fcnt = (files > 255u) ? (uint8)255u : (uint8)files;    /* more are not listed */
    for (cnt = 0u; cnt < fcnt; )
    {
        cnt++;                                  /* file numbers 1 .. fcnt; 255 must not wrap */
        fnam = SDCard_GetFilename(cnt);
    }

    fp = SDCard_fopen((uint8*)"file1.txt", (uint8*)"w");
    (void)SDCard_fputcs((uint8*)"This is my 1st file.", fp);   /* handle 2 is refused */
    (void)SDCard_fclose(fp);
    SDCard_Select(0u);
    SDCard_Stop();

    for (;;)
    {
        CyIdleForever();
    }
}
