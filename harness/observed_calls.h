// The driver operations whose calls from the application the harness
// observes: the one list of them. Each line names the operation's mangled
// C++ name (what the linker sees), its result type, the recorder's short
// name and its parameter types. harness/CMakeLists.txt reads the mangled
// names from here for the linker's --wrap options; firmware_observer.cpp
// declares the recorders and the real operations from it.
//
// Include with CARDLOG_OBSERVED(symbol, result, name, parameters) defined.
CARDLOG_OBSERVED(_Z12SDCard_Startv, void, start, (void))
CARDLOG_OBSERVED(_Z11SDCard_Stopv, void, stop, (void))
CARDLOG_OBSERVED(_Z15SDCard_InitCardv, uint8, init_card, (void))
CARDLOG_OBSERVED(_Z19SDCard_GetFileCountv, uint16, get_file_count, (void))
CARDLOG_OBSERVED(_Z18SDCard_GetFilenamet, uint8*, get_filename, (uint16))
CARDLOG_OBSERVED(_Z12SDCard_fopenPKhS0_, uint8, fopen, (const uint8*, const uint8*))
CARDLOG_OBSERVED(_Z13SDCard_fputcsPKhh, uint8, fputcs, (const uint8*, uint8))
CARDLOG_OBSERVED(_Z13SDCard_fcloseh, uint8, fclose, (uint8))
