# Writes the page's 6 files into OUT, and removes any other file there: each is
# either the file of that name in SRC or, when SRC holds a folder named after
# the file's stem, that folder's fragments (NNN-name.ext) joined in name order;
# a folder NNN-name/ among them is joined the same way at its place. A
# fragment NNN-name.ext.in gets the build's settings put in for its @NAME@
# marks. Every file comes out with CR LF line ends. Run as:
#   cmake -DSRC=<ui> -DOUT=<build/ui> -DVARNEL_HOME_SERVER_URL=... \
#         -DVARNEL_HOME_SERVER_PIN=... -DVARNEL_NOTICE_URL=... -P build-page.cmake
cmake_minimum_required(VERSION 3.25)

# The settings land inside JavaScript string literals: only these forms.
if(NOT "${VARNEL_HOME_SERVER_URL}" MATCHES "^(wss?://[^\"\\ \t<>]+)?$")
  message(FATAL_ERROR "VARNEL_HOME_SERVER_URL must be empty or a ws:// or wss:// address: '${VARNEL_HOME_SERVER_URL}'")
endif()
string(LENGTH "${VARNEL_HOME_SERVER_PIN}" _pin_length)
if(NOT "${VARNEL_HOME_SERVER_PIN}" MATCHES "^[0-9a-fA-F]*$" OR NOT (_pin_length EQUAL 0 OR _pin_length EQUAL 64))
  message(FATAL_ERROR "VARNEL_HOME_SERVER_PIN must be empty or 64 hexadecimal digits: '${VARNEL_HOME_SERVER_PIN}'")
endif()
if(NOT "${VARNEL_NOTICE_URL}" MATCHES "^(https://[^\"\\ \t<>]+)?$")
  message(FATAL_ERROR "VARNEL_NOTICE_URL must be empty or an https:// address: '${VARNEL_NOTICE_URL}'")
endif()

set(_files index.html style.css i18n.js privacy.js app.js bridge.js)

# The fragments of DIR in name order into OUT_VAR, a fragment folder's own
# fragments at its place.
function(_page_fragments dir ext out_var)
  file(GLOB _entries LIST_DIRECTORIES true "${dir}/[0-9][0-9][0-9]-*")
  list(SORT _entries)
  set(_found "")
  foreach(_entry IN LISTS _entries)
    if(IS_DIRECTORY "${_entry}")
      _page_fragments("${_entry}" "${ext}" _inner)
      if(NOT _inner)
        message(FATAL_ERROR "the folder ${_entry} holds no NNN-name${ext} fragment")
      endif()
      list(APPEND _found ${_inner})
    elseif(_entry MATCHES "/[0-9][0-9][0-9]-[^/]*\\${ext}(\\.in)?$")
      list(APPEND _found "${_entry}")
    endif()
  endforeach()
  set(${out_var} "${_found}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY "${OUT}")
foreach(_name IN LISTS _files)
  get_filename_component(_stem "${_name}" NAME_WE)
  get_filename_component(_ext "${_name}" LAST_EXT)
  if(EXISTS "${SRC}/${_name}" AND IS_DIRECTORY "${SRC}/${_stem}")
    message(FATAL_ERROR "${_name}: both ${SRC}/${_name} and the folder ${SRC}/${_stem} exist; keep one")
  endif()
  if(IS_DIRECTORY "${SRC}/${_stem}")
    _page_fragments("${SRC}/${_stem}" "${_ext}" _parts)
    if(NOT _parts)
      message(FATAL_ERROR "${_name}: the folder ${SRC}/${_stem} holds no NNN-name${_ext} fragment")
    endif()
  elseif(EXISTS "${SRC}/${_name}")
    set(_parts "${SRC}/${_name}")
  else()
    message(FATAL_ERROR "${_name}: no source (${SRC}/${_name} or ${SRC}/${_stem}/)")
  endif()

  set(_text "")
  foreach(_part IN LISTS _parts)
    file(READ "${_part}" _piece)
    if(_part MATCHES "\\.in$")
      string(CONFIGURE "${_piece}" _piece @ONLY)
    endif()
    string(REPLACE "\r\n" "\n" _piece "${_piece}")
    # Every fragment ends its last line, so the next never continues it.
    if(NOT _piece MATCHES "\n$")
      string(APPEND _piece "\n")
    endif()
    string(APPEND _text "${_piece}")
  endforeach()
  string(REPLACE "\n" "\r\n" _text "${_text}")

  # Written beside and copied only when different, so an unchanged file keeps
  # its time and nothing that embeds it rebuilds.
  file(WRITE "${OUT}/.${_name}.new" "${_text}")
  file(COPY_FILE "${OUT}/.${_name}.new" "${OUT}/${_name}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}/.${_name}.new")
endforeach()

# Files of an earlier build that the page no longer has: the window shell
# embeds the folder as it is.
file(GLOB _present LIST_DIRECTORIES false RELATIVE "${OUT}" "${OUT}/*")
foreach(_name IN LISTS _present)
  if(NOT _name IN_LIST _files)
    file(REMOVE "${OUT}/${_name}")
  endif()
endforeach()
