# caldric_add_plugin(NAME SOURCES...): a file-reader plug-in module for the
# CaldricImage host. Used by this project's own plug-ins and shipped in the
# package config, so a plug-in built elsewhere gets the same recipe:
#   - a MODULE library named NAME.so (no lib prefix), linked to Caldric::Image;
#   - hidden visibility and a version script, so it exports nothing by name;
#   - built into CALDRIC_PLUGIN_OUTPUT_DIRECTORY (default
#     <build>/lib/caldric/plugins, the host's layout: point CALDRIC_PLUGIN_PATH
#     there to try a plug-in before installing it);
#   - installed into CALDRIC_PLUGIN_INSTALL_DIR (relative to the install
#     prefix; default lib/caldric/plugins, where the host looks), with a run
#     path to the host library two folders up.
include_guard(GLOBAL)

set(CALDRIC_PLUGIN_VERSION_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/CaldricPlugin.map")
if(NOT DEFINED CALDRIC_PLUGIN_OUTPUT_DIRECTORY)
  set(CALDRIC_PLUGIN_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib/caldric/plugins")
endif()
if(NOT DEFINED CALDRIC_PLUGIN_INSTALL_DIR)
  set(CALDRIC_PLUGIN_INSTALL_DIR "lib/caldric/plugins")
endif()

function(caldric_add_plugin name)
  if(NOT ARGN)
    message(FATAL_ERROR "caldric_add_plugin(${name}): no source files")
  endif()
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE Caldric::Image)
  target_link_options(${name} PRIVATE "-Wl,--version-script=${CALDRIC_PLUGIN_VERSION_SCRIPT}")
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${CALDRIC_PLUGIN_VERSION_SCRIPT}"
    LIBRARY_OUTPUT_DIRECTORY "${CALDRIC_PLUGIN_OUTPUT_DIRECTORY}"
    # The module sits in <libdir>/caldric/plugins, the host library in <libdir>.
    INSTALL_RPATH "$ORIGIN/../.."
  )
  install(TARGETS ${name} LIBRARY DESTINATION "${CALDRIC_PLUGIN_INSTALL_DIR}")
endfunction()
