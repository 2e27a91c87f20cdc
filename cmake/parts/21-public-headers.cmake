# What the two public headers promise: component texts turned into ASCII, the C host written from
# OrvaneEngine.h alone, and the test component written from OrvaneAudioUnit.h alone.
target_sources(orvane_core PRIVATE ${CMAKE_SOURCE_DIR}/source/base/AsciiText.cpp)

orvane_add_gtest(test_foundation_ascii ${CMAKE_SOURCE_DIR}/tests/base/AsciiTextTest.cpp)
