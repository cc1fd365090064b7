# Outbound rules without sockets.
tavrin_test(net_url_rules_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_url_rules_test.cpp
  LIBS tavrin_net)
