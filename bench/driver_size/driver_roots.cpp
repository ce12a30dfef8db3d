/* The driver library's public calls, each taken by address so that the
 * linker keeps all of them and what they reach. The table lives in a
 * section of its own, which the size figure leaves out. */
#include "SDCard_FS.h"

typedef void (*cardlog_root)(void);

extern const cardlog_root cardlog_driver_roots[];  /* the link's root (--undefined) */

__attribute__((used, section(".driver_roots"))) const cardlog_root cardlog_driver_roots[] = {
    (cardlog_root)&SDCard_Start,        (cardlog_root)&SDCard_Stop,         (cardlog_root)&SDCard_InitCard,
    (cardlog_root)&SDCard_Select,       (cardlog_root)&SDCard_GetFileCount, (cardlog_root)&SDCard_GetFilename,
    (cardlog_root)&SDCard_fopen,        (cardlog_root)&SDCard_fputc,        (cardlog_root)&SDCard_fputcs,
    (cardlog_root)&SDCard_fflush,       (cardlog_root)&SDCard_fclose,       (cardlog_root)&SDCard_fseek,
};
