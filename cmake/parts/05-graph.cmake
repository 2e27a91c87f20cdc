# Processing graph: structure, per-block render, delay compensation, slots and
# forwarders, recording tap and ReWire channel names.
orvane_add_gtest(test_graph_rewire_layout
  ${CMAKE_SOURCE_DIR}/tests/graph/ReWireChannelsLayoutTest.cpp)
