tavrin_test(relay_models_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_models_test.cpp LIBS relay_models)
