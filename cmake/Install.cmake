# The install layout (`cmake --install build --prefix DIR`), in the FHS places under DIR:
#   bin/vistrel                                   the program
#   lib/<multiarch>/vistrel/libkovanta.so         the video file library, private to the program
#   share/applications/vistrel.desktop            the desktop entry with its actions
#   share/icons/hicolor/scalable/apps/vistrel.svg the icon
#   share/vistrel/translations/*.qm               the translations, when there are any
#   share/man/man1/vistrel.1.gz                   the man page, written from the program's --help
#   share/doc/vistrel/copyright                   the licence, in Debian's copyright format
# Included after the program's folder, whose targets it installs.

# kovanta is the program's own library, not a public one: its interface still grows with
# the program, and nothing else links it. So no header, no pkg-config file and no
# development link; it lives in a folder of its own that the dynamic linker does not search,
# and the program finds it through a run path relative to itself, so a prefix can be moved.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(VISTREL_INSTALL_PRIVATE_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/vistrel")
else()
  set(VISTREL_INSTALL_PRIVATE_LIBDIR "lib/vistrel")
endif()
set(VISTREL_INSTALL_BINDIR "bin")
set(VISTREL_INSTALL_TRANSLATIONSDIR "share/vistrel/translations")
set(VISTREL_INSTALL_DOCDIR "share/doc/vistrel")

# The build tree keeps the program and its library side by side; only the installed copy
# looks in the private folder.
set_target_properties(vistrel PROPERTIES
  BUILD_RPATH "$ORIGIN"
  INSTALL_RPATH "$ORIGIN/../${VISTREL_INSTALL_PRIVATE_LIBDIR}"
  BUILD_RPATH_USE_ORIGIN ON
  BUILD_WITH_INSTALL_RPATH OFF)

install(TARGETS vistrel RUNTIME DESTINATION ${VISTREL_INSTALL_BINDIR})
install(TARGETS kovanta LIBRARY DESTINATION ${VISTREL_INSTALL_PRIVATE_LIBDIR} NAMELINK_SKIP)

# The desktop entry and the icon belong to the program's desktop integration; this is the one
# place that says where their sources are.
set(VISTREL_DESKTOP_SOURCE_DIR "")
foreach(Dir app/desktop app)
  if(EXISTS "${PROJECT_SOURCE_DIR}/${Dir}/vistrel.desktop.in")
    set(VISTREL_DESKTOP_SOURCE_DIR "${PROJECT_SOURCE_DIR}/${Dir}")
    break()
  endif()
endforeach()
if(NOT VISTREL_DESKTOP_SOURCE_DIR)
  message(FATAL_ERROR "vistrel.desktop.in is in neither app/desktop nor app; cmake/Install.cmake must be told where it went.")
endif()
configure_file("${VISTREL_DESKTOP_SOURCE_DIR}/vistrel.desktop.in" "${CMAKE_BINARY_DIR}/install/vistrel.desktop" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/install/vistrel.desktop" DESTINATION share/applications)
install(FILES "${VISTREL_DESKTOP_SOURCE_DIR}/vistrel.svg" DESTINATION share/icons/hicolor/scalable/apps)

# Translations: whoever builds Qt .qm files adds them to this global property
#   set_property(GLOBAL APPEND PROPERTY VISTREL_TRANSLATIONS ${CMAKE_CURRENT_BINARY_DIR}/vistrel_ko.qm)
# and the program looks for them in VISTREL_INSTALL_TRANSLATIONSDIR, relative to bin/..
# Nothing is installed while there are none.
get_property(VistrelTranslations GLOBAL PROPERTY VISTREL_TRANSLATIONS)
if(VistrelTranslations)
  install(FILES ${VistrelTranslations} DESTINATION ${VISTREL_INSTALL_TRANSLATIONSDIR})
endif()

# The man page is help2man's reading of the built program's own --help and --version, so
# the two cannot disagree. The saved settings are kept out of it, and a sanitizer build's
# leak report at exit would only fail the page.
find_program(VISTREL_HELP2MAN help2man)
find_program(VISTREL_GZIP gzip)
if(NOT VISTREL_HELP2MAN OR NOT VISTREL_GZIP)
  message(FATAL_ERROR "help2man and gzip write the man page; scripts/setup installs them.")
endif()
set(VistrelManDir "${CMAKE_BINARY_DIR}/install/man")
file(MAKE_DIRECTORY "${VistrelManDir}/config")
add_custom_command(
  OUTPUT "${VistrelManDir}/vistrel.1.gz"
  COMMAND ${CMAKE_COMMAND} -E env "XDG_CONFIG_HOME=${VistrelManDir}/config" ASAN_OPTIONS=detect_leaks=0
          ${VISTREL_HELP2MAN} --no-info --section=1 "--name=screen recorder for X11 and PulseAudio" --output=vistrel.1 $<TARGET_FILE:vistrel>
  # -n: no name or time in the gzip header, so the same page gives the same bytes.
  COMMAND ${VISTREL_GZIP} -9nf vistrel.1
  WORKING_DIRECTORY "${VistrelManDir}"
  DEPENDS vistrel kovanta
  COMMENT "Writing the man page vistrel.1 from vistrel --help"
  VERBATIM)
add_custom_target(vistrel_man ALL DEPENDS "${VistrelManDir}/vistrel.1.gz")
install(FILES "${VistrelManDir}/vistrel.1.gz" DESTINATION share/man/man1)

install(FILES "${PROJECT_SOURCE_DIR}/cmake/package/copyright" DESTINATION ${VISTREL_INSTALL_DOCDIR})
