# The fuzz bodies and their oracles, from the one list of targets
# (targets.txt): one library shared by the fuzz programs and by the native
# suite, which replays the committed inputs through them, and a generated
# header that declares every body and tells where its inputs live.
set(UMDMUX_FUZZ_LIST ${CMAKE_CURRENT_LIST_DIR}/targets.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${UMDMUX_FUZZ_LIST})
file(STRINGS ${UMDMUX_FUZZ_LIST} rows REGEX "^[a-z]")

set(UMDMUX_FUZZ_TARGETS)
set(UMDMUX_FUZZ_PROGRAMS)
set(body_sources)
set(UMDMUX_FUZZ_DECLARATIONS "")
set(UMDMUX_FUZZ_ENTRIES "")
foreach(row IN LISTS rows)
  separate_arguments(fields UNIX_COMMAND "${row}")
  list(POP_FRONT fields name folder inputs max_len)
  if(NOT fields)
    message(FATAL_ERROR "targets.txt: ${name} names no sources")
  endif()
  list(APPEND UMDMUX_FUZZ_PROGRAMS ${name})
  list(GET fields 0 first)
  if(first MATCHES "^@")
    continue()
  endif()
  list(APPEND UMDMUX_FUZZ_TARGETS ${name})
  foreach(source IN LISTS fields)
    list(APPEND body_sources ${CMAKE_CURRENT_LIST_DIR}/${source})
  endforeach()
  string(APPEND UMDMUX_FUZZ_DECLARATIONS
         "namespace fuzz_${name} {\nstd::string RunOne(const uint8_t* data, std::size_t size);\n}\n")
  string(APPEND UMDMUX_FUZZ_ENTRIES "    {\"${name}\", \"${folder}\", \"${inputs}\", ${max_len}, &fuzz_${name}::RunOne},\n")
endforeach()
list(REMOVE_DUPLICATES body_sources)

set(generated ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/fuzz_targets.h.in ${generated}/fuzz_targets.h @ONLY)

add_library(umdmux_fuzz_bodies STATIC ${body_sources})
target_include_directories(umdmux_fuzz_bodies PUBLIC ${CMAKE_CURRENT_LIST_DIR}/.. ${generated})
target_link_libraries(umdmux_fuzz_bodies PUBLIC umdmux_core)
target_compile_options(umdmux_fuzz_bodies PRIVATE ${UMDMUX_WARNINGS})
