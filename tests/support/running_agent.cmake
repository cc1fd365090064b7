# The agent started in-process on a free port, for tests of the HTTP API.
add_library(tavrin_test_agent STATIC ${CMAKE_CURRENT_LIST_DIR}/running_agent.cpp)
target_link_libraries(tavrin_test_agent PRIVATE tavrin_build_flags)
target_include_directories(tavrin_test_agent PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tavrin_test_agent PUBLIC tavrin_agent_lib tavrin_test_support)
