# VST program and bank images, the hosted module's programs, banks and chunks,
# the editor window and the plug-in file selector.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/modules/VSTBank.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/VSTModulePrograms.cpp)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/modules/VSTBankImageCheck.cpp)

orvane_add_gtest(test_modules_vstbank ${CMAKE_SOURCE_DIR}/tests/modules/VSTBankTest.cpp)

# The plug-in file selector over the system's dialog program.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/dialog/FileDialog.cpp
  ${CMAKE_SOURCE_DIR}/source/GUI/KFileSelectorCocoa.cpp
  ${CMAKE_SOURCE_DIR}/source/GUI/KFileIO.cpp)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/FakeZenity.cpp)

orvane_add_gtest(test_platform_file_dialog ${CMAKE_SOURCE_DIR}/tests/platform/FileDialogTest.cpp)
orvane_add_gtest(test_gui_file_selector ${CMAKE_SOURCE_DIR}/tests/GUI/KFileSelectorTest.cpp)

# Editor windows on X11.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/x11/X11Windows.cpp
  ${CMAKE_SOURCE_DIR}/source/GUI/VSTEditorWindow.cpp
  ${CMAKE_SOURCE_DIR}/source/GUI/VSTWindowSystemX11.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/VSTModuleEditor.cpp)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/XvfbServer.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/X11HostWindow.cpp)

orvane_add_gtest(test_platform_x11 ${CMAKE_SOURCE_DIR}/tests/platform/X11WindowsTest.cpp)
orvane_add_gtest(test_platform_x11_loss ${CMAKE_SOURCE_DIR}/tests/platform/X11ServerLossTest.cpp)

orvane_add_gtest(test_modules_vst_programs ${CMAKE_SOURCE_DIR}/tests/modules/VSTModuleProgramsTest.cpp)
orvane_uses_test_vsts(test_modules_vst_programs)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/VSTEditorFixture.cpp)

orvane_add_gtest(test_modules_vst_editor ${CMAKE_SOURCE_DIR}/tests/modules/VSTModuleEditorTest.cpp)
orvane_uses_test_vsts(test_modules_vst_editor)
orvane_add_gtest(test_gui_vst_editor_x11 ${CMAKE_SOURCE_DIR}/tests/GUI/VSTEditorXvfbTest.cpp)
orvane_uses_test_vsts(test_gui_vst_editor_x11)

# Presets and chunks through the export, and a bank read back by another process.
add_executable(vst_state_reader_child ${CMAKE_SOURCE_DIR}/tests/export/VSTStateReaderChild.cpp)
target_link_libraries(vst_state_reader_child PRIVATE orvane_testsupport)
orvane_add_gtest(test_export_vst_state ${CMAKE_SOURCE_DIR}/tests/export/VSTStateOpcodesTest.cpp)
target_compile_definitions(test_export_vst_state PRIVATE
  VST_STATE_READER_CHILD="$<TARGET_FILE:vst_state_reader_child>")
add_dependencies(test_export_vst_state vst_state_reader_child)
orvane_add_gtest(test_export_vst_editor ${CMAKE_SOURCE_DIR}/tests/export/VSTEditorOpcodesTest.cpp)
orvane_uses_test_vsts(test_export_vst_editor)
orvane_add_gtest(test_modules_vst_notices ${CMAKE_SOURCE_DIR}/tests/modules/VSTModuleNoticesTest.cpp)
orvane_uses_test_vsts(test_modules_vst_notices)
