# Process exit without a shut-down: the engine shuts itself down on the way out.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/ProcessExit.cpp)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/ChildProcess.cpp)

# A host that ends without shutting down, in a process of its own.
add_executable(exit_without_shutdown_child ${CMAKE_SOURCE_DIR}/tests/export/ExitWithoutShutdownChild.cpp)
target_link_libraries(exit_without_shutdown_child PRIVATE orvane_testsupport)
orvane_add_gtest(test_export_process_exit ${CMAKE_SOURCE_DIR}/tests/export/ExitWithoutShutdownTest.cpp)
target_compile_definitions(test_export_process_exit PRIVATE
  EXIT_CHILD="$<TARGET_FILE:exit_without_shutdown_child>")
add_dependencies(test_export_process_exit exit_without_shutdown_child)
