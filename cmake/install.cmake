# What `cmake --install` puts on a host: the program; its manual page and shell completions,
# written at build time by the program itself (--help-man, --completion-script-bash and
# --completion-script-zsh); the documentation and the monitoring examples; the production
# configuration at the program's built-in default path; the systemd unit.
include(GNUInstallDirs)

# The program reads /etc/tarn-exporter/brinewatch-exporter.yaml unless told otherwise, so the
# configuration goes there whatever the prefix.
set(BW_CONFIG_DIR "/etc/tarn-exporter" CACHE PATH "Directory of the installed configuration file")
set(BW_SYSTEMD_UNIT_DIR "/lib/systemd/system" CACHE PATH "Directory of the installed systemd unit")
set(BW_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
  CACHE PATH "Directory of the installed bash completion")
set(BW_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions"
  CACHE PATH "Directory of the installed zsh completion")
find_program(BW_GZIP gzip)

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
    COMMENT "Writing ${output} from brinewatch ${option}"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY bw_program_texts ${outputs})
endfunction()

bw_program_text(${bw_generated}/man/man1/brinewatch.1 --help-man COMPRESS)
bw_program_text(${bw_generated}/brinewatch.bash --completion-script-bash)
bw_program_text(${bw_generated}/_brinewatch --completion-script-zsh)
get_property(bw_texts GLOBAL PROPERTY bw_program_texts)
add_custom_target(brinewatch_texts ALL DEPENDS ${bw_texts})

# The unit names the installed paths of the program and its configuration.
set(BW_INSTALLED_BINARY ${CMAKE_INSTALL_FULL_BINDIR}/brinewatch)
set(BW_INSTALLED_CONFIG ${BW_CONFIG_DIR}/brinewatch-exporter.yaml)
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
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/deploy/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  PATTERN "*.test.yml" EXCLUDE)
