# cmake -DPROGRAM=file.exe -DEXPECT=absent|present -P find_test_hooks.cmake
# The desktop program's test hooks answer a window message whose code (kReadLinesRequest in
# apps/gui_windows/test_hooks.hpp, 0x54524C31) the program's code then holds as four bytes.
# Fails when the hooks are not as EXPECT says: a shipped program must hold none.
cmake_minimum_required(VERSION 3.25)
file(READ ${PROGRAM} rest HEX)
set(found absent)
set(offset 0)  # of rest in the whole text, two hex digits a byte
string(FIND "${rest}" "314c5254" at)
while(NOT at EQUAL -1)
  math(EXPR position "${offset} + ${at}")
  math(EXPR inside_a_byte "${position} % 2")
  if(NOT inside_a_byte)
    set(found present)
    break()
  endif()
  math(EXPR skip "${at} + 1")
  math(EXPR offset "${offset} + ${skip}")
  string(SUBSTRING "${rest}" ${skip} -1 rest)
  string(FIND "${rest}" "314c5254" at)
endwhile()
if(NOT found STREQUAL EXPECT)
  message(FATAL_ERROR "${PROGRAM}: test hooks ${found}, expected ${EXPECT}")
endif()
message(STATUS "${PROGRAM}: test hooks ${found}")
