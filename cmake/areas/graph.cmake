# source/graph and tests/graph: the effect strip; the processing graph's
# structure, per-block render, delay compensation, slots and forwarders,
# recording tap and ReWire channel names; work spreading over the DSP workers;
# graphs of hosted VST plug-ins and Audio Units.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/graph/FXStrip.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/GraphManager.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/GraphInstruments.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/GraphRender.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/GraphCompensation.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/GraphBusForwarders.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/GraphInstrumentForwarders.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/GraphReWire.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/GraphRecording.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/GraphMultiprocessing.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/RenderHold.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/WorkRules.cpp
  ${CMAKE_SOURCE_DIR}/source/graph/WorkSpreading.cpp)

orvane_add_gtest(test_graph_fxstrip ${CMAKE_SOURCE_DIR}/tests/graph/FXStripTest.cpp)
orvane_add_gtest(test_graph_fxstrip_concurrency ${CMAKE_SOURCE_DIR}/tests/graph/FXStripConcurrencyTest.cpp)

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

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/graph/WorkSpreadingTestModules.cpp)
orvane_add_gtest(test_workers_spreading
  ${CMAKE_SOURCE_DIR}/tests/graph/WorkSpreadingTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/graph/WorkRulesTest.cpp)
orvane_add_gtest(test_workers_spreading_concurrency
  ${CMAKE_SOURCE_DIR}/tests/graph/WorkSpreadingConcurrencyTest.cpp)

orvane_add_gtest(test_graph_vst
  ${CMAKE_SOURCE_DIR}/tests/graph/GraphVSTTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/CountingAllocator.cpp)
orvane_uses_test_vsts(test_graph_vst)
orvane_add_gtest(test_graph_vst_concurrency ${CMAKE_SOURCE_DIR}/tests/graph/GraphVSTConcurrencyTest.cpp)
orvane_uses_test_vsts(test_graph_vst_concurrency)

orvane_add_gtest(test_graph_au
  ${CMAKE_SOURCE_DIR}/tests/graph/GraphAUTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/CountingAllocator.cpp)
orvane_uses_test_components(test_graph_au)
orvane_uses_test_vsts(test_graph_au)
