# The Windows installer end to end: Linux-side tests that run the installer that
# scripts/package-windows makes, and its uninstaller, under wine, each test in a wine prefix of its
# own, and start the installed program there.
set(TAVRIN_WINDOWS_INSTALLER "" CACHE FILEPATH
    "The Windows installer tavrin-agent-setup-<version>.exe; when empty, its tests under wine are not built")
if(NOT TAVRIN_WINDOWS_INSTALLER OR NOT TARGET tavrin_windows_agent_support)
  message(STATUS "Windows installer tests under wine: not built (TAVRIN_WINDOWS_INSTALLER and TAVRIN_WINDOWS_AGENT "
                 "name no installer and program)")
  return()
endif()

find_program(TAVRIN_WINESERVER wineserver REQUIRED)

tavrin_test(windows_installer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_installer_test.cpp
            LIBS tavrin_windows_agent_support)
# The programs the installer installs: the desktop program (the Start menu entry, the start at
# log-in) and the headless one, which the tests start, since it needs no display.
target_compile_definitions(windows_installer_test PRIVATE
  TAVRIN_WINE_RUN="${PROJECT_SOURCE_DIR}/cmake/wine-run"
  TAVRIN_WINESERVER="${TAVRIN_WINESERVER}"
  TAVRIN_WINDOWS_INSTALLER="${TAVRIN_WINDOWS_INSTALLER}"
  TAVRIN_INSTALLED_PROGRAM="tavrin-agent-gui.exe"
  TAVRIN_INSTALLED_HEADLESS="tavrin-agent.exe"
  TAVRIN_VERSION="${PROJECT_VERSION}")
