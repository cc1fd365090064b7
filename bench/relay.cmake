# Relay benchmarks: run with bench/run-relay (Release build).
if(TARGET tavrin_test_support_linux)
  add_executable(relay_bench relay_bench.cpp relay_start.cpp relay_wrk.cpp)
  target_link_libraries(relay_bench PRIVATE tavrin_build_flags)
  target_link_libraries(relay_bench PRIVATE tavrin_test_support_linux)
endif()
