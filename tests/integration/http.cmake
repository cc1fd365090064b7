# The HTTP layer and the agent runner, against the agent started in-process.
add_library(tavrin_http_test_routes STATIC ${CMAKE_CURRENT_LIST_DIR}/http_test_routes.cpp)
target_link_libraries(tavrin_http_test_routes PRIVATE tavrin_build_flags)
target_include_directories(tavrin_http_test_routes PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tavrin_http_test_routes PUBLIC tavrin_test_agent)

tavrin_test(http_routing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_routing_test.cpp
  LIBS tavrin_http_test_routes)

# Counts the process's descriptors (/proc).
if(TARGET tavrin_test_support_linux)
  tavrin_test(http_server_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_server_test.cpp
    LIBS tavrin_http_test_routes tavrin_test_support_linux)
endif()
