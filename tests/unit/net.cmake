# Outbound rules without sockets.
tavrin_test(net_url_rules_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_url_rules_test.cpp
  LIBS tavrin_net)
tavrin_test(net_proxy_rules_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_proxy_rules_test.cpp
  LIBS tavrin_net)
# GCC 12 reports coroutine frames freed by Asio's sized delete as mismatched (a false positive).
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/net_proxy_rules_test.cpp PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
