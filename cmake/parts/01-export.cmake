# Export: the engine manager, its opcode dispatch and host notifications; the test host.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/BusOpcodes.cpp
  ${CMAKE_SOURCE_DIR}/source/DeviceOpcodes.cpp
  ${CMAKE_SOURCE_DIR}/source/EngineExport.cpp
  ${CMAKE_SOURCE_DIR}/source/EngineLifecycle.cpp
  ${CMAKE_SOURCE_DIR}/source/EngineSettings.cpp
  ${CMAKE_SOURCE_DIR}/source/HostNotifications.cpp
  ${CMAKE_SOURCE_DIR}/source/OpcodeTable.cpp
  ${CMAKE_SOURCE_DIR}/source/OrvaneEngineManager.cpp
  ${CMAKE_SOURCE_DIR}/source/ProcessorReWireOpcodes.cpp)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/ScopedHome.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestHost.cpp)
target_compile_definitions(orvane_testsupport PRIVATE
  ORVANE_ENGINE_SO="$<TARGET_FILE:OrvaneEngine>")
add_dependencies(orvane_testsupport OrvaneEngine)

orvane_add_gtest(test_export_dispatch
  ${CMAKE_SOURCE_DIR}/tests/export/OpcodeDispatchTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/export/HostFieldsTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/export/HostNotificationsTest.cpp)
orvane_add_gtest(test_export_engine
  ${CMAKE_SOURCE_DIR}/tests/export/EngineExportTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/export/EngineLifecycleTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/export/BusOpcodesTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/export/SettingsOpcodesTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/export/OfflineRenderTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/export/DeviceOpcodesTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/export/EngineOnJackTest.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/TestSignal.cpp)

# The example host: loads the engine with dlopen like any host.
add_executable(orvane_example_host
  ${CMAKE_SOURCE_DIR}/tools/example_host/main.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/EngineCalls.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/EngineFolder.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/HostCallback.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/Options.cpp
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
pkg_check_modules(SMF REQUIRED IMPORTED_TARGET smf)
target_link_libraries(orvane_example_host PRIVATE ${CMAKE_DL_LIBS} PkgConfig::SMF PkgConfig::SNDFILE)
add_dependencies(orvane_example_host OrvaneEngine)

orvane_add_gtest(test_export_example_host ${CMAKE_SOURCE_DIR}/tests/export/ExampleHostTest.cpp)
add_dependencies(test_export_example_host orvane_example_host orvane_test_vsts)
