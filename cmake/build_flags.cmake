# tavrin_build_flags: the warnings and compile definitions of every target, and the generated
# headers (tavrin/version.hpp). Each target links it PRIVATE; sanitizer flags stay in the presets.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.hpp.in ${PROJECT_BINARY_DIR}/generated/tavrin/version.hpp @ONLY)

add_library(tavrin_build_flags INTERFACE)
target_compile_options(tavrin_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wno-unused-parameter)
# Asio and Beast are compiled once, in tavrin_asio, instead of in every translation unit.
target_compile_definitions(tavrin_build_flags INTERFACE
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION BOOST_ASIO_NO_DEPRECATED)
target_include_directories(tavrin_build_flags INTERFACE ${PROJECT_BINARY_DIR}/generated)
