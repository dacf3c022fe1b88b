# The media views, their helpers and icons as files of the QML module "Plenko" (read by
# qml/CMakeLists.txt before it declares the module, as the shell's views are); each is served
# at qrc:/Plenko/<its name here>.
plenko_module_files(PLENKO_MEDIA_QML ThumbView.qml HoverVideo.qml HoverFrames.qml)
plenko_module_files(PLENKO_MEDIA_SOURCES ThumbIcon.cpp ThumbIcon.h ThumbProvider.cpp ThumbProvider.h
  ThumbViewState.cpp ThumbViewState.h HoverPlayerController.cpp HoverPlayerController.h
  HoverFrameView.cpp HoverFrameView.h)
plenko_module_files(PLENKO_MEDIA_ICONS
  icons/archivebox.svg
  icons/doc.svg
  icons/doc.text.svg
  icons/film.svg
  icons/folder.svg
  icons/photo.svg
  icons/waveform.svg)
