# Audio Units: discovery, probe, scan cache and crash guard, and the AU module factory.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/factories/AUFactory.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/AUProbe.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/AUScanCache.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/AUScanRecords.cpp)

orvane_add_gtest(test_factories_au
  ${CMAKE_SOURCE_DIR}/tests/factories/AUScanCacheTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/factories/AUProbeTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/factories/AUFactoryTest.cpp)
orvane_uses_test_components(test_factories_au)

orvane_add_gtest(test_export_au_scan_opcodes ${CMAKE_SOURCE_DIR}/tests/export/AUScanOpcodesTest.cpp)
orvane_uses_test_vsts(test_export_au_scan_opcodes)
orvane_uses_test_components(test_export_au_scan_opcodes)
