# The agent runner in-process, and the headless program end to end.
tavrin_test(agent_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_run_test.cpp
  LIBS tavrin_http_test_routes)
