# cmake -DSOURCE=<file> -DHEADER=<header.hpp> -DNAME=<constant> -DDELIMITER=<word> -P embed_text.cmake
# Writes the text of a file into a header as the constant NAME, a raw string
# ending in )DELIMITER", for a program to use at run time: the device's
# kernel, the studio's page. A file holding that ending is refused.
file(READ "${SOURCE}" text)
if(text MATCHES "\\)${DELIMITER}\"")
  message(FATAL_ERROR "${SOURCE} holds the raw string's end, )${DELIMITER}\"")
endif()
get_filename_component(name "${SOURCE}" NAME)
file(WRITE "${HEADER}.tmp"
  "// Generated from ${name} when it changes; edit that file, not this one.\n"
  "#pragma once\n\n"
  "namespace seedsift {\n\n"
  "inline constexpr const char ${NAME}[] = R\"${DELIMITER}(${text})${DELIMITER}\";\n\n"
  "} // namespace seedsift\n")
file(RENAME "${HEADER}.tmp" "${HEADER}")
