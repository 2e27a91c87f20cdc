# Foundation: log, threads, platform services, context.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/Version.cpp
  ${CMAKE_SOURCE_DIR}/source/base/ConsoleLogger.cpp
  ${CMAKE_SOURCE_DIR}/source/base/PlatformTools.cpp
  ${CMAKE_SOURCE_DIR}/source/base/Services.cpp
  ${CMAKE_SOURCE_DIR}/source/base/Thread.cpp
  ${CMAKE_SOURCE_DIR}/source/base/TimerRectifier.cpp
  ${CMAKE_SOURCE_DIR}/source/base/base64.cpp
  ${CMAKE_SOURCE_DIR}/source/GUI/GUIIdle.cpp
  ${CMAKE_SOURCE_DIR}/source/context/Instance.cpp
  ${CMAKE_SOURCE_DIR}/source/context/PluginBypassReport.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/DSPInfo.cpp
  ${CMAKE_SOURCE_DIR}/platform/folders/Folders.cpp
  ${CMAKE_SOURCE_DIR}/platform/clock/Clock.cpp
  ${CMAKE_SOURCE_DIR}/platform/cpu/Cpu.cpp
  ${CMAKE_SOURCE_DIR}/platform/threads/Threads.cpp)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/ScopedLog.cpp)

orvane_add_gtest(test_foundation_log ${CMAKE_SOURCE_DIR}/tests/base/ConsoleLoggerTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/CountingAllocator.cpp)
orvane_add_gtest(test_foundation_thread ${CMAKE_SOURCE_DIR}/tests/base/ThreadTest.cpp)
orvane_add_gtest(test_foundation_dspinfo ${CMAKE_SOURCE_DIR}/tests/modules/DSPInfoTest.cpp)
orvane_add_gtest(test_foundation_tools
  ${CMAKE_SOURCE_DIR}/tests/base/PlatformToolsTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/base/SingletonTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/base/Base64Test.cpp
  ${CMAKE_SOURCE_DIR}/tests/base/TimerRectifierTest.cpp)
orvane_add_gtest(test_foundation_idle ${CMAKE_SOURCE_DIR}/tests/GUI/GUIIdleTest.cpp)
orvane_add_gtest(test_foundation_context ${CMAKE_SOURCE_DIR}/tests/context/InstanceTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/CountingAllocator.cpp)
orvane_add_gtest(test_foundation_folders ${CMAKE_SOURCE_DIR}/tests/platform/FoldersTest.cpp)
