# DSP worker pool, work spreading over it, and its benchmark.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/futex/Futex.cpp
  ${CMAKE_SOURCE_DIR}/platform/threads/Scheduling.cpp
  ${CMAKE_SOURCE_DIR}/source/base/DSPPhaseSignals.cpp
  ${CMAKE_SOURCE_DIR}/source/base/DSPWorkerThread.cpp
  ${CMAKE_SOURCE_DIR}/source/base/DSPWorkerThreadPool.cpp
  ${CMAKE_SOURCE_DIR}/source/base/WorkLoadTable.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/GraphMultiprocessing.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/WorkRules.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/WorkSpreading.cpp)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/base/PoolTestRenderer.cpp)

orvane_add_gtest(test_workers_pool ${CMAKE_SOURCE_DIR}/tests/base/DSPWorkerThreadPoolTest.cpp)
orvane_add_gtest(test_workers_pool_concurrency
  ${CMAKE_SOURCE_DIR}/tests/base/DSPWorkerThreadPoolConcurrencyTest.cpp)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/graph/WorkSpreadingTestModules.cpp)
orvane_add_gtest(test_workers_spreading
  ${CMAKE_SOURCE_DIR}/tests/graph/WorkSpreadingTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/graph/WorkRulesTest.cpp)
orvane_add_gtest(test_workers_spreading_concurrency
  ${CMAKE_SOURCE_DIR}/tests/graph/WorkSpreadingConcurrencyTest.cpp)

# The benchmark (not a test): bench/run_bench.sh runs it.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(orvane_bench_workers
    ${CMAKE_SOURCE_DIR}/bench/WorkerPoolBench.cpp
    ${CMAKE_SOURCE_DIR}/bench/BaselineWakePool.cpp)
  target_include_directories(orvane_bench_workers PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(orvane_bench_workers PRIVATE orvane_core orvane_testsupport benchmark::benchmark)
endif()
