# source/modules and tests/modules: the module base and records, built-in gain,
# pan and delay, the file-output, audio-device and ReWire device modules, the
# hosted VST module and the hosted Audio Unit module.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/modules/DSPInfo.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/Module.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/StereoRamp.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/RampedStereoModule.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/GainModule.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/PanModule.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/DelayModule.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/StereoFileOutputModule.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/AudioDevice.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/AudioDeviceProperties.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/IPCDevice.cpp)

orvane_add_gtest(test_foundation_dspinfo ${CMAKE_SOURCE_DIR}/tests/modules/DSPInfoTest.cpp)
orvane_add_gtest(test_modules_module ${CMAKE_SOURCE_DIR}/tests/modules/ModuleTest.cpp)
orvane_add_gtest(test_modules_gain_pan ${CMAKE_SOURCE_DIR}/tests/modules/GainPanModuleTest.cpp)
orvane_add_gtest(test_modules_delay ${CMAKE_SOURCE_DIR}/tests/modules/DelayModuleTest.cpp)
orvane_add_gtest(test_modules_sample_loops ${CMAKE_SOURCE_DIR}/tests/modules/SampleLoopsTest.cpp)
orvane_add_gtest(test_modules_concurrency ${CMAKE_SOURCE_DIR}/tests/modules/ModulesConcurrencyTest.cpp)
orvane_add_gtest(test_modules_file_output ${CMAKE_SOURCE_DIR}/tests/modules/StereoFileOutputModuleTest.cpp)

orvane_add_gtest(test_ipc_device
  ${CMAKE_SOURCE_DIR}/tests/modules/IPCDeviceTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/modules/IPCDeviceEndToEndTest.cpp)

# The hosted VST module: host callback, crash-protected dispatch, loading,
# processing, parameters and idle.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/modules/VSTModuleMaster.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/VSTModuleFileSelector.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/VSTModuleDispatch.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/VSTModuleParameters.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/VSTModuleLoading.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/VSTModuleProcessing.cpp)

orvane_add_gtest(test_modules_vst_master ${CMAKE_SOURCE_DIR}/tests/modules/VSTMasterTest.cpp)

orvane_add_gtest(test_modules_vst ${CMAKE_SOURCE_DIR}/tests/modules/VSTModuleTest.cpp)
orvane_uses_test_vsts(test_modules_vst)

orvane_add_gtest(test_modules_vst_concurrency ${CMAKE_SOURCE_DIR}/tests/modules/VSTModuleConcurrencyTest.cpp)
orvane_uses_test_vsts(test_modules_vst_concurrency)

# VST program and bank images, the hosted module's programs, banks and chunks,
# and its editor.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/modules/VSTBank.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/VSTModulePrograms.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/VSTModuleEditor.cpp)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/modules/VSTBankImageCheck.cpp)

orvane_add_gtest(test_modules_vstbank ${CMAKE_SOURCE_DIR}/tests/modules/VSTBankTest.cpp)

orvane_add_gtest(test_modules_vst_programs ${CMAKE_SOURCE_DIR}/tests/modules/VSTModuleProgramsTest.cpp)
orvane_uses_test_vsts(test_modules_vst_programs)

orvane_add_gtest(test_modules_vst_editor ${CMAKE_SOURCE_DIR}/tests/modules/VSTModuleEditorTest.cpp)
orvane_uses_test_vsts(test_modules_vst_editor)
orvane_add_gtest(test_modules_vst_notices ${CMAKE_SOURCE_DIR}/tests/modules/VSTModuleNoticesTest.cpp)
orvane_uses_test_vsts(test_modules_vst_notices)

# The hosted Audio Unit module: instantiation and bus set-up, rendering with
# MIDI and transport, parameters and listeners.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/modules/AUModuleLoading.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/AUModuleProcessing.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/AUModuleParameters.cpp)

orvane_add_gtest(test_modules_au ${CMAKE_SOURCE_DIR}/tests/modules/AUModuleTest.cpp)
orvane_uses_test_components(test_modules_au)

# Audio Unit presets and state: the state reader, the preset-file kit and the
# module's preset, chunk and preset-folder operations; the module's views.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/modules/AUState.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/AUPresetKit.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/AUModulePresets.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/AUModuleViews.cpp)

orvane_add_gtest(test_modules_au_state ${CMAKE_SOURCE_DIR}/tests/modules/AUStateTest.cpp)
orvane_add_gtest(test_modules_au_presets ${CMAKE_SOURCE_DIR}/tests/modules/AUModulePresetsTest.cpp)
orvane_uses_test_components(test_modules_au_presets)

orvane_add_gtest(test_modules_au_lent_buffers ${CMAKE_SOURCE_DIR}/tests/modules/AUModuleLentBuffersTest.cpp)
orvane_uses_test_components(test_modules_au_lent_buffers)
add_dependencies(test_modules_au_lent_buffers orvane_header_only_unit)
