# The emulator is a witness of its own: none of its sources may include a
# header of the firmware (platform/, Generated_Source/). Reads the
# compiler's dependency files of the emulator's objects (the .d beside each
# object, written by the build) and fails on any such header, or when there
# is no dependency file to read.
#   cmake -DSOURCE_ROOT=DIR -DOBJECTS=OBJ|OBJ|... -P emu_includes_check.cmake
string(REPLACE "|" ";" objects "${OBJECTS}")
set(found "")
foreach(object IN LISTS objects)
  if(NOT EXISTS "${object}.d")
    message(FATAL_ERROR "no dependency file ${object}.d: build the emulator first (a Makefile build keeps them)")
  endif()
  file(READ "${object}.d" deps)
  # Every path the dependency file names (a header, or a dependency file's own "target:").
  string(REGEX MATCHALL "[^ \t\r\n\\\\]+" paths "${deps}")
  foreach(path IN LISTS paths)
    get_filename_component(header "${path}" REALPATH)  # "tools/emu/../../platform/x.h" too
    if(header MATCHES "^${SOURCE_ROOT}/(platform|Generated_Source)/")
      get_filename_component(source "${object}" NAME_WE)
      list(APPEND found "${source}: ${header}")
    endif()
  endforeach()
endforeach()
if(found)
  list(REMOVE_DUPLICATES found)
  list(JOIN found "\n  " lines)
  message(FATAL_ERROR "the emulator includes the firmware's headers:\n  ${lines}")
endif()
list(LENGTH objects count)
message(STATUS "${count} emulator objects, no firmware header among their includes")
