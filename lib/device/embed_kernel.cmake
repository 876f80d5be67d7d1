# cmake -DSOURCE=<kernel.cl> -DHEADER=<header.hpp> -P embed_kernel.cmake
# Writes the kernel's text into a header as kDeviceSearchSource, a raw
# string, for the engine to compile at run time.
file(READ "${SOURCE}" text)
if(text MATCHES "\\)cl\"")
  message(FATAL_ERROR "${SOURCE} holds the raw string's end, )cl\"")
endif()
get_filename_component(name "${SOURCE}" NAME)
file(WRITE "${HEADER}.tmp"
  "// Generated from ${name} when it changes; edit that file, not this one.\n"
  "#pragma once\n\n"
  "namespace seedsift {\n\n"
  "inline constexpr const char kDeviceSearchSource[] = R\"cl(${text})cl\";\n\n"
  "} // namespace seedsift\n")
file(RENAME "${HEADER}.tmp" "${HEADER}")
