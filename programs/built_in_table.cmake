# Writes HEADER with the built-in table and range of SOURCE (seedsift.cpp) as
# the compiler COMPILER reads them: its SEEDSIFT_ definitions, dumped by the
# preprocessor, each kept only where a configured table does not define it.
# The programs' defaults are then seedsift.cpp's own, read from it rather
# than copied.
execute_process(
  COMMAND "${COMPILER}" -E -dM -x c++ "${SOURCE}"
  OUTPUT_VARIABLE definitions
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read the built-in table of ${SOURCE}")
endif()
set(text "// Generated from seedsift.cpp's definitions: its built-in table and range.\n#pragma once\n")
string(REPLACE "\n" ";" lines "${definitions}")
foreach(name FIRST_SEED LAST_SEED KNOWN_BLOCKS U64_ U64)
  set(found "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#define SEEDSIFT_${name}[ (]")
      set(found "${line}")
    endif()
  endforeach()
  if(found STREQUAL "")
    message(FATAL_ERROR "${SOURCE} defines no SEEDSIFT_${name}")
  endif()
  string(APPEND text "#ifndef SEEDSIFT_${name}\n${found}\n#endif\n")
endforeach()
file(WRITE "${HEADER}.new" "${text}")
file(COPY_FILE "${HEADER}.new" "${HEADER}" ONLY_IF_DIFFERENT)
file(REMOVE "${HEADER}.new")
