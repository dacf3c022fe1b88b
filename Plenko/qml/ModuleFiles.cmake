# plenko_module_files(<var> <file>...): the files, named relative to the list file that calls
# this, as absolute paths in <var>, each aliased to its relative name, so that the QML module
# "Plenko" serves it at qrc:/Plenko/<that name>. Subsystems' *Views.cmake files use it for
# their views and icons; qml/CMakeLists.txt includes those before it declares the module.
function(plenko_module_files var)
  set(absolute)
  foreach(f ${ARGN})
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/${f} PROPERTIES QT_RESOURCE_ALIAS ${f})
    list(APPEND absolute ${CMAKE_CURRENT_LIST_DIR}/${f})
  endforeach()
  set(${var} ${absolute} PARENT_SCOPE)
endfunction()
