# The hosted Audio Unit module: instantiation and bus set-up, rendering with
# MIDI and transport, parameters and listeners.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/modules/AUModuleLoading.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/AUModuleProcessing.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/AUModuleParameters.cpp)

orvane_add_gtest(test_modules_au ${CMAKE_SOURCE_DIR}/tests/modules/AUModuleTest.cpp)
orvane_uses_test_components(test_modules_au)

orvane_add_gtest(test_export_au_plugins ${CMAKE_SOURCE_DIR}/tests/export/AUPluginsTest.cpp)
orvane_uses_test_components(test_export_au_plugins)
orvane_uses_test_vsts(test_export_au_plugins)

orvane_add_gtest(test_graph_au
  ${CMAKE_SOURCE_DIR}/tests/graph/GraphAUTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/CountingAllocator.cpp)
orvane_uses_test_components(test_graph_au)
orvane_uses_test_vsts(test_graph_au)

orvane_add_gtest(test_export_au_concurrency ${CMAKE_SOURCE_DIR}/tests/export/AUModuleConcurrencyTest.cpp)
orvane_uses_test_components(test_export_au_concurrency)

# The AU benchmark (not a test): bench/run_au_bench.sh runs it.
add_executable(orvane_bench_au ${CMAKE_SOURCE_DIR}/bench/AUBench.cpp)
target_link_libraries(orvane_bench_au PRIVATE orvane_core orvane_testsupport)
orvane_uses_test_components(orvane_bench_au)
