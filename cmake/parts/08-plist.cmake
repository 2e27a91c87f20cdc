# Property lists: the libplist wrapper (XML and binary read, XML written).
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/plist/PropertyList.cpp)

orvane_add_gtest(test_platform_plist ${CMAKE_SOURCE_DIR}/tests/platform/PropertyListTest.cpp)
