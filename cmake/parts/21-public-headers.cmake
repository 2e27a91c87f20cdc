# What the two public headers promise: component texts turned into ASCII, the C host written from
# OrvaneEngine.h alone, and the test component written from OrvaneAudioUnit.h alone.
target_sources(orvane_core PRIVATE ${CMAKE_SOURCE_DIR}/source/base/AsciiText.cpp)

orvane_add_gtest(test_foundation_ascii ${CMAKE_SOURCE_DIR}/tests/base/AsciiTextTest.cpp)

# The test component written in C from OrvaneAudioUnit.h alone, in a bundle of its own beside the
# other test components.
add_library(orvane_header_only_unit MODULE ${CMAKE_SOURCE_DIR}/tools/test_au/HeaderOnlyUnit.c)
target_include_directories(orvane_header_only_unit PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(orvane_header_only_unit PRIVATE PkgConfig::X11)
target_compile_options(orvane_header_only_unit PRIVATE -Werror)
set_target_properties(orvane_header_only_unit PROPERTIES
  C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF C_VISIBILITY_PRESET hidden
  PREFIX "" OUTPUT_NAME HeaderOnlyUnit
  LIBRARY_OUTPUT_DIRECTORY ${ORVANE_TEST_AU_DIR}/HeaderOnlyUnit.component/Contents/x86_64-linux)
configure_file(${CMAKE_SOURCE_DIR}/tools/test_au/manifests/HeaderOnlyUnit.plist
  ${ORVANE_TEST_AU_DIR}/HeaderOnlyUnit.component/Contents/Info.plist COPYONLY)

orvane_add_gtest(test_gui_au_view_connection_x11 ${CMAKE_SOURCE_DIR}/tests/GUI/AUViewConnectionXvfbTest.cpp)
orvane_uses_test_components(test_gui_au_view_connection_x11)
add_dependencies(test_gui_au_view_connection_x11 orvane_header_only_unit)

orvane_add_gtest(test_modules_au_lent_buffers ${CMAKE_SOURCE_DIR}/tests/modules/AUModuleLentBuffersTest.cpp)
orvane_uses_test_components(test_modules_au_lent_buffers)
add_dependencies(test_modules_au_lent_buffers orvane_header_only_unit)

orvane_add_gtest(test_export_header_only_unit ${CMAKE_SOURCE_DIR}/tests/export/HeaderOnlyUnitTest.cpp)
orvane_uses_test_components(test_export_header_only_unit)
add_dependencies(test_export_header_only_unit orvane_header_only_unit)

# The C host: ISO C11 with -Wpedantic, from include/OrvaneEngine.h alone; it loads the engine with
# dlopen like any host.
add_executable(orvane_c_host ${CMAKE_SOURCE_DIR}/tools/c_host/c_host.c)
target_include_directories(orvane_c_host PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(orvane_c_host PRIVATE -Wpedantic -Werror)
set_target_properties(orvane_c_host PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(orvane_c_host PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(orvane_c_host OrvaneEngine)

orvane_add_gtest(test_export_c_host ${CMAKE_SOURCE_DIR}/tests/export/CHostTest.cpp)
orvane_uses_test_components(test_export_c_host)
orvane_uses_test_vsts(test_export_c_host)
add_dependencies(test_export_c_host orvane_c_host)
target_compile_definitions(test_export_c_host PRIVATE ORVANE_C_HOST="$<TARGET_FILE:orvane_c_host>")
