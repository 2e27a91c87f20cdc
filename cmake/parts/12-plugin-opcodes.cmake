# Instrument and effect opcodes: their handlers and the steps they share.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/PluginOpcodeSteps.cpp
  ${CMAKE_SOURCE_DIR}/source/InstrumentOpcodes.cpp
  ${CMAKE_SOURCE_DIR}/source/EffectOpcodes.cpp)

orvane_add_gtest(test_export_plugin_opcodes ${CMAKE_SOURCE_DIR}/tests/export/PluginOpcodesTest.cpp)
orvane_uses_test_components(test_export_plugin_opcodes)
