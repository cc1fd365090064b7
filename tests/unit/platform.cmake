# The platform layer's functions on this system.
tavrin_test(platform_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_test.cpp LIBS tavrin_platform tavrin_test_support)
tavrin_test(platform_words_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_words_test.cpp LIBS tavrin_utils tavrin_test_support)
tavrin_test(platform_process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_process_test.cpp
  LIBS tavrin_platform tavrin_asio)
