# The Windows program end to end: Linux-side tests that run the cross-built .exe under wine
# (cmake/wine-run) against the Linux fixtures. They need the windows-test preset's build of
# tavrin-agent, send_ctrl_c and user_root, and the wine prefix that scripts/build-windows makes.
set(TAVRIN_WINDOWS_BUILD "" CACHE PATH
    "The windows-test preset's build folder; when empty, the Windows program's tests under wine are not built")
if(NOT TAVRIN_WINDOWS_BUILD OR NOT TARGET tavrin_test_support_linux)
  message(STATUS "Windows program tests under wine: not built (set TAVRIN_WINDOWS_BUILD to the windows-test build folder)")
  return()
endif()

add_library(tavrin_windows_agent_support STATIC ${CMAKE_CURRENT_LIST_DIR}/windows_agent.cpp)
target_link_libraries(tavrin_windows_agent_support PRIVATE tavrin_build_flags PUBLIC tavrin_test_support_linux)
target_include_directories(tavrin_windows_agent_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(tavrin_windows_agent_support PRIVATE
  TAVRIN_WINE_RUN="${PROJECT_SOURCE_DIR}/cmake/wine-run"
  TAVRIN_WINDOWS_AGENT="${TAVRIN_WINDOWS_BUILD}/apps/agent/tavrin-agent.exe"
  TAVRIN_SEND_CTRL_C="${TAVRIN_WINDOWS_BUILD}/tests/windows/send_ctrl_c.exe"
  TAVRIN_USER_ROOT="${TAVRIN_WINDOWS_BUILD}/tests/windows/user_root.exe")

foreach(name windows_agent_test windows_agent_jobs_test)
  tavrin_test(${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp LIBS tavrin_windows_agent_support Boost::json)
endforeach()
