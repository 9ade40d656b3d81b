# Sets BW_REVISION_USED: BW_REVISION when given; else the commit git names HEAD in the source
# tree, with the files that move when HEAD does among the configuration's dependencies; else
# "unknown" (a tarball, a copy without .git, no git).
set(BW_REVISION_USED "${BW_REVISION}")
if(NOT BW_REVISION_USED)
  set(BW_REVISION_USED unknown)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE bw_git_status
      OUTPUT_VARIABLE bw_git_head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(bw_git_status EQUAL 0 AND bw_git_head MATCHES "^[0-9a-f]+$")
      set(BW_REVISION_USED ${bw_git_head})
      # HEAD itself, the branch it names (a worktree keeps the two apart) and the packed refs.
      execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE bw_git_branch
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      foreach(bw_ref HEAD ${bw_git_branch} packed-refs)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path ${bw_ref}
          WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE bw_ref_path
          OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        get_filename_component(bw_ref_path "${bw_ref_path}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
        if(EXISTS "${bw_ref_path}")
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${bw_ref_path}")
        endif()
      endforeach()
    endif()
  endif()
endif()
