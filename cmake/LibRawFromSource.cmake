# The fuzz build's libraw: the same library as the system's, compiled from Debian's source package
# (scripts/fetch-libraw-source.sh unpacks it and applies Debian's patches) with the fuzzer's
# instrumentation, so that the raw conversion target sees the edges inside libraw. Debian builds
# it with libjpeg and lcms2, and so does this. Defines the target tavric_libraw.
function(tavric_libraw_from_source source_dir)
  # The library's own object lists (of the plain and the thread-safe build, which Makefile.dist
  # keeps apart and which each miss a file the other has), so that only its files are compiled:
  # the tree also holds files that include others whole. A list ends at its first line without a
  # continuing backslash.
  file(STRINGS "${source_dir}/Makefile.dist" lines)
  set(objects "")
  set(in_list FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^LIB_(MT_)?OBJECTS=")
      set(in_list TRUE)
    endif()
    if(in_list)
      string(REGEX MATCHALL "object/[A-Za-z0-9_]+(\\.mt)?\\.o" found "${line}")
      foreach(object IN LISTS found)
        string(REGEX REPLACE "object/([A-Za-z0-9_]+)(\\.mt)?\\.o" "\\1" object "${object}")
        list(APPEND objects "${object}")
      endforeach()
      if(NOT line MATCHES "\\\\$")
        set(in_list FALSE)
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES objects)
  file(GLOB_RECURSE candidates "${source_dir}/src/*.cpp")
  set(sources "")
  foreach(object IN LISTS objects)
    set(name "${object}.cpp")
    set(found "")
    foreach(candidate IN LISTS candidates)
      get_filename_component(candidate_name "${candidate}" NAME)
      if(candidate_name STREQUAL name)
        set(found "${candidate}")
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "libraw source: ${name} of Makefile.dist is missing in ${source_dir}/src")
    endif()
    list(APPEND sources "${found}")
  endforeach()
  add_library(tavric_libraw STATIC ${sources})
  target_include_directories(tavric_libraw SYSTEM BEFORE PUBLIC "${source_dir}")
  target_compile_definitions(tavric_libraw PRIVATE USE_JPEG USE_JPEG8 USE_LCMS2)
  # Not this project's code: its warnings are libraw's.
  target_compile_options(tavric_libraw PRIVATE -w)
  # Optimising the DCB demosaic with the sanitizers takes clang a quarter of an hour; the
  # conversion never asks for that demosaic, so it is left unoptimised.
  set_source_files_properties("${source_dir}/src/demosaic/dcb_demosaic.cpp" PROPERTIES COMPILE_OPTIONS -O0)
  target_link_libraries(tavric_libraw PUBLIC PkgConfig::JPEG PkgConfig::LCMS2 Threads::Threads)
endfunction()
