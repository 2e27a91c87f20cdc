# Audio Units on Linux: the component layer (registry, instances, event
# listeners) and its public header include/OrvaneAudioUnit.h.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/audiounit/ComponentManifest.cpp
  ${CMAKE_SOURCE_DIR}/platform/audiounit/ComponentRegistry.cpp
  ${CMAKE_SOURCE_DIR}/platform/audiounit/ComponentServices.cpp
  ${CMAKE_SOURCE_DIR}/platform/audiounit/AudioUnitInstance.cpp
  ${CMAKE_SOURCE_DIR}/platform/audiounit/AUEventListener.cpp)

orvane_add_gtest(test_platform_audiounit
  ${CMAKE_SOURCE_DIR}/tests/platform/ComponentRegistryTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/AudioUnitInstanceTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/AUEventListenerTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/AUEventListenerConcurrencyTest.cpp)
orvane_uses_test_components(test_platform_audiounit)
