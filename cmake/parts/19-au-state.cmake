# Audio Unit presets and state: the state reader, the preset-file kit and the
# module's preset, chunk and preset-folder operations.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/modules/AUState.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/AUPresetKit.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/AUModulePresets.cpp)

# Test units with factory presets and class info.
target_sources(orvane_test_au_units PRIVATE ${CMAKE_SOURCE_DIR}/tools/test_au/PresetSynth.cpp)
target_link_libraries(orvane_test_au_units PRIVATE PkgConfig::PLIST)

orvane_add_gtest(test_modules_au_presets ${CMAKE_SOURCE_DIR}/tests/modules/AUModulePresetsTest.cpp)
orvane_uses_test_components(test_modules_au_presets)
