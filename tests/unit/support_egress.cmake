# Self-tests of the corporate-network fixtures: squid, the Kerberos realm, PAC and GNOME settings.
if(NOT TARGET tavrin_test_support_linux)
  return()
endif()
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::LIBPROXY)
  pkg_check_modules(LIBPROXY REQUIRED IMPORTED_TARGET libproxy-1.0)
endif()
tavrin_test(support_egress_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/support_squid_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/support_system_proxy_test.cpp
  LIBS tavrin_test_support_linux CURL::libcurl PkgConfig::LIBPROXY ${CMAKE_DL_LIBS})
# libproxy loads its PAC runner from here (see the test for why the test keeps it loaded).
target_compile_definitions(support_egress_test PRIVATE
  LIBPROXY_PAC_RUNNER="${LIBPROXY_LIBDIR}/libproxy/${LIBPROXY_VERSION}/modules/pacrunner_webkit.so")
