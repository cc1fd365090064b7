tavrin_test(logger_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/logger_test.cpp LIBS tavrin_utils tavrin_test_support)
tavrin_test(sizes_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sizes_test.cpp LIBS tavrin_utils)
