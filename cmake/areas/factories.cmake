# source/factories and tests/factories: the module registry, the audio-device
# factory, the scan machinery both plug-in formats share (record-file codec,
# crash guard, scan loop), the VST probe, scan records, caches and factory, and
# the Audio Unit discovery, probe, scan cache and factory.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/factories/Factory.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/FactoryFamilies.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/AudioDeviceFactory.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/ScanRecordFile.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/ScanFolderLock.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/PluginScan.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/VSTScanRecords.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/VSTScanCaches.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/VSTFactory.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/VSTProbe.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/AUFactory.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/AUProbe.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/AUScanCache.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/AUScanRecords.cpp)

orvane_add_gtest(test_factories_registry ${CMAKE_SOURCE_DIR}/tests/factories/FactoryTest.cpp)

orvane_add_gtest(test_factories_scan_machinery ${CMAKE_SOURCE_DIR}/tests/factories/ScanMachineryTest.cpp)
orvane_add_gtest(test_factories_vst_scan_records ${CMAKE_SOURCE_DIR}/tests/factories/VSTScanRecordsTest.cpp)
orvane_add_gtest(test_factories_vst_factory ${CMAKE_SOURCE_DIR}/tests/factories/VSTFactoryTest.cpp)
orvane_uses_test_vsts(test_factories_vst_factory)
orvane_add_gtest(test_factories_vst_probe ${CMAKE_SOURCE_DIR}/tests/factories/VSTProbeTest.cpp)
orvane_uses_test_vsts(test_factories_vst_probe)

orvane_add_gtest(test_factories_au
  ${CMAKE_SOURCE_DIR}/tests/factories/AUScanCacheTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/factories/AUProbeTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/factories/AUFactoryTest.cpp)
orvane_uses_test_components(test_factories_au)
