# OpenCV 4.6 of Debian (core and imgproc) as the imported target tavro_opencv. Debian's
# -dev packages of the single modules ship no CMake package file, so the headers and the
# libraries are found directly. Included by every folder that needs it; defined once.
if(NOT TARGET tavro_opencv)
  find_path(TAVRO_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
  find_library(TAVRO_OPENCV_CORE_LIB opencv_core REQUIRED)
  find_library(TAVRO_OPENCV_IMGPROC_LIB opencv_imgproc REQUIRED)
  add_library(tavro_opencv INTERFACE IMPORTED GLOBAL)
  target_include_directories(tavro_opencv SYSTEM INTERFACE ${TAVRO_OPENCV_INCLUDE_DIR})
  target_link_libraries(tavro_opencv INTERFACE ${TAVRO_OPENCV_IMGPROC_LIB} ${TAVRO_OPENCV_CORE_LIB})
endif()
