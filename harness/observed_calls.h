// The driver operations whose calls from the application the harness
// observes: the one list of them. Each line names the operation's symbol
// (its plain name: the public calls have C linkage, SDCard_FS.h), its
// result type, the recorder's short name and its parameter types.
// harness/CMakeLists.txt reads the symbols from here for the linker's
// --wrap options; firmware_observer.cpp
// declares the recorders and the real operations from it.
//
// Include with CARDLOG_OBSERVED(symbol, result, name, parameters) defined.
CARDLOG_OBSERVED(SDCard_Start, void, start, (void))
CARDLOG_OBSERVED(SDCard_Stop, void, stop, (void))
CARDLOG_OBSERVED(SDCard_InitCard, uint8, init_card, (void))
CARDLOG_OBSERVED(SDCard_GetFileCount, uint16, get_file_count, (void))
CARDLOG_OBSERVED(SDCard_GetFilename, uint8*, get_filename, (uint16))
CARDLOG_OBSERVED(SDCard_fopen, uint8, fopen, (const uint8*, const uint8*))
CARDLOG_OBSERVED(SDCard_fputcs, uint8, fputcs, (const uint8*, uint8))
CARDLOG_OBSERVED(SDCard_fclose, uint8, fclose, (uint8))
