find_package(Threads REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)

# Makes the targets opencv_<module> available. Debian ships OpenCV's CMake package only with
# libopencv-dev, which pulls in every module, so without it the libraries are found one by one.
function(nimbrel_find_opencv)
  find_package(OpenCV 4 QUIET COMPONENTS ${ARGN})
  foreach(module IN LISTS ARGN)
    if(NOT TARGET opencv_${module})
      find_path(NIMBREL_OPENCV_INCLUDE opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
      find_library(NIMBREL_OPENCV_${module} opencv_${module} REQUIRED)
      add_library(opencv_${module} SHARED IMPORTED)
      set_target_properties(opencv_${module} PROPERTIES
        IMPORTED_LOCATION ${NIMBREL_OPENCV_${module}}
        INTERFACE_INCLUDE_DIRECTORIES ${NIMBREL_OPENCV_INCLUDE})
      if(NOT module STREQUAL "core")
        target_link_libraries(opencv_${module} INTERFACE opencv_core)
      endif()
    endif()
  endforeach()
endfunction()

nimbrel_find_opencv(core imgproc calib3d)
