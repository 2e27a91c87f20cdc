# tests/support: the helpers the tests share (orvane_testsupport): the test host,
# scoped log and home, test contexts, modules and factories, disks and sound-file
# checks, fake audio back end, JACK and ALSA set-ups, test plug-in and component
# folders, signal analysis, fake dialog program, Xvfb and X11 host windows,
# child processes, and threads seen blocked in a system call.
target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/ScopedLog.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/ScopedHome.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestHost.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestContext.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestModules.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/LastError.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/SmallDisk.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/SoundFileCheck.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/StreamerScope.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeAudioBackend.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/JackServer.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/JackProbe.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/OverlapWatchingBackend.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/AlsaNullConfig.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/GraphTestModules.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestVSTPlugins.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestComponents.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/PluginFolder.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/SignalAnalysis.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/ExportPlaying.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeZenity.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/XvfbServer.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/X11HostWindow.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/VSTEditorFixture.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/ChildProcess.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/BlockedThread.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestSupport.cpp)

# The test host loads the engine; the plug-in folders name the test plug-ins and components.
target_compile_definitions(orvane_testsupport PRIVATE
  ORVANE_ENGINE_SO="$<TARGET_FILE:OrvaneEngine>"
  ORVANE_TEST_VST_DIR="${ORVANE_TEST_VST_DIR}"
  ORVANE_TEST_AU_DIR="${ORVANE_TEST_AU_DIR}")
add_dependencies(orvane_testsupport OrvaneEngine orvane_test_au_units)

# Linked into every test program by orvane_add_gtest: the program's own folder for TMPDIR and HOME.
add_library(orvane_test_process_folder OBJECT ${CMAKE_SOURCE_DIR}/tests/support/TestProcessFolder.cpp)
target_include_directories(orvane_test_process_folder PRIVATE ${CMAKE_SOURCE_DIR}/tests)
