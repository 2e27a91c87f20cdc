# Foundation: log, threads, platform services, context.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/Version.cpp
  ${CMAKE_SOURCE_DIR}/source/base/ConsoleLogger.cpp
  ${CMAKE_SOURCE_DIR}/source/base/PlatformTools.cpp
  ${CMAKE_SOURCE_DIR}/source/base/Services.cpp
  ${CMAKE_SOURCE_DIR}/source/base/Thread.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/DSPInfo.cpp
  ${CMAKE_SOURCE_DIR}/platform/clock/Clock.cpp
  ${CMAKE_SOURCE_DIR}/platform/cpu/Cpu.cpp
  ${CMAKE_SOURCE_DIR}/platform/threads/Threads.cpp)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/ScopedLog.cpp)

orvane_add_gtest(test_foundation_log ${CMAKE_SOURCE_DIR}/tests/base/ConsoleLoggerTest.cpp)
orvane_add_gtest(test_foundation_thread ${CMAKE_SOURCE_DIR}/tests/base/ThreadTest.cpp)
orvane_add_gtest(test_foundation_dspinfo ${CMAKE_SOURCE_DIR}/tests/modules/DSPInfoTest.cpp)
