# The hosted VST module: host callback, crash-protected dispatch, loading,
# processing, parameters and idle.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/modules/VSTModuleMaster.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/VSTModuleFileSelector.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/VSTModuleDispatch.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/VSTModuleParameters.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/VSTModuleLoading.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/VSTModuleProcessing.cpp)

orvane_add_gtest(test_modules_vst_master ${CMAKE_SOURCE_DIR}/tests/modules/VSTMasterTest.cpp)

target_sources(orvane_testsupport PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/SignalAnalysis.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/ExportPlaying.cpp)

orvane_add_gtest(test_modules_vst ${CMAKE_SOURCE_DIR}/tests/modules/VSTModuleTest.cpp)
orvane_uses_test_vsts(test_modules_vst)

orvane_add_gtest(test_graph_vst
  ${CMAKE_SOURCE_DIR}/tests/graph/GraphVSTTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/CountingAllocator.cpp)
orvane_uses_test_vsts(test_graph_vst)

# The VST benchmark (not a test): bench/run_vst_bench.sh runs it.
add_executable(orvane_bench_vst ${CMAKE_SOURCE_DIR}/bench/VSTBench.cpp)
target_link_libraries(orvane_bench_vst PRIVATE orvane_core orvane_testsupport)

orvane_add_gtest(test_modules_vst_concurrency ${CMAKE_SOURCE_DIR}/tests/modules/VSTModuleConcurrencyTest.cpp)
orvane_uses_test_vsts(test_modules_vst_concurrency)

orvane_add_gtest(test_export_vst_plugins ${CMAKE_SOURCE_DIR}/tests/export/VSTPluginsTest.cpp)
orvane_uses_test_vsts(test_export_vst_plugins)

orvane_add_gtest(test_graph_vst_concurrency ${CMAKE_SOURCE_DIR}/tests/graph/GraphVSTConcurrencyTest.cpp)
orvane_uses_test_vsts(test_graph_vst_concurrency)
