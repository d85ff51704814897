# The executables allocate through jemalloc with transparent huge pages: parsing and writing
# large documents touches tens of megabytes, and faulting them in 4 KiB at a time costs more
# than the work itself. Sanitizer and fuzz builds keep their own allocator.
option(TOVI_JEMALLOC "Link the executables with jemalloc" ON)
if(TOVI_SANITIZE OR TOVI_FUZZ)
  set(TOVI_JEMALLOC OFF)
endif()
if(TOVI_JEMALLOC)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
  add_library(tovi_allocator OBJECT ${PROJECT_SOURCE_DIR}/src/App/Allocator.cpp)
  target_link_libraries(tovi_allocator PUBLIC PkgConfig::JEMALLOC)
endif()

# tovi_use_allocator(<executable>)
function(tovi_use_allocator target)
  if(TARGET tovi_allocator)
    target_link_libraries(${target} PRIVATE tovi_allocator)
  endif()
endfunction()
