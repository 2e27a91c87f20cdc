# portaudio and tests/portaudio: the engine's additions to PortAudio.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/portaudio/PaBoundedCall.cpp
  ${CMAKE_SOURCE_DIR}/portaudio/PaLayer.cpp
  ${CMAKE_SOURCE_DIR}/portaudio/PaDevices.cpp
  ${CMAKE_SOURCE_DIR}/portaudio/PaStreams.cpp
  ${CMAKE_SOURCE_DIR}/portaudio/PaAudioObject.cpp
  ${CMAKE_SOURCE_DIR}/portaudio/PortAudioBackend.cpp)

orvane_add_gtest(test_devices_palayer ${CMAKE_SOURCE_DIR}/tests/portaudio/PaLayerTest.cpp)
orvane_add_gtest(test_devices_pajack ${CMAKE_SOURCE_DIR}/tests/portaudio/PaJackTest.cpp)
