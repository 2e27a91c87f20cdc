# Recording: audio-file writer, disk streamer and the recording tap.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/audiofile/AudioFileIO.cpp
  ${CMAKE_SOURCE_DIR}/source/audiofile/AudioFile.cpp
  ${CMAKE_SOURCE_DIR}/source/audiofile/StreamedAudioFileWrite.cpp
  ${CMAKE_SOURCE_DIR}/source/audiofile/IORequest.cpp
  ${CMAKE_SOURCE_DIR}/source/audiofile/Streamer.cpp
  ${CMAKE_SOURCE_DIR}/source/modules/StereoFileOutputModule.cpp)

target_sources(orvane_testsupport PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/SmallDisk.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/SoundFileCheck.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/StreamerScope.cpp)

orvane_add_gtest(test_audiofile_io ${CMAKE_SOURCE_DIR}/tests/audiofile/AudioFileIOTest.cpp)
orvane_add_gtest(test_audiofile_streamer ${CMAKE_SOURCE_DIR}/tests/audiofile/StreamerTest.cpp)
orvane_add_gtest(test_modules_file_output ${CMAKE_SOURCE_DIR}/tests/modules/StereoFileOutputModuleTest.cpp)
