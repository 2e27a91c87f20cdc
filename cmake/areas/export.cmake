# The export (source/'s top folder, tests/export): the engine manager, its opcode
# dispatch and host notifications, the instrument, effect and scan opcodes, the
# ReWire DSP reset and the shut-down on process exit.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/Version.cpp
  ${CMAKE_SOURCE_DIR}/source/BusOpcodes.cpp
  ${CMAKE_SOURCE_DIR}/source/DeviceOpcodes.cpp
  ${CMAKE_SOURCE_DIR}/source/EngineExport.cpp
  ${CMAKE_SOURCE_DIR}/source/EngineLifecycle.cpp
  ${CMAKE_SOURCE_DIR}/source/EngineSettings.cpp
  ${CMAKE_SOURCE_DIR}/source/HostNotifications.cpp
  ${CMAKE_SOURCE_DIR}/source/OpcodeTable.cpp
  ${CMAKE_SOURCE_DIR}/source/OrvaneEngineManager.cpp
  ${CMAKE_SOURCE_DIR}/source/ProcessorReWireOpcodes.cpp
  ${CMAKE_SOURCE_DIR}/source/EngineDSPReset.cpp
  ${CMAKE_SOURCE_DIR}/source/ScanOpcodes.cpp
  ${CMAKE_SOURCE_DIR}/source/PluginOpcodeSteps.cpp
  ${CMAKE_SOURCE_DIR}/source/InstrumentOpcodes.cpp
  ${CMAKE_SOURCE_DIR}/source/EffectOpcodes.cpp
  ${CMAKE_SOURCE_DIR}/source/ProcessExit.cpp)

orvane_add_gtest(test_export_dispatch
  ${CMAKE_SOURCE_DIR}/tests/export/OpcodeDispatchTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/export/HostFieldsTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/export/HostNotificationsTest.cpp)
orvane_uses_test_vsts(test_export_dispatch)
orvane_uses_test_components(test_export_dispatch)
orvane_add_gtest(test_export_engine
  ${CMAKE_SOURCE_DIR}/tests/export/EngineExportTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/export/EngineLifecycleTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/export/BusOpcodesTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/export/SettingsOpcodesTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/export/OfflineRenderTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/export/RecordingRateTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/export/DeviceOpcodesTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/export/EngineOnJackTest.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/TestSignal.cpp)

# Scans and plug-in lists of both formats.
orvane_add_gtest(test_export_scan_opcodes ${CMAKE_SOURCE_DIR}/tests/export/ScanOpcodesTest.cpp)
orvane_uses_test_vsts(test_export_scan_opcodes)
orvane_add_gtest(test_export_au_scan_opcodes ${CMAKE_SOURCE_DIR}/tests/export/AUScanOpcodesTest.cpp)
orvane_uses_test_vsts(test_export_au_scan_opcodes)
orvane_uses_test_components(test_export_au_scan_opcodes)
# A host of several that start together on one engine folder, in a process of its own.
add_executable(shared_folder_scan_child ${CMAKE_SOURCE_DIR}/tests/export/SharedFolderScanChild.cpp)
target_link_libraries(shared_folder_scan_child PRIVATE orvane_testsupport)
target_compile_definitions(test_export_au_scan_opcodes PRIVATE
  SHARED_FOLDER_SCAN_CHILD="$<TARGET_FILE:shared_folder_scan_child>")
add_dependencies(test_export_au_scan_opcodes shared_folder_scan_child)

orvane_add_gtest(test_export_plugin_opcodes ${CMAKE_SOURCE_DIR}/tests/export/PluginOpcodesTest.cpp)
orvane_uses_test_components(test_export_plugin_opcodes)

# VST plug-ins through the export: playing, presets and chunks (a bank read back
# by another process), editors.
orvane_add_gtest(test_export_vst_plugins ${CMAKE_SOURCE_DIR}/tests/export/VSTPluginsTest.cpp)
orvane_uses_test_vsts(test_export_vst_plugins)

add_executable(vst_state_reader_child ${CMAKE_SOURCE_DIR}/tests/export/VSTStateReaderChild.cpp)
target_link_libraries(vst_state_reader_child PRIVATE orvane_testsupport)
orvane_add_gtest(test_export_vst_state ${CMAKE_SOURCE_DIR}/tests/export/VSTStateOpcodesTest.cpp)
target_compile_definitions(test_export_vst_state PRIVATE
  VST_STATE_READER_CHILD="$<TARGET_FILE:vst_state_reader_child>")
add_dependencies(test_export_vst_state vst_state_reader_child)
orvane_add_gtest(test_export_vst_editor ${CMAKE_SOURCE_DIR}/tests/export/VSTEditorOpcodesTest.cpp)
orvane_uses_test_vsts(test_export_vst_editor)

# Audio Units through the export: playing, concurrency, presets and state.
orvane_add_gtest(test_export_au_plugins ${CMAKE_SOURCE_DIR}/tests/export/AUPluginsTest.cpp)
orvane_uses_test_components(test_export_au_plugins)
orvane_uses_test_vsts(test_export_au_plugins)

orvane_add_gtest(test_export_au_concurrency ${CMAKE_SOURCE_DIR}/tests/export/AUModuleConcurrencyTest.cpp)
orvane_uses_test_components(test_export_au_concurrency)

orvane_add_gtest(test_export_au_state ${CMAKE_SOURCE_DIR}/tests/export/AUStateOpcodesTest.cpp)
orvane_uses_test_components(test_export_au_state)

# A host that ends without shutting down, in a process of its own.
add_executable(exit_without_shutdown_child ${CMAKE_SOURCE_DIR}/tests/export/ExitWithoutShutdownChild.cpp)
target_link_libraries(exit_without_shutdown_child PRIVATE orvane_testsupport)
orvane_add_gtest(test_export_process_exit ${CMAKE_SOURCE_DIR}/tests/export/ExitWithoutShutdownTest.cpp)
target_compile_definitions(test_export_process_exit PRIVATE
  EXIT_CHILD="$<TARGET_FILE:exit_without_shutdown_child>")
add_dependencies(test_export_process_exit exit_without_shutdown_child)

orvane_add_gtest(test_export_header_only_unit ${CMAKE_SOURCE_DIR}/tests/export/HeaderOnlyUnitTest.cpp)
orvane_uses_test_components(test_export_header_only_unit)
add_dependencies(test_export_header_only_unit orvane_header_only_unit)

