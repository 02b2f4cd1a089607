# The calibration-board check: part of pavexcam_core. CCTag, when installed, checks the ring
# markers' identifiers (our detector places them); its headers and compile definitions stay
# inside one source of a library of its own.
target_sources(pavexcam_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../calibration_board_slots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_accuracy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/circle_grid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overexposure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rigid_fit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ring_markers.cpp)

if(PAVEX_WITH_CCTAG)
  find_package(CCTag CONFIG REQUIRED)
  add_library(pavexcam_cctag STATIC ${CMAKE_CURRENT_LIST_DIR}/cctag_detector.cpp)
  target_include_directories(pavexcam_cctag PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(pavexcam_cctag PRIVATE CCTag::CCTag opencv_core)
  set_target_properties(pavexcam_cctag PROPERTIES CXX_VISIBILITY_PRESET hidden
                                                  VISIBILITY_INLINES_HIDDEN ON
                                                  POSITION_INDEPENDENT_CODE ON)
  pavex_target_warnings(pavexcam_cctag)
  target_link_libraries(pavexcam_core PRIVATE pavexcam_cctag)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ring_markers.cpp
                              PROPERTIES COMPILE_DEFINITIONS PAVEX_WITH_CCTAG)
  message(STATUS "pavexcam: ring markers placed by our detector, identifiers checked by CCTag")
else()
  message(STATUS "pavexcam: ring markers detected by our own detector (built without CCTag)")
endif()
