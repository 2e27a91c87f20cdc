# Plug-in loading: the bundle layer both plug-in formats load code through.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/bundle/Bundle.cpp)

orvane_add_gtest(test_platform_bundle ${CMAKE_SOURCE_DIR}/tests/platform/BundleTest.cpp)
orvane_uses_test_vsts(test_platform_bundle)
