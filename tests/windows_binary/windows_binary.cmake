# The Windows program end to end: Linux-side tests that run the cross-built tavrin-agent.exe under
# wine (cmake/wine-run, prefix build/wine from scripts/build-windows) against the Linux fixtures.
# Two small Windows helpers that the tests run beside it, send_ctrl_c and user_root, are compiled
# here with the same mingw-w64 compiler.
set(TAVRIN_WINDOWS_AGENT "" CACHE FILEPATH
    "The cross-built tavrin-agent.exe; when empty, the Windows program's tests under wine are not built")
if(NOT TAVRIN_WINDOWS_AGENT OR NOT TARGET tavrin_test_support_linux)
  message(STATUS "Windows program tests under wine: not built (TAVRIN_WINDOWS_AGENT names no tavrin-agent.exe)")
  return()
endif()
find_program(TAVRIN_MINGW_CXX x86_64-w64-mingw32-g++-posix REQUIRED)

set(helpers ${CMAKE_CURRENT_BINARY_DIR}/windows_binary)
foreach(helper send_ctrl_c user_root)
  add_custom_command(
    OUTPUT ${helpers}/${helper}.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${helpers}
    COMMAND ${TAVRIN_MINGW_CXX} -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast -Werror
            -D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -static -s
            -o ${helpers}/${helper}.exe ${CMAKE_CURRENT_LIST_DIR}/${helper}.cpp -lcrypt32
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${helper}.cpp
    COMMENT "Building the Windows helper ${helper}.exe"
    VERBATIM)
endforeach()
add_custom_target(tavrin_windows_helpers ALL DEPENDS ${helpers}/send_ctrl_c.exe ${helpers}/user_root.exe)

add_library(tavrin_windows_agent_support STATIC ${CMAKE_CURRENT_LIST_DIR}/windows_agent.cpp)
target_link_libraries(tavrin_windows_agent_support PRIVATE tavrin_build_flags GTest::gtest
                      PUBLIC tavrin_test_support_linux Boost::json)
target_include_directories(tavrin_windows_agent_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(tavrin_windows_agent_support PRIVATE
  TAVRIN_WINE_RUN="${PROJECT_SOURCE_DIR}/cmake/wine-run"
  TAVRIN_WINDOWS_AGENT="${TAVRIN_WINDOWS_AGENT}"
  TAVRIN_SEND_CTRL_C="${helpers}/send_ctrl_c.exe"
  TAVRIN_USER_ROOT="${helpers}/user_root.exe")
add_dependencies(tavrin_windows_agent_support tavrin_windows_helpers)

foreach(name windows_agent_test windows_agent_jobs_test)
  tavrin_test(${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp LIBS tavrin_windows_agent_support)
endforeach()
