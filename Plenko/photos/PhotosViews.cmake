# The photo pages' views and symbols, as files of the QML module "Plenko" (see
# qml/ModuleFiles.cmake).
plenko_module_files(PLENKO_PHOTOS_QML
  SimilarView.qml
  SimilarGroupRow.qml
  MemoriesView.qml
  MemoriesSearchBody.qml
  MemoryYearRow.qml
  VisualStatusBar.qml)
plenko_module_files(PLENKO_PHOTOS_ICONS
  icons/checkmark.circle.fill.svg
  icons/equal.square.fill.svg
  icons/exclamationmark.circle.fill.svg
  icons/slider.horizontal.3.svg)
