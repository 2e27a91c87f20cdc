# Audio Unit presets and state: the state reader, the preset-file kit and the
# module's preset, chunk and preset-folder operations.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/modules/AUState.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/AUPresetKit.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/AUModulePresets.cpp)

# Test units with factory presets and class info.
target_sources(orvane_test_au_units PRIVATE
  ${CMAKE_SOURCE_DIR}/tools/test_au/PresetSynth.cpp
  ${CMAKE_SOURCE_DIR}/tools/test_au/ViewSynth.cpp)
target_link_libraries(orvane_test_au_units PRIVATE PkgConfig::PLIST PkgConfig::X11)

orvane_add_gtest(test_modules_au_state ${CMAKE_SOURCE_DIR}/tests/modules/AUStateTest.cpp)
orvane_add_gtest(test_modules_au_presets ${CMAKE_SOURCE_DIR}/tests/modules/AUModulePresetsTest.cpp)
orvane_uses_test_components(test_modules_au_presets)

# Audio Unit views on X11: the component's own view or the engine's generic one.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/audiounit/AudioUnitView.cpp
  ${CMAKE_SOURCE_DIR}/source/GUI/AUGenericView.cpp
  ${CMAKE_SOURCE_DIR}/source/GUI/AUViewWindow.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/AUModuleViews.cpp)

orvane_add_gtest(test_gui_au_views_x11 ${CMAKE_SOURCE_DIR}/tests/GUI/AUViewXvfbTest.cpp)
orvane_uses_test_components(test_gui_au_views_x11)

orvane_add_gtest(test_export_au_state ${CMAKE_SOURCE_DIR}/tests/export/AUStateOpcodesTest.cpp)
orvane_uses_test_components(test_export_au_state)
