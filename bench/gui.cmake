# Desktop program benchmark: memory and time to the first shown window. Run with bench/run-gui.
if(TARGET tavrin-agent-gui)
  add_executable(gui_bench gui_bench.cpp ${PROJECT_SOURCE_DIR}/tests/gui/gui_process.cpp)
  target_link_libraries(gui_bench PRIVATE tavrin_build_flags)
  target_include_directories(gui_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/gui)
  target_link_libraries(gui_bench PRIVATE tavrin_utils)
  add_dependencies(gui_bench tavrin-agent-gui)
endif()
