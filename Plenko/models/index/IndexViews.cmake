# The Downloads pane, its rows and the settings window's Downloads tab, with their symbols, as
# files of the QML module "Plenko" (see qml/ModuleFiles.cmake).
plenko_module_files(PLENKO_INDEX_QML
  DownloadsTab.qml
  ExtrasPanel.qml
  ExtrasRow.qml)
plenko_module_files(PLENKO_INDEX_ICONS
  icons/brain.svg
  icons/checkmark.circle.svg
  icons/doc.richtext.svg
  icons/lock.shield.fill.svg
  icons/terminal.svg)
