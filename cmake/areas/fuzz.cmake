# The fuzz targets (their entries in tests/modules, tests/factories and tests/tools), each
# from one list of sources. The normal build runs every seed of a target's
# corpus through its entry as a test (fuzz_seeds_<name>), so a source missing
# from a list fails there too. ORVANE_FUZZ=ON (with clang) also builds each as a
# libFuzzer program, fuzz_<name> under fuzz/, all of them by the target
# orvane_fuzz_targets, and lists them in fuzz/targets.txt (program, seed folder,
# longest input, what it reads) for scripts/run_fuzz.sh.
option(ORVANE_FUZZ "Also build the fuzz targets as libFuzzer programs (clang)" OFF)
if(ORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVANE_FUZZ needs clang, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  add_custom_target(orvane_fuzz_targets)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "")
endif()

# orvane_fuzz_target(name CORPUS folder MAX_LEN bytes LABEL text SOURCES file... [LIBS target...])
function(orvane_fuzz_target name)
  cmake_parse_arguments(FUZZ "" "CORPUS;MAX_LEN;LABEL" "SOURCES;LIBS" ${ARGN})
  set(corpus ${CMAKE_SOURCE_DIR}/${FUZZ_CORPUS})
  set(programs fuzz_seeds_${name})
  add_executable(fuzz_seeds_${name} ${FUZZ_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/FuzzSeedsRun.cpp)
  add_test(NAME fuzz_seeds_${name} COMMAND fuzz_seeds_${name} ${corpus})
  if(ORVANE_FUZZ)
    list(APPEND programs fuzz_${name})
    add_executable(fuzz_${name} ${FUZZ_SOURCES})
    set(flags -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_compile_options(fuzz_${name} PRIVATE ${flags})
    target_link_options(fuzz_${name} PRIVATE ${flags})
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(orvane_fuzz_targets fuzz_${name})
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz/targets.txt
      "${CMAKE_BINARY_DIR}/fuzz/fuzz_${name}\t${corpus}\t${FUZZ_MAX_LEN}\t${FUZZ_LABEL}\n")
  endif()
  foreach(program ${programs})
    target_include_directories(${program} PRIVATE
      ${CMAKE_SOURCE_DIR}/source ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tools ${CMAKE_SOURCE_DIR}/include
      ${CMAKE_SOURCE_DIR})
    target_link_libraries(${program} PRIVATE ${FUZZ_LIBS})
  endforeach()
endfunction()

orvane_fuzz_target(vstbank CORPUS tests/modules/vstbank-corpus MAX_LEN 4096 LABEL "bank images"
  SOURCES
  ${CMAKE_SOURCE_DIR}/tests/modules/VSTBankFuzz.cpp
  ${CMAKE_SOURCE_DIR}/tests/modules/VSTBankImageCheck.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/VSTBank.cpp)

orvane_fuzz_target(scancache CORPUS tests/factories/scancache-corpus MAX_LEN 4096 LABEL "scan caches"
  SOURCES
  ${CMAKE_SOURCE_DIR}/tests/factories/ScanCacheFuzz.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/VSTScanRecords.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/ScanRecordFile.cpp
  ${CMAKE_SOURCE_DIR}/source/base/PlatformTools.cpp
  ${CMAKE_SOURCE_DIR}/source/base/ConsoleLogger.cpp
  ${CMAKE_SOURCE_DIR}/platform/clock/Clock.cpp)

orvane_fuzz_target(auscan CORPUS tests/factories/au-corpus MAX_LEN 8192
  LABEL "AU scan caches and component manifests" LIBS PkgConfig::PLIST
  SOURCES
  ${CMAKE_SOURCE_DIR}/tests/factories/AUScanFilesFuzz.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/AUScanRecords.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/ScanRecordFile.cpp
  ${CMAKE_SOURCE_DIR}/platform/audiounit/ComponentManifest.cpp
  ${CMAKE_SOURCE_DIR}/platform/plist/PropertyList.cpp
  ${CMAKE_SOURCE_DIR}/source/base/PlatformTools.cpp
  ${CMAKE_SOURCE_DIR}/source/base/ConsoleLogger.cpp
  ${CMAKE_SOURCE_DIR}/platform/clock/Clock.cpp)

orvane_fuzz_target(austate CORPUS tests/modules/austate-corpus MAX_LEN 8192
  LABEL "AU states and preset files" LIBS PkgConfig::PLIST
  SOURCES
  ${CMAKE_SOURCE_DIR}/tests/modules/AUStateFuzz.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/AUState.cpp
  ${CMAKE_SOURCE_DIR}/platform/plist/PropertyList.cpp)

orvane_fuzz_target(midifile CORPUS tests/tools/midifile-corpus MAX_LEN 4096
  LABEL "Standard MIDI Files the example host accepts" LIBS PkgConfig::SMF
  SOURCES
  ${CMAKE_SOURCE_DIR}/tests/tools/MidiFileFuzz.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/MidiFileCheck.cpp)
