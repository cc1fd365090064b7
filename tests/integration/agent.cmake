# The agent runner in-process, and the headless program end to end.
tavrin_test(agent_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_run_test.cpp
  LIBS tavrin_http_test_routes)

# The program as a child process.
if(TARGET tavrin_test_support_linux)
  tavrin_test(agent_binary_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_binary_test.cpp
    LIBS tavrin_test_support_linux)
  target_compile_definitions(agent_binary_test PRIVATE TAVRIN_AGENT_BINARY="$<TARGET_FILE:tavrin-agent>")
  add_dependencies(agent_binary_test tavrin-agent)

  tavrin_test(agent_descriptors_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_descriptors_test.cpp
    LIBS tavrin_test_support_linux)
  target_compile_definitions(agent_descriptors_test PRIVATE TAVRIN_AGENT_BINARY="$<TARGET_FILE:tavrin-agent>")
  add_dependencies(agent_descriptors_test tavrin-agent)
  # GCC 12 reports coroutine frames freed by Asio's sized delete as mismatched (a false positive).
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/agent_descriptors_test.cpp PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
endif()
