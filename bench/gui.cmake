# Desktop program benchmark: memory shown and hidden, growth per line, time to Show, a second start.
# Run with bench/run-gui.
if(TARGET tavrin-agent-gui)
  add_executable(gui_bench gui_bench.cpp process_memory.cpp ${PROJECT_SOURCE_DIR}/tests/gui/gui_process.cpp
                           ${PROJECT_SOURCE_DIR}/tests/gui/tray_host.cpp)
  target_link_libraries(gui_bench PRIVATE tavrin_build_flags)
  target_include_directories(gui_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/gui)
  target_link_libraries(gui_bench PRIVATE tavrin_utils PkgConfig::GTK_DEPS)
  # GTK's macros use old-style casts.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/gui/gui_process.cpp ${PROJECT_SOURCE_DIR}/tests/gui/tray_host.cpp
                              PROPERTIES COMPILE_OPTIONS "-Wno-old-style-cast;-Wno-cast-align")
  add_dependencies(gui_bench tavrin-agent-gui)
endif()
