# The programs' command line and settings file, without the file system.
tavrin_test(command_line_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp
  LIBS tavrin_command_line)
