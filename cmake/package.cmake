# The Debian package, made by `cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (packaging/test-deb.sh does both). Library dependencies are
# computed by dpkg-shlibdeps; the configuration file is a conffile; the maintainer scripts make
# the system user and hand the unit to systemd the way debhelper would.
set(CPACK_PACKAGE_NAME brinewatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "brinewatch maintainers <maintainers@users.noreply.c-seed-48f40164.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prometheus exporter of container statistics")
set(CPACK_PACKAGE_DESCRIPTION
  "brinewatch asks a Docker-compatible container engine (Docker or podman) for\n\
the statistics of every running container on each scrape and serves CPU,\n\
memory and network figures per container in the Prometheus exposition\n\
formats, with a health check and an optional rate limit. It runs as an\n\
unprivileged system service.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "prometheus, docker.io | podman")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(bw_debian ${PROJECT_BINARY_DIR}/debian)
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script} ${bw_debian}/${script} COPYONLY)
endforeach()
file(WRITE ${bw_debian}/conffiles "${BW_CONFIG_DIR}/brinewatch-exporter.yaml\n${BW_DEFAULTS_FILE}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${bw_debian}/conffiles ${bw_debian}/postinst ${bw_debian}/prerm ${bw_debian}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian's changelog, written from CHANGELOG.md with this version on top (dated as the release,
# see install.cmake) and compressed as Debian wants it.
set(bw_changelog_md /dev/null)
if(EXISTS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  set(bw_changelog_md ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
endif()
set(bw_changelog_outputs ${bw_debian}/changelog)
if(BW_GZIP)
  list(APPEND bw_changelog_outputs ${bw_debian}/changelog.gz)
endif()
add_custom_command(OUTPUT ${bw_changelog_outputs}
  COMMAND ${CMAKE_COMMAND} -DAWK=${BW_AWK} -DSCRIPT=${PROJECT_SOURCE_DIR}/packaging/debian/changelog.awk
          -DINPUT=${bw_changelog_md} -DOUTPUT=${bw_debian}/changelog -DGZIP=${BW_GZIP}
          "-DVARS=package=${CPACK_PACKAGE_NAME};version=${PROJECT_VERSION};maintainer=${CPACK_PACKAGE_CONTACT};today=${BW_RELEASE_DATE}"
          -P ${PROJECT_SOURCE_DIR}/cmake/awk_filter.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog.awk ${PROJECT_SOURCE_DIR}/cmake/awk_filter.cmake
          ${PROJECT_SOURCE_DIR}/cmake/keep_output.cmake
          $<$<NOT:$<STREQUAL:${bw_changelog_md},/dev/null>>:${bw_changelog_md}>
  COMMENT "Writing Debian's changelog"
  VERBATIM)
add_custom_target(brinewatch_changelog ALL DEPENDS ${bw_debian}/changelog)
if(BW_GZIP)
  install(FILES ${bw_debian}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
include(CPack)
