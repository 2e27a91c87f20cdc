# A block that never ends (a test plug-in hanging in its processing), in a process of its own;
# run by the bounded-stop tests of the devices part.
add_executable(hanging_block_child ${CMAKE_SOURCE_DIR}/tests/devices/HangingBlockChild.cpp)
target_link_libraries(hanging_block_child PRIVATE orvane_testsupport)
orvane_uses_test_vsts(hanging_block_child)
target_compile_definitions(test_devices_bounded_stop PRIVATE
  HANGING_BLOCK_CHILD="$<TARGET_FILE:hanging_block_child>")
add_dependencies(test_devices_bounded_stop hanging_block_child)
