# Outbound HTTP benchmark: the target and API-server clients against wrk on one local server.
if(TARGET tavrin_test_support_linux)
  add_executable(net_bench net_bench.cpp relay_wrk.cpp)
  target_link_libraries(net_bench PRIVATE tavrin_build_flags)
  target_link_libraries(net_bench PRIVATE tavrin_net tavrin_test_support_linux)
  set_source_files_properties(net_bench.cpp PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
endif()
