# cpack -G DEB (run in the build folder) makes caldric_<version>_<arch>.deb
# from the same install rules, installed under /usr. Depends: comes from
# dpkg-shlibdeps on the packaged programs and modules.
set(CPACK_PACKAGE_NAME caldric)
set(CPACK_PACKAGE_VENDOR "The Caldric developers")
set(CPACK_PACKAGE_CONTACT "The Caldric developers <caldric@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "GIF reader plug-in, the CaldricImage host library and the caldric command")
set(CPACK_PACKAGE_DESCRIPTION
  "caldric reads GIF files (and any format a plug-in adds) and writes their frames as PNG or EXR. CaldricImage is the host library it is built on, with its headers, CMake package and pkg-config file for programs and plug-ins of your own.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_STRIP_FILES ON)  # as Debian packages are
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds libCaldricImage and libCaldricRender in the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
# The Python package under /usr/lib/python3/dist-packages is built for one
# Python (its extension's ABI) and reads frames into NumPy arrays; Dask is
# only for caldric.dask. CPack adds these to what dpkg-shlibdeps finds.
if(TARGET _caldric)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3 (>= ${CALDRIC_PYTHON_VERSION}), python3-numpy")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-distributed")
endif()
# Debian's manual pages are gzipped (-9n: no name or time stamp, so the
# package is the same for the same sources).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/CompressManPages.cmake)
include(CPack)
