# Plug-in scans: the record-file codec, crash guard and scan loop both plug-in formats share;
# the VST scan records, caches and factory; the scan and list opcodes.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/ScanOpcodes.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/ScanRecordFile.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/VSTScanRecords.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/VSTScanCaches.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/VSTFactory.cpp)

orvane_add_gtest(test_factories_scan_machinery ${CMAKE_SOURCE_DIR}/tests/factories/ScanMachineryTest.cpp)
orvane_add_gtest(test_factories_vst_scan_records ${CMAKE_SOURCE_DIR}/tests/factories/VSTScanRecordsTest.cpp)

target_sources(orvane_testsupport PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/PluginFolder.cpp)
orvane_add_gtest(test_factories_vst_factory ${CMAKE_SOURCE_DIR}/tests/factories/VSTFactoryTest.cpp)
orvane_uses_test_vsts(test_factories_vst_factory)
orvane_add_gtest(test_export_scan_opcodes ${CMAKE_SOURCE_DIR}/tests/export/ScanOpcodesTest.cpp)
orvane_uses_test_vsts(test_export_scan_opcodes)

# The VST scan benchmark (not a test): bench/run_scan_bench.sh runs it.
add_executable(orvane_bench_scan ${CMAKE_SOURCE_DIR}/bench/ScanBench.cpp)
target_link_libraries(orvane_bench_scan PRIVATE orvane_core orvane_testsupport)
