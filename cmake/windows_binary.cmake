# A program or DLL of the cross builds, made to run on a plain Windows system
# and under Wine from the build directory.
#
#   umdmux_windows_binary(<target> [DEF_EXPORTS])
#
# The C++ runtime and winpthread are linked in, so that the binary imports
# only system libraries; it is named without a "lib" prefix and sits in the
# top of the build directory, beside the proxy, so that programs find the
# proxy and the DLLs they import in their own directory. On x86 a
# __stdcall export leaves undecorated (--kill-at), as a real 32-bit driver
# exports it; DEF_EXPORTS instead binds every export to its decorated symbol
# through the target's .def file, so that an entry that lost its calling
# convention fails the link instead of being fixed up.
set(UMDMUX_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

function(umdmux_windows_binary target)
  cmake_parse_arguments(PARSE_ARGV 1 binary "DEF_EXPORTS" "" "")
  target_compile_options(${target} PRIVATE ${UMDMUX_WARNINGS})
  target_link_options(${target} PRIVATE ${UMDMUX_STATIC_RUNTIME})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    if(binary_DEF_EXPORTS)
      target_link_options(${target} PRIVATE -Wl,--disable-stdcall-fixup)
    else()
      target_link_options(${target} PRIVATE -Wl,--kill-at)
    endif()
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    UMDMUX_WINDOWS_BINARY ON)
endfunction()

# Fails the configure step on a program or DLL that was not made by
# umdmux_windows_binary: it would need the compiler's runtime DLLs, which a
# plain Windows system does not have.
function(umdmux_check_windows_binaries dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      get_target_property(made ${target} UMDMUX_WINDOWS_BINARY)
      if(NOT made)
        message(FATAL_ERROR "${target} (${dir}) is a Windows binary not made by umdmux_windows_binary")
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    umdmux_check_windows_binaries(${subdir})
  endforeach()
endfunction()
