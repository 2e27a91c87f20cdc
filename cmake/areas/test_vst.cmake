# tools/test_vst and tests/tools: the project's test VST plug-in, one
# configurable library whose behaviour is chosen by the words of its file name
# (tools/test_vst/TestVSTConfig.h). Built with both entry points, with "main"
# alone and with none, into ${ORVANE_TEST_VST_DIR}, and copied there under the
# names the tests use.

function(orvane_add_test_vst target output)
  add_library(${target} MODULE
    ${CMAKE_SOURCE_DIR}/tools/test_vst/TestVSTEntry.cpp
    ${CMAKE_SOURCE_DIR}/tools/test_vst/TestVSTConfig.cpp
    ${CMAKE_SOURCE_DIR}/tools/test_vst/TestVSTPlugin.cpp
    ${CMAKE_SOURCE_DIR}/tools/test_vst/TestVSTPlaying.cpp
    ${CMAKE_SOURCE_DIR}/tools/test_vst/TestVSTEditor.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/source ${CMAKE_SOURCE_DIR}/tools)
  target_compile_definitions(${target} PRIVATE ${ARGN})
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS} PkgConfig::X11)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${output}
    LIBRARY_OUTPUT_DIRECTORY ${ORVANE_TEST_VST_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

orvane_add_test_vst(orvane_test_vst TestVST ORVANE_TESTVST_VSTPLUGINMAIN ORVANE_TESTVST_MAIN)
orvane_add_test_vst(orvane_test_vst_mainonly TestVSTMainOnly ORVANE_TESTVST_MAIN)
orvane_add_test_vst(orvane_test_vst_noentry TestVSTNoEntry)

# Ready-made copies in ${ORVANE_TEST_VST_DIR}/plugins: <name>.so from TestVST.so
# and <name>.so from TestVSTMainOnly.so.
set(ORVANE_TEST_VST_COPIES
  TestSynth-synth-id1001 TestEffect-effect-id1002 TestShell-shell-id1003
  TestBadMagic-badmagic TestNullEffect-nulleffect TestThrowOpen-throwopen
  TestAbort-abort TestLatency-latency128-id1004 TestCallbacks-callbacks-id1005)
set(ORVANE_TEST_VST_MAIN_ONLY_COPIES TestMainOnlySynth-synth-id1006)
foreach(name ${ORVANE_TEST_VST_COPIES})
  add_custom_command(TARGET orvane_test_vst POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:orvane_test_vst> ${ORVANE_TEST_VST_DIR}/plugins/${name}.so)
endforeach()
foreach(name ${ORVANE_TEST_VST_MAIN_ONLY_COPIES})
  add_custom_command(TARGET orvane_test_vst_mainonly POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:orvane_test_vst_mainonly> ${ORVANE_TEST_VST_DIR}/plugins/${name}.so)
endforeach()

add_custom_target(orvane_test_vsts DEPENDS orvane_test_vst orvane_test_vst_mainonly orvane_test_vst_noentry)

orvane_add_gtest(test_tools_test_vst ${CMAKE_SOURCE_DIR}/tests/tools/TestVSTTest.cpp)
orvane_uses_test_vsts(test_tools_test_vst)
