# The card driver's layers, lowest first: NAME=HEADER:SOURCE[,SOURCE]...
# (no header: a layer nothing above calls). A driver file may include the
# headers of its own layer and of the layers below it, the interface
# SDCard_FS.h and the platform interface cardlog_platform.h; SDCard_FS.cpp
# defines every layer's variables and may include them all; an application
# includes SDCard_FS.h alone. cmake/check_driver_layers.cmake checks it.
set(CARDLOG_DRIVER_LAYERS
  "SPI=SDCard_SPI.h:SDCard_SPI.cpp"
  "commands=SDCard_Cmd.h:SDCard_Cmd.cpp"
  "sector=SDCard_Sect.h:SDCard_Sect.cpp"
  "handles=SDCard_Handle.h:"
  "mount=SDCard_Mount.h:SDCard_Mount.cpp"
  "bring-up=:SDCard_Init.cpp"
  "FAT=SDCard_Fat.h:SDCard_Fat.cpp"
  "position=SDCard_Pos.h:SDCard_Pos.cpp"
  "directory=SDCard_Dir.h:SDCard_Dir.cpp"
  "names=SDCard_Name.h:SDCard_Name.cpp"
  "file handles=SDCard_File.h:SDCard_File.cpp,SDCard_Write.cpp")
set(CARDLOG_DRIVER_INTERFACE SDCard_FS.h)
set(CARDLOG_DRIVER_STATE SDCard_FS.cpp)
