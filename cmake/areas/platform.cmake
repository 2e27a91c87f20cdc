# platform and tests/platform: the Linux layers under the engine: folders,
# clock, CPU, threads and scheduling, futexes, the audio layers under PortAudio
# (JACK and ALSA), the port layer of the ReWire link, property lists, bundles,
# the Audio Unit component layer and its views, the file dialog and X11 windows.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/folders/Folders.cpp
  ${CMAKE_SOURCE_DIR}/platform/clock/Clock.cpp
  ${CMAKE_SOURCE_DIR}/platform/cpu/Cpu.cpp
  ${CMAKE_SOURCE_DIR}/platform/threads/Threads.cpp
  ${CMAKE_SOURCE_DIR}/platform/threads/Scheduling.cpp
  ${CMAKE_SOURCE_DIR}/platform/futex/Futex.cpp
  ${CMAKE_SOURCE_DIR}/platform/audio/AudioLogRouting.cpp
  ${CMAKE_SOURCE_DIR}/platform/audio/JackMonitor.cpp
  ${CMAKE_SOURCE_DIR}/platform/audio/AlsaDeviceEvents.cpp
  ${CMAKE_SOURCE_DIR}/platform/audio/AlsaDeviceFacts.cpp
  ${CMAKE_SOURCE_DIR}/platform/machport/PortTable.cpp
  ${CMAKE_SOURCE_DIR}/platform/machport/Messages.cpp
  ${CMAKE_SOURCE_DIR}/platform/machport/PeerCheck.cpp
  ${CMAKE_SOURCE_DIR}/platform/machport/VirtualMemory.cpp
  ${CMAKE_SOURCE_DIR}/platform/machport/Bootstrap.cpp
  ${CMAKE_SOURCE_DIR}/platform/machport/ThreadPolicy.cpp
  ${CMAKE_SOURCE_DIR}/platform/plist/PropertyList.cpp
  ${CMAKE_SOURCE_DIR}/platform/bundle/Bundle.cpp
  ${CMAKE_SOURCE_DIR}/platform/audiounit/ComponentManifest.cpp
  ${CMAKE_SOURCE_DIR}/platform/audiounit/ComponentRegistry.cpp
  ${CMAKE_SOURCE_DIR}/platform/audiounit/ComponentServices.cpp
  ${CMAKE_SOURCE_DIR}/platform/audiounit/AudioUnitInstance.cpp
  ${CMAKE_SOURCE_DIR}/platform/audiounit/AUEventListener.cpp
  ${CMAKE_SOURCE_DIR}/platform/audiounit/AudioUnitView.cpp
  ${CMAKE_SOURCE_DIR}/platform/dialog/FileDialog.cpp
  ${CMAKE_SOURCE_DIR}/platform/x11/X11Windows.cpp)

orvane_add_gtest(test_foundation_folders ${CMAKE_SOURCE_DIR}/tests/platform/FoldersTest.cpp)
orvane_add_gtest(test_platform_plist ${CMAKE_SOURCE_DIR}/tests/platform/PropertyListTest.cpp)

orvane_add_gtest(test_platform_bundle ${CMAKE_SOURCE_DIR}/tests/platform/BundleTest.cpp)
orvane_uses_test_vsts(test_platform_bundle)

orvane_add_gtest(test_platform_audiounit
  ${CMAKE_SOURCE_DIR}/tests/platform/ComponentRegistryTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/AudioUnitInstanceTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/AUEventListenerTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/AUEventListenerConcurrencyTest.cpp)
orvane_uses_test_components(test_platform_audiounit)

orvane_add_gtest(test_platform_file_dialog ${CMAKE_SOURCE_DIR}/tests/platform/FileDialogTest.cpp)
orvane_add_gtest(test_platform_x11 ${CMAKE_SOURCE_DIR}/tests/platform/X11WindowsTest.cpp)
orvane_add_gtest(test_platform_x11_loss ${CMAKE_SOURCE_DIR}/tests/platform/X11ServerLossTest.cpp)
