# Plug-in loading: the bundle layer both plug-in formats load code through.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/bundle/Bundle.cpp)

orvane_add_gtest(test_platform_bundle ${CMAKE_SOURCE_DIR}/tests/platform/BundleTest.cpp)
orvane_uses_test_vsts(test_platform_bundle)

# VST discovery, the bundle cache and the opening steps the probe and the module share.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/base/VSTFileLister.cpp
  ${CMAKE_SOURCE_DIR}/source/base/VSTDLLCache.cpp
  ${CMAKE_SOURCE_DIR}/source/base/VSTLoader.cpp)

orvane_add_gtest(test_base_vst_discovery
  ${CMAKE_SOURCE_DIR}/tests/base/VSTFileListerTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/base/VSTLoaderTest.cpp)
orvane_uses_test_vsts(test_base_vst_discovery)

# The probe of one VST bundle (VSTFactory::getVSTInfos).
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/factories/VSTProbe.cpp)

orvane_add_gtest(test_factories_vst_probe ${CMAKE_SOURCE_DIR}/tests/factories/VSTProbeTest.cpp)
orvane_uses_test_vsts(test_factories_vst_probe)
