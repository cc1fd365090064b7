# The HTTP layer's own rules, without sockets.
tavrin_test(http_rules_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_rules_test.cpp
  LIBS tavrin_http)
