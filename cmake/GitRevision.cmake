# Included by the build-time header scripts: sets _head to the commit of SRC
# (empty outside git, or "" when git is missing) and _dirty to the list of
# local changes to tracked files (empty when clean), and provides
# kestralon_write_if_changed(<file> <text>), which leaves a header alone when
# its text did not change so nothing rebuilds needlessly.
set(_head "")
set(_dirty "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SRC} rev-parse HEAD
                  OUTPUT_VARIABLE _head OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _rc ERROR_QUIET)
  if(_rc EQUAL 0)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SRC} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE _dirty OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  else()
    set(_head "")
  endif()
endif()

function(kestralon_write_if_changed file text)
  if(EXISTS ${file})
    file(READ ${file} _old)
    if(_old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()
