# source/context and tests/context: the engine instance and the plug-in bypass report.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/context/Instance.cpp
  ${CMAKE_SOURCE_DIR}/source/context/PluginBypassReport.cpp)

orvane_add_gtest(test_foundation_context ${CMAKE_SOURCE_DIR}/tests/context/InstanceTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/CountingAllocator.cpp)
