# Where `cmake --install` puts the programs, their icons, desktop entry, file
# type, AppStream record, manual pages and the shell completion. Included
# from the top level once every program target exists: tvd always, the
# viewer and the rest when the GUI is built.
include(GNUInstallDirs)
install(TARGETS tvd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/completion/tvd
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
if(NOT TARGET torvane)
  return()
endif()
install(TARGETS torvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/torvane.ico DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
  foreach(size 16 32 48)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/torvane-${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      RENAME torvane.png)
  endforeach()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/torvane.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/torvane.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/torvane-mime.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME torvane.xml)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/torvane.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME org.quillfen.torvane.metainfo.xml)

  # The manual pages are made from the help the programs print.
  set(torvane_man ${CMAKE_BINARY_DIR}/man)
  set(torvane_make_man ${CMAKE_CURRENT_LIST_DIR}/man/make-man.sh)
  add_custom_command(OUTPUT ${torvane_man}/torvane.1 ${torvane_man}/tvd.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${torvane_man}
    COMMAND sh ${torvane_make_man} $<TARGET_FILE:torvane> torvane
      "viewer for hardware article catalogues and CHM books" ${PROJECT_VERSION} ${torvane_man}/torvane.1
    COMMAND sh ${torvane_make_man} $<TARGET_FILE:tvd> tvd
      "the Torvane catalogue tool" ${PROJECT_VERSION} ${torvane_man}/tvd.1
    DEPENDS torvane tvd ${torvane_make_man}
    COMMENT "Manual pages from the programs' help")
  add_custom_target(torvane_man ALL DEPENDS ${torvane_man}/torvane.1 ${torvane_man}/tvd.1)
  install(FILES ${torvane_man}/torvane.1 ${torvane_man}/tvd.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
