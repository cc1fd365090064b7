tavrin_test(relay_urls_test SOURCES integration/relay_urls_test.cpp LIBS tavrin_service)
tavrin_test(relay_job_test SOURCES integration/relay_job_test.cpp LIBS tavrin_test_agent Boost::json)
tavrin_test(relay_exec_test SOURCES integration/relay_exec_test.cpp LIBS tavrin_test_agent Boost::json)
tavrin_test(relay_trust_test SOURCES integration/relay_trust_test.cpp LIBS tavrin_test_agent Boost::json)
