# Plug-in scans: the record-file codec, crash guard and scan loop both plug-in formats share.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/factories/ScanRecordFile.cpp)

orvane_add_gtest(test_factories_scan_machinery ${CMAKE_SOURCE_DIR}/tests/factories/ScanMachineryTest.cpp)
