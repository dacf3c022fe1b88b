# The media views, their helpers and icons as files of the QML module "Plenko" (read by
# qml/CMakeLists.txt before it declares the module, as the shell's views are); each is served
# at qrc:/Plenko/<its name here>.
set(PLENKO_MEDIA_QML ThumbView.qml)
set(PLENKO_MEDIA_SOURCES ThumbIcon.cpp ThumbIcon.h)
set(PLENKO_MEDIA_ICONS
  icons/archivebox.svg
  icons/doc.svg
  icons/doc.text.svg
  icons/film.svg
  icons/folder.svg
  icons/photo.svg
  icons/waveform.svg)
foreach(list_name PLENKO_MEDIA_QML PLENKO_MEDIA_SOURCES PLENKO_MEDIA_ICONS)
  set(absolute)
  foreach(f ${${list_name}})
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/${f} PROPERTIES QT_RESOURCE_ALIAS ${f})
    list(APPEND absolute ${CMAKE_CURRENT_LIST_DIR}/${f})
  endforeach()
  set(${list_name} ${absolute})
endforeach()
