# Self-tests of the local test servers and helpers in tests/support.
tavrin_test(support_servers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/support_servers_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/support_tls_proxy_test.cpp
  LIBS tavrin_test_support CURL::libcurl)
if(TARGET tavrin_test_support_linux)
  tavrin_test(support_process_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/support_process_test.cpp
    LIBS tavrin_test_support_linux)
endif()
