# The Debian package: `cpack -G DEB` (or `cpack --config build/CPackConfig.cmake`) packs
# the install layout of cmake/Install.cmake under /usr. scripts/package makes it from a
# clean Release build.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vistrel")
set(CPACK_PACKAGE_VENDOR "The Vistrel developers")
set(CPACK_PACKAGE_CONTACT "The Vistrel developers <dev@vistrel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen recorder for X11 and PulseAudio")
# The long description, in lines that fit a terminal.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Vistrel records the screen, a monitor, a window or a region, with the mouse"
  "cursor and the sound of a microphone or of the computer, into an AVI file"
  "(H.264 and MP3) that common players open. It has one small window with Start,"
  "Stop and a live preview, a command line for scripts, global hotkeys and a"
  "tray icon.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The libraries the program and kovanta link are found by dpkg-shlibdeps, with the versions
# their packages ask for. Qt loads its X11 platform plugin at run time, which no linked
# library names, so that package is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# A sound server to record from, and a font with Hangul for the program's Korean messages.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, fonts-alee | fonts-nanum | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_SOURCE_GENERATOR "TXZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "\\\\.avi$" "/Testing/")

include(CPack)
