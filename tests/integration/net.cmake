# Outbound HTTP: the engine, the target client and the API-server client against local servers.
set(NET_TEST_SOURCES
  integration/net_target_wire_test.cpp
  integration/net_redirect_tls_test.cpp
  integration/net_faults_test.cpp
  integration/net_api_client_test.cpp
  integration/net_api_proxy_test.cpp
  integration/net_connect_test.cpp
  integration/net_body_cap_test.cpp
  integration/net_trust_test.cpp
  integration/net_proxy_test.cpp
  integration/net_failure_words_test.cpp)
# With the corporate-network fixtures and the process's descriptor count.
if(TARGET tavrin_test_support_linux)
  tavrin_test(net_test SOURCES ${NET_TEST_SOURCES} LIBS tavrin_net tavrin_test_support_linux)
  # GCC 12 reports coroutine frames freed by Asio's sized delete as mismatched (a false positive).
  set_source_files_properties(${NET_TEST_SOURCES} PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
endif()
