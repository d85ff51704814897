# tovi_lazy_libraries(<group> MODULES <pkg-config modules…> OPEN <library names…>)
#
# Finds the modules with pkg-config and gives tovi_core their include folders.
# On x86-64 the libraries named in OPEN (vips for libvips.so) are not linked:
# they are opened on their first call (Foundation/LazyLibraries.h) and the rest
# of the modules' libraries are linked as usual. Writes generated/<group>Loading.h
# beside the calling CMakeLists: TOVI_<GROUP>_LAZY and TOVI_<GROUP>_SONAMES
# ("libvips.so.42", …) when the libraries are opened, nothing otherwise. Since
# nothing links them, the Debian package depends on the packages that hold them
# (TOVI_LOADED_PACKAGES, read by Install.cmake; the headers are listed in
# TOVI_LOADING_HEADERS for the test that checks it).
function(tovi_lazy_libraries group)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "MODULES;OPEN")
  string(TOUPPER "${group}" upper)
  set(prefix "TOVI_LAZY_${upper}")
  pkg_check_modules(${prefix} REQUIRED ${arg_MODULES})
  target_include_directories(tovi_core PUBLIC ${${prefix}_INCLUDE_DIRS})
  target_compile_options(tovi_core PUBLIC ${${prefix}_CFLAGS_OTHER})
  set(header "${CMAKE_CURRENT_BINARY_DIR}/generated/${group}Loading.h")
  target_include_directories(tovi_core PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated")
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    target_link_libraries(tovi_core PUBLIC ${${prefix}_LINK_LIBRARIES})
    file(CONFIGURE OUTPUT "${header}" CONTENT "")
    return()
  endif()
  set(opened "")
  foreach(library IN LISTS ${prefix}_LINK_LIBRARIES)
    get_filename_component(file "${library}" NAME)
    set(lazy FALSE)
    foreach(name IN LISTS arg_OPEN)
      if(file MATCHES "^lib${name}\\.so")
        set(lazy TRUE)
      endif()
    endforeach()
    if(NOT lazy)
      target_link_libraries(tovi_core PUBLIC "${library}")
      continue()
    endif()
    execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${library}" OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
    if(NOT dynamic MATCHES "SONAME +([^ \n]+)")
      message(FATAL_ERROR "${library} names no SONAME")
    endif()
    set(soname "${CMAKE_MATCH_1}")
    list(APPEND opened "\"${soname}\"")
    # The package that holds the library (libvips-cpp.so.42 is in libvips42);
    # where dpkg does not know it, Debian's naming (libheif.so.1: libheif1).
    execute_process(COMMAND dpkg-query -S "*/${soname}" OUTPUT_VARIABLE owners RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND owners MATCHES "^([^:,]+)")
      set(package "${CMAKE_MATCH_1}")
    else()
      string(REPLACE ".so." "" package "${soname}")
    endif()
    get_property(packages GLOBAL PROPERTY TOVI_LOADED_PACKAGES)
    if(NOT package IN_LIST packages)
      set_property(GLOBAL APPEND PROPERTY TOVI_LOADED_PACKAGES "${package}")
    endif()
  endforeach()
  list(LENGTH arg_OPEN wanted)
  list(LENGTH opened found)
  if(NOT found EQUAL wanted)
    message(FATAL_ERROR "${group}: found ${opened} for ${arg_OPEN}")
  endif()
  list(JOIN opened ", " opened)
  file(CONFIGURE OUTPUT "${header}"
       CONTENT "#define TOVI_${upper}_LAZY 1\n#define TOVI_${upper}_SONAMES ${opened}\n")
  target_link_libraries(tovi_core PUBLIC ${CMAKE_DL_LIBS})
  set_property(GLOBAL APPEND PROPERTY TOVI_LOADING_HEADERS "${header}")
endfunction()
