# Audio devices: the engine's additions to PortAudio, the JACK and ALSA layers
# under them, the device manager, the audio-device factory and module, and the
# offline render thread.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/audio/AudioLogRouting.cpp
  ${CMAKE_SOURCE_DIR}/platform/audio/JackMonitor.cpp
  ${CMAKE_SOURCE_DIR}/platform/audio/AlsaDeviceEvents.cpp
  ${CMAKE_SOURCE_DIR}/platform/audio/AlsaDeviceFacts.cpp
  ${CMAKE_SOURCE_DIR}/portaudio/PaBoundedCall.cpp
  ${CMAKE_SOURCE_DIR}/portaudio/PaLayer.cpp
  ${CMAKE_SOURCE_DIR}/portaudio/PaDevices.cpp
  ${CMAKE_SOURCE_DIR}/portaudio/PaStreams.cpp
  ${CMAKE_SOURCE_DIR}/portaudio/PaAudioObject.cpp
  ${CMAKE_SOURCE_DIR}/portaudio/PortAudioBackend.cpp
  ${CMAKE_SOURCE_DIR}/source/devices/RenderTarget.cpp
  ${CMAKE_SOURCE_DIR}/source/devices/DeviceTable.cpp
  ${CMAKE_SOURCE_DIR}/source/devices/DevicePlayState.cpp
  ${CMAKE_SOURCE_DIR}/source/devices/DeviceNotifications.cpp
  ${CMAKE_SOURCE_DIR}/source/devices/OfflineThread.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/AudioDevice.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/AudioDeviceProperties.cpp
  ${CMAKE_SOURCE_DIR}/source/factories/AudioDeviceFactory.cpp)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/FakeAudioBackend.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/JackServer.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/JackProbe.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/AlsaNullConfig.cpp)

orvane_add_gtest(test_devices_palayer ${CMAKE_SOURCE_DIR}/tests/portaudio/PaLayerTest.cpp)
orvane_add_gtest(test_devices_pajack ${CMAKE_SOURCE_DIR}/tests/portaudio/PaJackTest.cpp)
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
orvane_add_gtest(test_devices_offline ${CMAKE_SOURCE_DIR}/tests/devices/OfflineThreadTest.cpp)
