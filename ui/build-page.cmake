# Writes the page's 13 files into OUT: each is either the file of that name in
# SRC or, when SRC holds a folder named after the file's stem, that folder's
# fragments (NNN-name.ext) joined in name order. Every file comes out with
# CR LF line ends. Run as: cmake -DSRC=<ui> -DOUT=<build/ui> -P build-page.cmake
cmake_minimum_required(VERSION 3.25)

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
    file(GLOB _parts LIST_DIRECTORIES false "${SRC}/${_stem}/[0-9][0-9][0-9]-*${_ext}")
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
