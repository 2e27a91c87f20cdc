# Plug-in scans: the record-file codec, crash guard and scan loop both plug-in formats share;
# the VST scan records, caches and factory.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/factories/ScanRecordFile.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/VSTScanRecords.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/VSTScanCaches.cpp)

orvane_add_gtest(test_factories_scan_machinery ${CMAKE_SOURCE_DIR}/tests/factories/ScanMachineryTest.cpp)
orvane_add_gtest(test_factories_vst_scan_records ${CMAKE_SOURCE_DIR}/tests/factories/VSTScanRecordsTest.cpp)
