# Where `cmake --install` puts the programs, the viewer's icons and its
# desktop entry. Included from the top level once every program target exists:
# tvd always, the viewer when the GUI is built.
include(GNUInstallDirs)
install(TARGETS tvd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET torvane)
  install(TARGETS torvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(WIN32)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/torvane.ico DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    foreach(size 16 32 48)
      install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/torvane-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME torvane.png)
    endforeach()
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/torvane.desktop
      DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  endif()
endif()
