# Outbound HTTP: the engine, the target client and the API-server client against local servers.
tavrin_test(net_target_test
  SOURCES integration/net_target_wire_test.cpp
  LIBS tavrin_net tavrin_test_support)
set_source_files_properties(integration/net_target_wire_test.cpp PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
