# Run by cpack after it has installed into its staging folder and before it
# builds the package: gzips every manual page there, as Debian packages hold
# them (man finds caldric.1.gz as it finds caldric.1).
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man[1-9]/*.[1-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()
