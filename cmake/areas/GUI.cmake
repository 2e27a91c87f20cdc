# source/GUI and tests/GUI: GUI idle, the plug-in file selector, VST editor
# windows on X11 and Audio Unit views (the component's own or the generic one).
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/GUI/GUIIdle.cpp
  ${CMAKE_SOURCE_DIR}/source/GUI/KFileSelectorCocoa.cpp
  ${CMAKE_SOURCE_DIR}/source/GUI/KFileIO.cpp
  ${CMAKE_SOURCE_DIR}/source/GUI/VSTEditorWindow.cpp
  ${CMAKE_SOURCE_DIR}/source/GUI/VSTWindowSystemX11.cpp
  ${CMAKE_SOURCE_DIR}/source/GUI/AUGenericView.cpp
  ${CMAKE_SOURCE_DIR}/source/GUI/AUViewWindow.cpp)

orvane_add_gtest(test_foundation_idle ${CMAKE_SOURCE_DIR}/tests/GUI/GUIIdleTest.cpp)
orvane_add_gtest(test_gui_file_selector ${CMAKE_SOURCE_DIR}/tests/GUI/KFileSelectorTest.cpp)
orvane_add_gtest(test_gui_vst_editor_x11 ${CMAKE_SOURCE_DIR}/tests/GUI/VSTEditorXvfbTest.cpp)
orvane_uses_test_vsts(test_gui_vst_editor_x11)
orvane_add_gtest(test_gui_au_views_x11 ${CMAKE_SOURCE_DIR}/tests/GUI/AUViewXvfbTest.cpp)
orvane_uses_test_components(test_gui_au_views_x11)

orvane_add_gtest(test_gui_au_view_connection_x11 ${CMAKE_SOURCE_DIR}/tests/GUI/AUViewConnectionXvfbTest.cpp)
orvane_uses_test_components(test_gui_au_view_connection_x11)
add_dependencies(test_gui_au_view_connection_x11 orvane_header_only_unit)
