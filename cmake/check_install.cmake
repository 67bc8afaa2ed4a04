# Installs BUILD_DIR into a fresh PREFIX and checks the layout: the program and the runtime beside
# it, the link in bin, the desktop entry naming the icon and the window class, the icons.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
include(GNUInstallDirs)
set(lib "${PREFIX}/${CMAKE_INSTALL_LIBDIR}/quillet")
foreach(f "${lib}/quillet-desktop" "${lib}/zirvan-runtime"
          "${PREFIX}/share/applications/${IDENTIFIER}.desktop"
          "${PREFIX}/share/icons/hicolor/32x32/apps/${IDENTIFIER}.png"
          "${PREFIX}/share/icons/hicolor/128x128/apps/${IDENTIFIER}.png"
          "${PREFIX}/share/icons/hicolor/256x256/apps/${IDENTIFIER}.png")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(REAL_PATH "${PREFIX}/bin/quillet-desktop" target)
file(REAL_PATH "${lib}/quillet-desktop" program)
if(NOT IS_SYMLINK "${PREFIX}/bin/quillet-desktop" OR NOT target STREQUAL program)
  message(FATAL_ERROR "bin/quillet-desktop does not lead to ${program}")
endif()
file(READ "${PREFIX}/share/applications/${IDENTIFIER}.desktop" entry)
foreach(line "Icon=${IDENTIFIER}" "StartupWMClass=quillet-desktop" "Exec=quillet-desktop" "Type=Application")
  string(FIND "${entry}" "\n${line}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "the desktop entry lacks ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
