# cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DPROGRAM=file.exe -P check_imports.cmake
# Fails when PROGRAM imports a DLL that is not part of Windows.
cmake_minimum_required(VERSION 3.25)

# Windows' own DLLs (lower case) that our programs may import; api-ms-win-* are the UCRT's.
set(windows_dlls
  kernel32.dll user32.dll advapi32.dll msvcrt.dll gdi32.dll shell32.dll dwmapi.dll
  ws2_32.dll mswsock.dll iphlpapi.dll
  crypt32.dll secur32.dll bcrypt.dll
  normaliz.dll wldap32.dll winhttp.dll)

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" entries "${table}")
if(NOT entries)
  message(FATAL_ERROR "${PROGRAM}: no import table found")
endif()
set(foreign)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^DLL Name: " "" dll "${entry}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" name)
  if(NOT name IN_LIST windows_dlls AND NOT name MATCHES "^api-ms-win-")
    list(APPEND foreign ${dll})
  endif()
endforeach()
if(foreign)
  list(JOIN foreign ", " foreign)
  # The list comes first: CMake wraps a long message, and where depends on the program's path.
  message(FATAL_ERROR "Foreign DLLs: ${foreign}; imported by ${PROGRAM}, which may import Windows' own only")
endif()
