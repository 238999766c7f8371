# cmake -DSOURCE=<file> -DDESTINATION=<file> -P copy_if_absent.cmake
# (or include()d with SOURCE and DESTINATION set, as at install time)
#
# Copies SOURCE to DESTINATION only when DESTINATION does not exist: the run
# folder's fuel.csv is the user's to edit, and a build must never write over
# it. When the two differ, says so (the shipped table may have gained a fuel)
# and leaves the user's file as it is.
if(NOT DEFINED SOURCE OR NOT DEFINED DESTINATION)
  message(FATAL_ERROR "usage: cmake -DSOURCE=<file> -DDESTINATION=<file> -P copy_if_absent.cmake")
endif()
if(NOT EXISTS "${DESTINATION}")
  get_filename_component(dir "${DESTINATION}" DIRECTORY)
  get_filename_component(name "${DESTINATION}" NAME)
  # Copied under a temporary name and renamed, so that an interrupted copy
  # never leaves a partial file that a later build would take for the user's.
  file(MAKE_DIRECTORY "${dir}")
  configure_file("${SOURCE}" "${dir}/.${name}.new" COPYONLY)
  file(RENAME "${dir}/.${name}.new" "${DESTINATION}")
else()
  file(SHA256 "${SOURCE}" shipped)
  file(SHA256 "${DESTINATION}" yours)
  if(NOT shipped STREQUAL yours)
    message(STATUS "${DESTINATION} differs from the shipped ${SOURCE}; kept as it is")
  endif()
endif()
