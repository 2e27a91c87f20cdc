# VST program and bank images, the hosted module's programs, banks and chunks,
# the editor window and the plug-in file selector.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/modules/VSTBank.cpp)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/modules/VSTBankImageCheck.cpp)

orvane_add_gtest(test_modules_vstbank ${CMAKE_SOURCE_DIR}/tests/modules/VSTBankTest.cpp)
