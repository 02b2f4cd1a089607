# What `cmake --install` puts under the prefix (components: sdk = libraries, headers, CMake
# package and pkg-config file; tools; python), the CMake package and pkg-config file that let
# other projects use it, and the Debian package made from the same files (`cpack -G DEB`).
# Included last by the top-level CMakeLists, when every target exists.
include(CMakePackageConfigHelpers)

set(PAVEX_INSTALL_LIBDIR lib)
set(PAVEX_INSTALL_PYTHONDIR lib/python3/dist-packages/pavex)
set(PAVEX_INSTALL_CMAKEDIR lib/cmake/pavex)

# Public headers: the interface, the C++ layer and the wire records the interface names.
file(GLOB_RECURSE pavex_records_header
  "${PROJECT_SOURCE_DIR}/protocol/*/include/pavex/camera_records.h"
  "${PROJECT_SOURCE_DIR}/protocol/include/pavex/camera_records.h")
list(REMOVE_DUPLICATES pavex_records_header)
install(FILES
  pavex_cam/include/pavex/pcamera.h
  pavex_camera/include/pavex/camera.hpp
  pavex_camera/include/pavex/frame_time.hpp
  pavex_camera/include/pavex/log.hpp
  pavex_camera/include/pavex/network.hpp
  pavex_camera/include/pavex/settings.hpp
  pavex_camera/include/pavex/stream.hpp
  ${pavex_records_header}
  DESTINATION include/pavex COMPONENT sdk)
install(DIRECTORY IpWright/sdk/include/ipwright DESTINATION include COMPONENT sdk)
install(FILES protocol/netconfig/include/pavex/protocol/netconfig_codec.h
  DESTINATION include/pavex/protocol COMPONENT sdk)
install(DIRECTORY enumerate/include/ DESTINATION include COMPONENT sdk)

# Installed programs find the installed libraries beside them.
set(pavex_libraries pavexcam pavex_camera enumerate)
set(pavex_tools pavex pavex_capture pavex_cam_example pavex_emulator ipwright_cmd raysight
  ipwright_network_gui pavex_viewer pavex_gev)
foreach(target IN LISTS pavex_tools)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../${PAVEX_INSTALL_LIBDIR}")
    install(TARGETS ${target} RUNTIME DESTINATION bin COMPONENT tools)
  endif()
endforeach()
# The line-laser library stand-in goes with the tool that loads it.
if(TARGET raysight_sdk)
  set_target_properties(raysight_sdk PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS raysight_sdk LIBRARY DESTINATION ${PAVEX_INSTALL_LIBDIR} COMPONENT tools)
endif()
foreach(target IN LISTS pavex_libraries)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${target} LIBRARY DESTINATION ${PAVEX_INSTALL_LIBDIR} COMPONENT sdk)
  endif()
endforeach()
# The network configuration library is static; it, its protocol texts, our datagram layer and
# the logger it needs go as archives.
foreach(target IN ITEMS ipwright_network pavex_protocol_netconfig pavex_net_udp easylogging)
  if(TARGET ${target})
    install(TARGETS ${target} ARCHIVE DESTINATION ${PAVEX_INSTALL_LIBDIR} COMPONENT sdk)
  endif()
endforeach()

if(TARGET pavex_python)
  set_target_properties(pavex_python PROPERTIES INSTALL_RPATH "$ORIGIN/../../..")
  install(TARGETS pavex_python LIBRARY DESTINATION ${PAVEX_INSTALL_PYTHONDIR} COMPONENT python)
  install(FILES ${PAVEX_PYTHON_FILES} DESTINATION ${PAVEX_INSTALL_PYTHONDIR} COMPONENT python)
endif()

configure_file(cmake/pavexConfig.cmake.in "${PROJECT_BINARY_DIR}/pavexConfig.cmake" @ONLY)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/pavexConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/pavexConfig.cmake"
  "${PROJECT_BINARY_DIR}/pavexConfigVersion.cmake"
  DESTINATION ${PAVEX_INSTALL_CMAKEDIR} COMPONENT sdk)
configure_file(cmake/pavexcam.pc.in "${PROJECT_BINARY_DIR}/pavexcam.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/pavexcam.pc" DESTINATION ${PAVEX_INSTALL_LIBDIR}/pkgconfig
  COMPONENT sdk)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pavex-sdk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Pavex 3D camera SDK: camera library, C++ layer, Python package and tools")
set(CPACK_PACKAGE_CONTACT "Pavex SDK maintainers <sdk@pavex.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Shared-library dependencies come from dpkg-shlibdeps; what the Python package and the
# headers need at run and build time is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-numpy, libopencv-dev")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
include(CPack)
