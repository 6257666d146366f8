# The fuzz bodies and their oracles, shared by the fuzz programs and by the
# native suite, which replays the committed inputs through them.
add_library(umdmux_fuzz_bodies STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fuzz_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reference.cpp
  ${CMAKE_CURRENT_LIST_DIR}/topology_target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blacklist_target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_value_target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/share_target.cpp
)
target_include_directories(umdmux_fuzz_bodies PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(umdmux_fuzz_bodies PUBLIC umdmux_core)
target_compile_options(umdmux_fuzz_bodies PRIVATE ${UMDMUX_WARNINGS})
