# Module framework: module base and records, built-in gain, pan and delay,
# level meters, the effect strip and the module registry.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/modules/Module.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/StereoRamp.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/RampedStereoModule.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/GainModule.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/PanModule.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/DelayModule.cpp
  ${CMAKE_SOURCE_DIR}/source/base/AudioStatKeeper.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/FXStrip.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/Factory.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/FactoryFamilies.cpp)

# Reusable test modules, a test context and a test factory.
target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/TestContext.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestModules.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/LastError.cpp)

orvane_add_gtest(test_modules_module ${CMAKE_SOURCE_DIR}/tests/modules/ModuleTest.cpp)
orvane_add_gtest(test_modules_gain_pan ${CMAKE_SOURCE_DIR}/tests/modules/GainPanModuleTest.cpp)
orvane_add_gtest(test_modules_delay ${CMAKE_SOURCE_DIR}/tests/modules/DelayModuleTest.cpp)
orvane_add_gtest(test_modules_sample_loops ${CMAKE_SOURCE_DIR}/tests/modules/SampleLoopsTest.cpp)
orvane_add_gtest(test_base_audiostat ${CMAKE_SOURCE_DIR}/tests/base/AudioStatKeeperTest.cpp)
orvane_add_gtest(test_graph_fxstrip ${CMAKE_SOURCE_DIR}/tests/graph/FXStripTest.cpp)
orvane_add_gtest(test_factories_registry ${CMAKE_SOURCE_DIR}/tests/factories/FactoryTest.cpp)
orvane_add_gtest(test_modules_concurrency ${CMAKE_SOURCE_DIR}/tests/modules/ModulesConcurrencyTest.cpp)
orvane_add_gtest(test_graph_fxstrip_concurrency ${CMAKE_SOURCE_DIR}/tests/graph/FXStripConcurrencyTest.cpp)
