# source/ipc and tests/ipc: the ReWire link's two ends and its parameters file,
# and the tests of the port layer under them.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/ipc/Server.cpp
  ${CMAKE_SOURCE_DIR}/source/ipc/Client.cpp
  ${CMAKE_SOURCE_DIR}/source/ipc/ReWireParams.cpp)

orvane_add_gtest(test_machport
  ${CMAKE_SOURCE_DIR}/tests/ipc/MachPortTest.cpp)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/ipc/PeerProcess.cpp)

orvane_add_gtest(test_ipc_link
  ${CMAKE_SOURCE_DIR}/tests/ipc/IPCProtocolTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/ipc/ServerClientTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/ipc/ReWireParamsTest.cpp)
