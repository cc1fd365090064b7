# cmake -DPROGRAM=file.exe -DMOST_BYTES=N -P check_size.cmake
# Fails when PROGRAM is larger than MOST_BYTES.
cmake_minimum_required(VERSION 3.25)
file(SIZE ${PROGRAM} bytes)
math(EXPR megabytes "${bytes} / 1048576")
if(bytes GREATER MOST_BYTES)
  message(FATAL_ERROR "${PROGRAM}: ${bytes} bytes (${megabytes} MiB), more than ${MOST_BYTES}")
endif()
message(STATUS "${PROGRAM}: ${bytes} bytes")
