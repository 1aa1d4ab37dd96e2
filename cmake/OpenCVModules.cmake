# Debian's per-module OpenCV -dev packages ship headers and libraries but no
# CMake package file (that comes with the all-modules libopencv-dev), so the
# modules we use are found one by one as imported targets opencv_<module>.
find_path(OpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)

function(fencecount_find_opencv_module module required)
  if(TARGET opencv_${module})
    return()
  endif()
  find_library(OpenCV_${module}_LIBRARY NAMES opencv_${module})
  if(NOT OpenCV_${module}_LIBRARY)
    if(required)
      message(FATAL_ERROR "OpenCV module ${module} not found: run scripts/setup.sh")
    endif()
    return()
  endif()
  add_library(opencv_${module} SHARED IMPORTED)
  set_target_properties(opencv_${module} PROPERTIES
    IMPORTED_LOCATION ${OpenCV_${module}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${OpenCV_INCLUDE_DIR})
endfunction()

foreach(module core imgproc video)
  fencecount_find_opencv_module(${module} TRUE)
endforeach()
foreach(module videoio imgcodecs)
  fencecount_find_opencv_module(${module} FALSE)
endforeach()
