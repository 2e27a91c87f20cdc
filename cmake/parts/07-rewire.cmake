# ReWire link: the port layer, the link's two ends, the parameters file and the ReWire device.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/machport/PortTable.cpp
  ${CMAKE_SOURCE_DIR}/platform/machport/Messages.cpp
  ${CMAKE_SOURCE_DIR}/platform/machport/PeerCheck.cpp
  ${CMAKE_SOURCE_DIR}/platform/machport/VirtualMemory.cpp
  ${CMAKE_SOURCE_DIR}/platform/machport/Bootstrap.cpp
  ${CMAKE_SOURCE_DIR}/platform/machport/ThreadPolicy.cpp)

orvane_add_gtest(test_machport
  ${CMAKE_SOURCE_DIR}/tests/ipc/MachPortTest.cpp)

target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/ipc/Server.cpp
  ${CMAKE_SOURCE_DIR}/source/ipc/Client.cpp
  ${CMAKE_SOURCE_DIR}/source/ipc/ReWireParams.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/IPCDevice.cpp
  ${CMAKE_SOURCE_DIR}/source/EngineDSPReset.cpp)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/ipc/PeerProcess.cpp)

orvane_add_gtest(test_ipc_link
  ${CMAKE_SOURCE_DIR}/tests/ipc/IPCProtocolTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/ipc/ServerClientTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/ipc/ReWireParamsTest.cpp)

orvane_add_gtest(test_ipc_device
  ${CMAKE_SOURCE_DIR}/tests/modules/IPCDeviceTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/modules/IPCDeviceEndToEndTest.cpp)
