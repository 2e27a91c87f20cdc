# Processing graph: structure, per-block render, delay compensation, slots and
# forwarders, recording tap and ReWire channel names.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/graph/GraphManager.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/GraphInstruments.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/GraphRender.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/GraphCompensation.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/GraphBusForwarders.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/GraphInstrumentForwarders.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/GraphReWire.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/GraphRecording.cpp)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/GraphTestModules.cpp)

orvane_add_gtest(test_graph_rewire_layout
  ${CMAKE_SOURCE_DIR}/tests/graph/ReWireChannelsLayoutTest.cpp)
orvane_add_gtest(test_graph
  ${CMAKE_SOURCE_DIR}/tests/graph/GraphRenderTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/graph/GraphStructureTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/graph/GraphCompensationTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/graph/GraphRecordingTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/graph/GraphForwarderTextsTest.cpp)
orvane_add_gtest(test_graph_render_allocation
  ${CMAKE_SOURCE_DIR}/tests/graph/GraphRenderAllocationTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/CountingAllocator.cpp)
orvane_add_gtest(test_graph_concurrency
  ${CMAKE_SOURCE_DIR}/tests/graph/GraphConcurrencyTest.cpp)
orvane_add_gtest(test_graph_rewire
  ${CMAKE_SOURCE_DIR}/tests/graph/GraphReWireTest.cpp)
