# tools/example_host: the example host; loads the engine with dlopen like any host.
add_executable(orvane_example_host
  ${CMAKE_SOURCE_DIR}/tools/example_host/main.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/EngineCalls.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/EngineFolder.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/HostCallback.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/MidiFileCheck.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/MidiFileLoad.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/Options.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/OutputFile.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/OutputFormat.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/Phrase.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/Playback.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/PluginChain.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/PluginOutputs.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/Progress.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/RecordedFile.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/StopSignals.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/TestSignal.cpp)
# source/ for the VST declarations, with which the host asks a plug-in its output count.
target_include_directories(orvane_example_host PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/source)
target_compile_definitions(orvane_example_host PRIVATE
  ORVANE_EXAMPLE_DEFAULT_ENGINE="$<TARGET_FILE:OrvaneEngine>")
target_link_libraries(orvane_example_host PRIVATE ${CMAKE_DL_LIBS} PkgConfig::SMF PkgConfig::SNDFILE)
add_dependencies(orvane_example_host OrvaneEngine)

# The host's tests: the host run as a child process, its files read back.
orvane_add_gtest(test_export_example_host ${CMAKE_SOURCE_DIR}/tests/export/ExampleHostTest.cpp)
add_dependencies(test_export_example_host orvane_example_host)
orvane_uses_test_vsts(test_export_example_host)

# The MIDI file checker over cut and changed files, with libsmf loading what it lets through, and
# the host's reading of a file with libsmf.
orvane_add_gtest(test_example_host_midi_file_check
  ${CMAKE_SOURCE_DIR}/tests/tools/MidiFileCheckTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/tools/MidiFileLoadTest.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/MidiFileCheck.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/MidiFileLoad.cpp)
target_link_libraries(test_example_host_midi_file_check PRIVATE PkgConfig::SMF)
