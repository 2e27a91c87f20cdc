# source/audiofile and tests/audiofile: audio-file writer and disk streamer.
target_sources(orvane_core PRIVATE
  ${CMAKE_SOURCE_DIR}/source/audiofile/AudioFileIO.cpp
  ${CMAKE_SOURCE_DIR}/source/audiofile/AudioFile.cpp
  ${CMAKE_SOURCE_DIR}/source/audiofile/StreamedAudioFileWrite.cpp
  ${CMAKE_SOURCE_DIR}/source/audiofile/IORequest.cpp
  ${CMAKE_SOURCE_DIR}/source/audiofile/Streamer.cpp)

orvane_add_gtest(test_audiofile_io ${CMAKE_SOURCE_DIR}/tests/audiofile/AudioFileIOTest.cpp)
orvane_add_gtest(test_audiofile_streamer ${CMAKE_SOURCE_DIR}/tests/audiofile/StreamerTest.cpp)
