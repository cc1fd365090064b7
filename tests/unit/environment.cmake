tavrin_test(environment_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/environment_test.cpp LIBS tavrin_platform)
