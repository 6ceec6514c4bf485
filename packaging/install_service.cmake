# Runs at install time (cmake --install, CPack): installs the unit and the configuration where
# the installed daemon will look for them. Under the prefix /usr (the Debian package) the home
# directory (ZIVAZ_ROOT) is /etc/callbot; under any other prefix it is <prefix>/etc/callbot.
# Set by the build: VEK_PACKAGING_SOURCE_DIR, VEK_PACKAGING_BINARY_DIR, VEK_BINDIR and VEK_DOCDIR
# (the last two relative to the prefix).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(CALLBOT_HOME /etc/callbot)
else()
  set(CALLBOT_HOME ${CMAKE_INSTALL_PREFIX}/etc/callbot)
endif()
set(CALLBOTD_PROGRAM ${CMAKE_INSTALL_PREFIX}/${VEK_BINDIR}/callbotd)
set(CALLBOT_DOC ${CMAKE_INSTALL_PREFIX}/${VEK_DOCDIR}/README.md)
configure_file(${VEK_PACKAGING_SOURCE_DIR}/callbotd.service.in
  ${VEK_PACKAGING_BINARY_DIR}/installed/callbotd.service @ONLY)
file(INSTALL ${VEK_PACKAGING_BINARY_DIR}/installed/callbotd.service
  DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
file(INSTALL ${VEK_PACKAGING_BINARY_DIR}/vekbot.xml DESTINATION ${CALLBOT_HOME}/config)
