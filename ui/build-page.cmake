# Writes the page's 13 files into OUT: each is either the file of that name in
# SRC or, when SRC holds a folder named after the file's stem, that folder's
# fragments (NNN-name.ext) joined in name order. A fragment NNN-name.ext.in
# gets the build's settings put in for its @NAME@ marks. Every file comes out
# with CR LF line ends. Run as:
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

set(_files index.html style.css i18n.js privacy.js app.js cli.js panel.js local.js
           cards.js export.js accounts.js billing.js bridge.js)

file(MAKE_DIRECTORY "${OUT}")
foreach(_name IN LISTS _files)
  get_filename_component(_stem "${_name}" NAME_WE)
  get_filename_component(_ext "${_name}" LAST_EXT)
  if(EXISTS "${SRC}/${_name}" AND IS_DIRECTORY "${SRC}/${_stem}")
    message(FATAL_ERROR "${_name}: both ${SRC}/${_name} and the folder ${SRC}/${_stem} exist; keep one")
  endif()
  if(IS_DIRECTORY "${SRC}/${_stem}")
    file(GLOB _parts LIST_DIRECTORIES false "${SRC}/${_stem}/[0-9][0-9][0-9]-*${_ext}"
                                            "${SRC}/${_stem}/[0-9][0-9][0-9]-*${_ext}.in")
    list(SORT _parts)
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
