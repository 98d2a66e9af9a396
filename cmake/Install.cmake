# The installed SDK beyond the targets' own install rules: the CMake package
# (exported targets, version file, plug-in recipe), the pkg-config file and the
# documentation. Everything is relative to the prefix, so an installed tree
# works wherever it is moved.
include(CMakePackageConfigHelpers)

set(CALDRIC_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/CaldricImage)

install(EXPORT CaldricImageTargets
  NAMESPACE Caldric::
  DESTINATION ${CALDRIC_CMAKE_INSTALL_DIR}
)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/CaldricImageConfig.cmake.in
  ${CMAKE_BINARY_DIR}/CaldricImageConfig.cmake
  INSTALL_DESTINATION ${CALDRIC_CMAKE_INSTALL_DIR}
  PATH_VARS CALDRIC_PLUGIN_INSTALL_DIR
)
# While the major version is 0, only the same minor version is compatible:
# 0.2 may change the interfaces of 0.1. From 1.0 on, the same major version.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(CALDRIC_COMPATIBILITY SameMinorVersion)
else()
  set(CALDRIC_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file(${CMAKE_BINARY_DIR}/CaldricImageConfigVersion.cmake
  COMPATIBILITY ${CALDRIC_COMPATIBILITY}
)
install(FILES
  ${CMAKE_BINARY_DIR}/CaldricImageConfig.cmake
  ${CMAKE_BINARY_DIR}/CaldricImageConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/CaldricPlugin.cmake
  ${CMAKE_CURRENT_LIST_DIR}/CaldricPlugin.map
  DESTINATION ${CALDRIC_CMAKE_INSTALL_DIR}
)

# pkg-config finds the prefix from the .pc file's own folder.
file(RELATIVE_PATH CALDRIC_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" CALDRIC_PC_TO_PREFIX "${CALDRIC_PC_TO_PREFIX}")
foreach(library image render)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/caldric-${library}.pc.in
    ${CMAKE_BINARY_DIR}/caldric-${library}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/caldric-${library}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README's links into docs/ hold in the installed copy too.
file(GLOB CALDRIC_DOCUMENTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${CALDRIC_DOCUMENTS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# man caldric: the page is installed as it is (man -l PREFIX/share/man/man1/caldric.1
# reads it); the .deb holds it gzipped, as Debian's are (Package.cmake).
if(TARGET caldric)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/caldric.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
