# tools/test_au: the project's test Audio Unit components, one library of test
# units copied into real NAME.component bundles under ${ORVANE_TEST_AU_DIR},
# each with its manifest from tools/test_au/manifests.
add_library(orvane_test_au_units MODULE
  ${CMAKE_SOURCE_DIR}/tools/test_au/TestUnit.cpp
  ${CMAKE_SOURCE_DIR}/tools/test_au/SineSynth.cpp
  ${CMAKE_SOURCE_DIR}/tools/test_au/GainEffect.cpp
  ${CMAKE_SOURCE_DIR}/tools/test_au/MidiGate.cpp
  ${CMAKE_SOURCE_DIR}/tools/test_au/WildcardChannels.cpp
  ${CMAKE_SOURCE_DIR}/tools/test_au/NoChannelList.cpp
  ${CMAKE_SOURCE_DIR}/tools/test_au/Throwing.cpp
  ${CMAKE_SOURCE_DIR}/tools/test_au/ParameterNames.cpp
  ${CMAKE_SOURCE_DIR}/tools/test_au/BrokenFactories.c)
target_include_directories(orvane_test_au_units PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(orvane_test_au_units PRIVATE m)

# Test units with factory presets, class info and views.
target_sources(orvane_test_au_units PRIVATE
  ${CMAKE_SOURCE_DIR}/tools/test_au/PresetSynth.cpp
  ${CMAKE_SOURCE_DIR}/tools/test_au/ViewSynth.cpp)
target_link_libraries(orvane_test_au_units PRIVATE PkgConfig::PLIST PkgConfig::X11)
set_target_properties(orvane_test_au_units PROPERTIES
  PREFIX "" OUTPUT_NAME TestAUUnits
  LIBRARY_OUTPUT_DIRECTORY ${ORVANE_TEST_AU_DIR}
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

set(ORVANE_TEST_AU_BUNDLES
  SineSynth GainEffect MidiGate WildcardChannels BusLayouts ParameterNames NoChannelList NullFactory AbortOnOpen NoMakerName Malformed Throwing
  PresetSynth OldPresetSynth ViewSynth)
foreach(name ${ORVANE_TEST_AU_BUNDLES})
  configure_file(${CMAKE_SOURCE_DIR}/tools/test_au/manifests/${name}.plist
    ${ORVANE_TEST_AU_DIR}/${name}.component/Contents/Info.plist COPYONLY)
  add_custom_command(TARGET orvane_test_au_units POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:orvane_test_au_units>
      ${ORVANE_TEST_AU_DIR}/${name}.component/Contents/x86_64-linux/${name}.so)
endforeach()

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
