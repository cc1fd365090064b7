# The Windows build (cmake/mingw-w64-x86_64.cmake, presets windows and windows-test): only what is
# ported so far, against the dependencies that scripts/build-windows builds. Porting a library
# means adding its folder, and its test fragment, to the lists here.
set(TAVRIN_PORTED_FOLDERS libs/text libs/relay_models src/platform src/utils src/net src/service src/http src/agent apps/agent
    apps/gui_windows)
set(TAVRIN_PORTED_TEST_FRAGMENTS
    unit/text.cmake unit/relay_models.cmake unit/app.cmake unit/logger.cmake unit/http.cmake unit/net.cmake
    unit/support.cmake integration/http.cmake integration/relay.cmake integration/agent.cmake)

if(NOT TAVRIN_WINDOWS_DEPS_PREFIX)
  message(FATAL_ERROR "No dependencies built for Windows: run scripts/build-windows first")
endif()

include(cmake/windows_boost.cmake)
include(cmake/windows_libraries.cmake)
include(cmake/build_flags.cmake)
# Windows 10's API, Windows' headers without their rarely used parts and min/max macros.
target_compile_definitions(tavrin_build_flags INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
set(TAVRIN_PLATFORM_FOLDER windows)

foreach(folder IN LISTS TAVRIN_PORTED_FOLDERS)
  add_subdirectory(${folder})
endforeach()

if(TAVRIN_BUILD_TESTS)
  add_subdirectory(tests/support)
  enable_testing()
  add_subdirectory(tests)
  add_subdirectory(tests/windows)
endif()
