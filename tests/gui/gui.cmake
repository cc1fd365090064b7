# The desktop program's tests: the page file server and event channel as plain code, and the real
# program driven under Xvfb with its own D-Bus session.
if(TARGET tavrin_shell_core)
  tavrin_test(gui_shell_test SOURCES gui/page_file_server_test.cpp gui/event_channel_test.cpp LIBS tavrin_shell_core)
endif()
if(TARGET tavrin_gui_link)
  tavrin_test(gui_link_test SOURCES gui/console_link_test.cpp gui/held_lines_test.cpp LIBS tavrin_gui_link tavrin_net)
endif()

if(TARGET tavrin-agent-gui)
  add_executable(gui_window_test gui/window_test.cpp gui/lines_test.cpp gui/gui_test_support.cpp gui/tray_host.cpp
                                 gui/gui_process.cpp gui/wire_locale_test.cpp)
  target_link_libraries(gui_window_test PRIVATE tavrin_build_flags)
  target_include_directories(gui_window_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/gui)
  target_link_libraries(gui_window_test PRIVATE tavrin_utils PkgConfig::GUI_DEPS GTest::gtest GTest::gtest_main)
  # GTK's macros use old-style casts; on the sources, so that tavrin_build_flags does not turn them back on.
  set_source_files_properties(gui/window_test.cpp gui/lines_test.cpp gui/gui_test_support.cpp gui/tray_host.cpp
                              gui/gui_process.cpp gui/wire_locale_test.cpp PROPERTIES COMPILE_OPTIONS "-Wno-old-style-cast;-Wno-cast-align")
  add_dependencies(gui_window_test tavrin-agent-gui)
  add_test(NAME gui_window COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/gui/run-under-xvfb $<TARGET_FILE:gui_window_test>)
  set_tests_properties(gui_window PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE
    ENVIRONMENT "TAVRIN_GUI_BINARY=$<TARGET_FILE:tavrin-agent-gui>;TAVRIN_GUI_ARTEFACTS=${CMAKE_CURRENT_BINARY_DIR}/gui-artefacts")
endif()
