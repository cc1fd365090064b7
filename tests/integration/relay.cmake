tavrin_test(relay_urls_test SOURCES integration/relay_urls_test.cpp LIBS tavrin_service)
tavrin_test(relay_exec_test SOURCES integration/relay_exec_test.cpp LIBS tavrin_test_agent Boost::json)
tavrin_test(relay_trust_test SOURCES integration/relay_trust_test.cpp LIBS tavrin_test_agent Boost::json)
tavrin_test(relay_admission_test SOURCES integration/relay_admission_test.cpp LIBS tavrin_service tavrin_test_support)
# squid, and the process's descriptor count.
if(TARGET tavrin_test_support_linux)
  tavrin_test(relay_job_test SOURCES integration/relay_job_test.cpp LIBS tavrin_test_agent tavrin_test_support_linux Boost::json)
  tavrin_test(relay_proxy_test SOURCES integration/relay_proxy_test.cpp LIBS tavrin_test_agent tavrin_test_support_linux)
endif()
