# Boost for the Windows build: Debian's headers (libboost1.81-dev), with Boost.JSON and Boost.URL
# compiled from their own sources instead of Debian's Linux libraries. Boost 1.81 has no
# header-only switch for them; each library's src.hpp, included in exactly one translation unit,
# is its documented way to build without the compiled library. That unit is the STATIC library
# behind Boost::json (and Boost::url), so users link the same target names as on Linux.
#
# The mingw compiler must not see /usr/include (glibc's headers), so the include directory holds
# only a link to /usr/include/boost.
set(TAVRIN_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${TAVRIN_BOOST_INCLUDE})
if(NOT EXISTS ${TAVRIN_BOOST_INCLUDE}/boost)
  file(CREATE_LINK /usr/include/boost ${TAVRIN_BOOST_INCLUDE}/boost SYMBOLIC)
endif()
file(READ /usr/include/boost/version.hpp tavrin_boost_version_header)
if(NOT tavrin_boost_version_header MATCHES "#define BOOST_LIB_VERSION \"1_81\"")
  message(FATAL_ERROR "The Windows build needs Boost 1.81's headers (libboost1.81-dev)")
endif()

add_library(tavrin_boost_headers INTERFACE)
target_include_directories(tavrin_boost_headers SYSTEM INTERFACE ${TAVRIN_BOOST_INCLUDE})
add_library(Boost::headers ALIAS tavrin_boost_headers)

# tavrin_boost_compiled(NAME): Boost::NAME, a static library made of <boost/NAME/src.hpp>.
function(tavrin_boost_compiled name)
  set(source ${CMAKE_BINARY_DIR}/boost-src/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include <boost/${name}/src.hpp>\n")
  add_library(tavrin_boost_${name} STATIC EXCLUDE_FROM_ALL ${source})
  target_link_libraries(tavrin_boost_${name} PUBLIC tavrin_boost_headers)
  add_library(Boost::${name} ALIAS tavrin_boost_${name})
endfunction()
tavrin_boost_compiled(json)
tavrin_boost_compiled(url)
