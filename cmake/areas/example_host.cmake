# tools/example_host: the example host; loads the engine with dlopen like any host.
add_executable(orvane_example_host
  ${CMAKE_SOURCE_DIR}/tools/example_host/main.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/Phrase.cpp
  ${CMAKE_SOURCE_DIR}/tools/example_host/TestSignal.cpp)
target_include_directories(orvane_example_host PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(orvane_example_host PRIVATE
  ORVANE_EXAMPLE_DEFAULT_ENGINE="$<TARGET_FILE:OrvaneEngine>")
pkg_check_modules(SMF REQUIRED IMPORTED_TARGET smf)
target_link_libraries(orvane_example_host PRIVATE ${CMAKE_DL_LIBS} PkgConfig::SMF PkgConfig::SNDFILE)
add_dependencies(orvane_example_host OrvaneEngine)
