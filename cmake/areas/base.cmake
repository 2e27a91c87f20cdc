# source/base and tests/base: log, threads, platform tools, audio statistics,
# the DSP worker pool, and VST discovery with the bundle cache and the opening
# steps the probe and the module share.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/base/AsciiText.cpp
  ${CMAKE_SOURCE_DIR}/source/base/ConsoleLogger.cpp
  ${CMAKE_SOURCE_DIR}/source/base/PlatformTools.cpp
  ${CMAKE_SOURCE_DIR}/source/base/Services.cpp
  ${CMAKE_SOURCE_DIR}/source/base/Thread.cpp
  ${CMAKE_SOURCE_DIR}/source/base/TimerRectifier.cpp
  ${CMAKE_SOURCE_DIR}/source/base/base64.cpp
  ${CMAKE_SOURCE_DIR}/source/base/AudioStatKeeper.cpp
  ${CMAKE_SOURCE_DIR}/source/base/DSPPhaseSignals.cpp
  ${CMAKE_SOURCE_DIR}/source/base/DSPWorkerThread.cpp
  ${CMAKE_SOURCE_DIR}/source/base/DSPWorkerThreadPool.cpp
  ${CMAKE_SOURCE_DIR}/source/base/WorkLoadTable.cpp
  ${CMAKE_SOURCE_DIR}/source/base/VSTFileLister.cpp
  ${CMAKE_SOURCE_DIR}/source/base/VSTDLLCache.cpp
  ${CMAKE_SOURCE_DIR}/source/base/VSTLoader.cpp)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/base/PoolTestRenderer.cpp)

orvane_add_gtest(test_foundation_log ${CMAKE_SOURCE_DIR}/tests/base/ConsoleLoggerTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/base/LogLineBoundTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/CountingAllocator.cpp)
orvane_add_gtest(test_foundation_thread ${CMAKE_SOURCE_DIR}/tests/base/ThreadTest.cpp)
orvane_add_gtest(test_foundation_tools
  ${CMAKE_SOURCE_DIR}/tests/base/PlatformToolsTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/base/SingletonTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/base/Base64Test.cpp
  ${CMAKE_SOURCE_DIR}/tests/base/TimerRectifierTest.cpp)
orvane_add_gtest(test_base_audiostat ${CMAKE_SOURCE_DIR}/tests/base/AudioStatKeeperTest.cpp)

orvane_add_gtest(test_workers_pool ${CMAKE_SOURCE_DIR}/tests/base/DSPWorkerThreadPoolTest.cpp)
orvane_add_gtest(test_workers_pool_concurrency
  ${CMAKE_SOURCE_DIR}/tests/base/DSPWorkerThreadPoolConcurrencyTest.cpp)

orvane_add_gtest(test_base_vst_discovery
  ${CMAKE_SOURCE_DIR}/tests/base/VSTFileListerTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/base/VSTLoaderTest.cpp)
orvane_uses_test_vsts(test_base_vst_discovery)
orvane_add_gtest(test_foundation_ascii ${CMAKE_SOURCE_DIR}/tests/base/AsciiTextTest.cpp)
