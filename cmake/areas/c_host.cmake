# tools/c_host: a host in ISO C11 with -Wpedantic, from include/OrvaneEngine.h alone; it loads the
# engine with dlopen like any host.
add_executable(orvane_c_host ${CMAKE_SOURCE_DIR}/tools/c_host/c_host.c)
target_include_directories(orvane_c_host PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(orvane_c_host PRIVATE -Wpedantic -Werror)
set_target_properties(orvane_c_host PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(orvane_c_host PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(orvane_c_host OrvaneEngine)

# Its test runs it as a process of its own over the test plug-ins and components.
orvane_add_gtest(test_export_c_host ${CMAKE_SOURCE_DIR}/tests/export/CHostTest.cpp)
orvane_uses_test_components(test_export_c_host)
orvane_uses_test_vsts(test_export_c_host)
add_dependencies(test_export_c_host orvane_c_host)
target_compile_definitions(test_export_c_host PRIVATE ORVANE_C_HOST="$<TARGET_FILE:orvane_c_host>")
