# source/devices and tests/devices: the device manager, play state and
# notifications, and the offline render thread.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/devices/RenderTarget.cpp
  ${CMAKE_SOURCE_DIR}/source/devices/DeviceTable.cpp
  ${CMAKE_SOURCE_DIR}/source/devices/DevicePlayState.cpp
  ${CMAKE_SOURCE_DIR}/source/devices/DeviceNotifications.cpp
  ${CMAKE_SOURCE_DIR}/source/devices/OfflineThread.cpp)

orvane_add_gtest(test_devices_table ${CMAKE_SOURCE_DIR}/tests/devices/DeviceTableTest.cpp)
orvane_add_gtest(test_devices_play ${CMAKE_SOURCE_DIR}/tests/devices/DevicePlayTest.cpp)
orvane_add_gtest(test_devices_audiodevice ${CMAKE_SOURCE_DIR}/tests/devices/AudioDeviceTest.cpp)
orvane_add_gtest(test_devices_jack ${CMAKE_SOURCE_DIR}/tests/devices/AudioDeviceJackTest.cpp)

# A stop after a JACK server's death, in a process of its own.
add_executable(devices_bounded_stop_child ${CMAKE_SOURCE_DIR}/tests/devices/BoundedStopChild.cpp)
target_link_libraries(devices_bounded_stop_child PRIVATE orvane_core)
orvane_add_gtest(test_devices_bounded_stop ${CMAKE_SOURCE_DIR}/tests/devices/BoundedStopTest.cpp)
target_compile_definitions(test_devices_bounded_stop PRIVATE
  BOUNDED_STOP_CHILD="$<TARGET_FILE:devices_bounded_stop_child>")
add_dependencies(test_devices_bounded_stop devices_bounded_stop_child)
# A block that never ends (a test plug-in hanging in its processing), in a process of its own.
add_executable(devices_hanging_block_child ${CMAKE_SOURCE_DIR}/tests/devices/HangingBlockChild.cpp)
target_link_libraries(devices_hanging_block_child PRIVATE orvane_testsupport)
orvane_uses_test_vsts(devices_hanging_block_child)
target_compile_definitions(test_devices_bounded_stop PRIVATE
  HANGING_BLOCK_CHILD="$<TARGET_FILE:devices_hanging_block_child>")
add_dependencies(test_devices_bounded_stop devices_hanging_block_child)
orvane_add_gtest(test_devices_offline ${CMAKE_SOURCE_DIR}/tests/devices/OfflineThreadTest.cpp)
