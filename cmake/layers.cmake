# layers.cmake - each layer's library sees only its own headers and those of
# the layers it links to.
#
# Headers are included as "folder/folder.h". Rather than putting the source
# root on every include path (where any file can reach any header), each
# library gets a directory of its own under <build>/layers/ that holds links
# to just its own folder and the folders of the tv_* libraries it links to,
# directly or through them. An include that points up or sideways then fails
# to compile: the link dependencies are the one statement of the layers, and
# the compiler enforces them.

set(TV_LAYER_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(TV_LAYER_ROOT ${TV_LAYER_ROOT} ABSOLUTE)

# The folders a target may include from: its own, then those of every tv_*
# library reachable through its link libraries.
function(tv_layer_folders target folder out)
  set(folders ${folder})
  set(todo ${target})
  set(seen ${target})
  while(todo)
    list(POP_FRONT todo current)
    get_target_property(libs ${current} LINK_LIBRARIES)
    if(NOT libs)
      continue()
    endif()
    foreach(lib ${libs})
      # tv_<folder>, or another library of ours such as tv_reap (built in
      # runtime/): followed, and its folder added where there is one.
      # (A build of only some folders, such as the fuzzers', may name a
      # library it does not build; it has nothing to see then.)
      if(lib MATCHES "^tv_([a-z]+)$" AND TARGET ${lib} AND NOT lib IN_LIST seen)
        list(APPEND seen ${lib})
        list(APPEND todo ${lib})
        if(IS_DIRECTORY ${TV_LAYER_ROOT}/${CMAKE_MATCH_1} AND NOT CMAKE_MATCH_1 IN_LIST folders)
          list(APPEND folders ${CMAKE_MATCH_1})
        endif()
      endif()
    endforeach()
  endwhile()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# Call after target_link_libraries: gives TARGET (built from FOLDER) its view
# of the source tree.
function(tv_layer target folder)
  tv_layer_folders(${target} ${folder} folders)
  set(view ${CMAKE_BINARY_DIR}/layers/${target})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(f ${folders})
    file(CREATE_LINK ${TV_LAYER_ROOT}/${f} ${view}/${f} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${view})
  set_property(TARGET ${target} PROPERTY TV_LAYER_VIEW ${view})
endfunction()
