# The calibration-board check: part of pavex_imaging. CCTag, when installed, checks the ring
# markers' identifiers (our detector places them); its headers and compile definitions stay
# inside one source of a library of its own.
target_sources(pavex_imaging PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/board_accuracy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/circle_grid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overexposure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rigid_fit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ring_markers.cpp)

if(PAVEX_WITH_CCTAG)
  find_package(CCTag CONFIG REQUIRED)
  add_library(pavex_imaging_cctag STATIC ${CMAKE_CURRENT_LIST_DIR}/cctag_detector.cpp)
  target_include_directories(pavex_imaging_cctag PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../include)
  target_link_libraries(pavex_imaging_cctag PRIVATE CCTag::CCTag opencv_core)
  set_target_properties(pavex_imaging_cctag PROPERTIES CXX_VISIBILITY_PRESET hidden
                                                  VISIBILITY_INLINES_HIDDEN ON
                                                  POSITION_INDEPENDENT_CODE ON)
  pavex_target_warnings(pavex_imaging_cctag)
  target_link_libraries(pavex_imaging PRIVATE pavex_imaging_cctag)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ring_markers.cpp
                              PROPERTIES COMPILE_DEFINITIONS PAVEX_WITH_CCTAG)
  message(STATUS "pavex_imaging: ring markers placed by our detector, identifiers checked by CCTag")
else()
  message(STATUS "pavex_imaging: ring markers detected by our own detector (built without CCTag)")
endif()
