# What `cmake --install` puts on a host: the program; its manual page (the option list the
# program prints with --help-man inside the page of packaging/man/) and shell completions
# (--completion-script-bash and --completion-script-zsh), written at build time; the
# documentation, the licence, the example configuration and the monitoring examples; the
# production configuration at the program's built-in default path; the systemd unit.
include(GNUInstallDirs)
# Directories made on the way get rwxr-xr-x whatever the installer's umask, as files get their
# modes from the rules below; the package's bytes then do not depend on who built it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The program reads /etc/tarn-exporter/brinewatch-exporter.yaml unless told otherwise, so the
# configuration goes there whatever the prefix.
set(BW_CONFIG_DIR "/etc/tarn-exporter" CACHE PATH "Directory of the installed configuration file")
# The unit's environment file, where Debian's services keep theirs.
set(BW_DEFAULTS_FILE "/etc/default/brinewatch" CACHE FILEPATH "Installed environment file of the unit")
# systemd reads units and tmpfiles.d only under /usr, /usr/local and /etc: under another prefix
# (/opt) they go to /etc, as the configuration does.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(bw_systemd_base "${CMAKE_INSTALL_PREFIX}/lib")
else()
  set(bw_systemd_base "/etc")
endif()
set(BW_SYSTEMD_UNIT_DIR "${bw_systemd_base}/systemd/system"
  CACHE PATH "Directory of the installed systemd unit")
set(BW_TMPFILES_DIR "${bw_systemd_base}/tmpfiles.d"
  CACHE PATH "Directory of the installed tmpfiles.d entry (the log directory)")
# Debian's package states the licence in its copyright file, which points to Debian's own copy.
option(BW_INSTALL_LICENSE "Install LICENSE beside the documentation" ON)
set(BW_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
  CACHE PATH "Directory of the installed bash completion")
set(BW_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions"
  CACHE PATH "Directory of the installed zsh completion")
find_program(BW_GZIP gzip)
find_program(BW_AWK NAMES mawk gawk awk REQUIRED)

# The release date: that of this version's section in CHANGELOG.md; a version still being made
# takes the build's date (SOURCE_DATE_EPOCH when it is set, so that two builds agree).
set(BW_RELEASE_DATE "")
if(EXISTS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md bw_release_line
    REGEX "^## \\[${PROJECT_VERSION}\\] - [0-9]+-[0-9]+-[0-9]+")
  if(bw_release_line MATCHES "([0-9]+-[0-9]+-[0-9]+)")
    set(BW_RELEASE_DATE ${CMAKE_MATCH_1})
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
endif()
if(NOT BW_RELEASE_DATE)
  string(TIMESTAMP BW_RELEASE_DATE "%Y-%m-%d" UTC)
endif()

set(bw_generated ${PROJECT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${bw_generated}/man/man1)

# A text the program prints through one of its hidden options, as a file of the build; with
# COMPRESS, also gzipped beside it.
function(bw_program_text output option)
  cmake_parse_arguments(T "COMPRESS" "" "" ${ARGN})
  set(outputs ${output})
  set(gzip "")
  if(T_COMPRESS AND BW_GZIP)
    list(APPEND outputs ${output}.gz)
    set(gzip ${BW_GZIP})
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:brinewatch> -DOPTION=${option}
            -DOUTPUT=${output} -DGZIP=${gzip} -P ${PROJECT_SOURCE_DIR}/cmake/program_output.cmake
    DEPENDS brinewatch ${PROJECT_SOURCE_DIR}/cmake/program_output.cmake
            ${PROJECT_SOURCE_DIR}/cmake/keep_output.cmake
    COMMENT "Writing ${output} from brinewatch ${option}"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY bw_program_texts ${outputs})
endfunction()

bw_program_text(${bw_generated}/brinewatch-options.1 --help-man)
# The manual page: the program's option list inside the page of packaging/man/, with the keys
# of the example configuration and the installed paths (hyphens escaped for roff).
foreach(bw_path DOCDIR UNIT DEFAULTS)
  if(bw_path STREQUAL DOCDIR)
    set(bw_value ${CMAKE_INSTALL_FULL_DOCDIR})
  elseif(bw_path STREQUAL UNIT)
    set(bw_value ${BW_SYSTEMD_UNIT_DIR}/brinewatch.service)
  else()
    set(bw_value ${BW_DEFAULTS_FILE})
  endif()
  string(REPLACE "-" "\\-" BW_MAN_${bw_path} "${bw_value}")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/packaging/man/brinewatch.1.in ${bw_generated}/brinewatch.1.in
  @ONLY)
set(bw_man ${bw_generated}/man/man1/brinewatch.1)
set(bw_man_outputs ${bw_man})
if(BW_GZIP)
  list(APPEND bw_man_outputs ${bw_man}.gz)
endif()
add_custom_command(OUTPUT ${bw_man_outputs}
  COMMAND ${CMAKE_COMMAND} -DAWK=${BW_AWK} -DSCRIPT=${PROJECT_SOURCE_DIR}/packaging/man/assemble.awk
          -DINPUT=${bw_generated}/brinewatch-options.1 -DOUTPUT=${bw_man} -DGZIP=${BW_GZIP}
          "-DVARS=template=${bw_generated}/brinewatch.1.in;example=${PROJECT_SOURCE_DIR}/examples/brinewatch.yaml"
          -P ${PROJECT_SOURCE_DIR}/cmake/awk_filter.cmake
  DEPENDS ${bw_generated}/brinewatch-options.1 ${bw_generated}/brinewatch.1.in
          ${PROJECT_SOURCE_DIR}/packaging/man/assemble.awk ${PROJECT_SOURCE_DIR}/examples/brinewatch.yaml
          ${PROJECT_SOURCE_DIR}/cmake/awk_filter.cmake ${PROJECT_SOURCE_DIR}/cmake/keep_output.cmake
  COMMENT "Writing the manual page ${bw_man}"
  VERBATIM)
set_property(GLOBAL APPEND PROPERTY bw_program_texts ${bw_man_outputs})
bw_program_text(${bw_generated}/brinewatch.bash --completion-script-bash)
bw_program_text(${bw_generated}/_brinewatch --completion-script-zsh)
get_property(bw_texts GLOBAL PROPERTY bw_program_texts)
add_custom_target(brinewatch_texts ALL DEPENDS ${bw_texts})

# The unit names the installed paths of the program and its configuration.
set(BW_INSTALLED_BINARY ${CMAKE_INSTALL_FULL_BINDIR}/brinewatch)
set(BW_INSTALLED_CONFIG ${BW_CONFIG_DIR}/brinewatch-exporter.yaml)
set(BW_INSTALLED_DEFAULTS ${BW_DEFAULTS_FILE})
configure_file(${PROJECT_SOURCE_DIR}/packaging/brinewatch.service.in
  ${bw_generated}/brinewatch.service @ONLY)

install(TARGETS brinewatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(BW_GZIP)
  install(FILES ${bw_generated}/man/man1/brinewatch.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${bw_generated}/man/man1/brinewatch.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${bw_generated}/brinewatch.bash DESTINATION ${BW_BASH_COMPLETION_DIR}
  RENAME brinewatch)
install(FILES ${bw_generated}/_brinewatch DESTINATION ${BW_ZSH_COMPLETION_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/brinewatch-exporter.yaml
  DESTINATION ${BW_CONFIG_DIR})
install(FILES ${bw_generated}/brinewatch.service DESTINATION ${BW_SYSTEMD_UNIT_DIR})
get_filename_component(bw_defaults_dir ${BW_DEFAULTS_FILE} DIRECTORY)
get_filename_component(bw_defaults_name ${BW_DEFAULTS_FILE} NAME)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/brinewatch.default DESTINATION ${bw_defaults_dir}
  RENAME ${bw_defaults_name})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/brinewatch.tmpfiles DESTINATION ${BW_TMPFILES_DIR}
  RENAME brinewatch.conf)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(BW_INSTALL_LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/examples/brinewatch.yaml
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/deploy/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  PATTERN "*.test.yml" EXCLUDE)
