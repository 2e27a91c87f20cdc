# bench: the benchmarks (not tests); each is run by its script in bench/.

# bench/run_bench.sh: the DSP worker pool.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(orvane_bench_workers
    ${CMAKE_SOURCE_DIR}/bench/WorkerPoolBench.cpp
    ${CMAKE_SOURCE_DIR}/bench/BaselineWakePool.cpp)
  target_include_directories(orvane_bench_workers PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(orvane_bench_workers PRIVATE orvane_core orvane_testsupport benchmark::benchmark)
endif()

# bench/run_scan_bench.sh: the VST scan.
add_executable(orvane_bench_scan ${CMAKE_SOURCE_DIR}/bench/ScanBench.cpp)
target_link_libraries(orvane_bench_scan PRIVATE orvane_core orvane_testsupport)

# bench/run_vst_bench.sh: hosted VST plug-ins.
add_executable(orvane_bench_vst ${CMAKE_SOURCE_DIR}/bench/VSTBench.cpp)
target_link_libraries(orvane_bench_vst PRIVATE orvane_core orvane_testsupport)

# bench/run_au_bench.sh: hosted Audio Units.
add_executable(orvane_bench_au ${CMAKE_SOURCE_DIR}/bench/AUBench.cpp)
target_link_libraries(orvane_bench_au PRIVATE orvane_core orvane_testsupport)
orvane_uses_test_components(orvane_bench_au)
