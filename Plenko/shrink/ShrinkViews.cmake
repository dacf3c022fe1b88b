# The shrink pages' views, their helpers and icons, as files of the QML module "Plenko" (see
# qml/ModuleFiles.cmake).
plenko_module_files(PLENKO_SHRINK_QML
  DocSettingsPane.qml
  FormCaption.qml
  QualityField.qml
  ShrinkOutputPicker.qml
  ShrinkQueueView.qml
  ShrinkQueueTable.qml
  SymbolButton.qml
  MediaSettingsPane.qml
  SettingsPicker.qml
  ShrinkDocsView.qml
  ShrinkMediaView.qml
  CompareView.qml
  CompareArea.qml
  CompareFooter.qml
  CompareCard.qml
  ImagePanes.qml
  SplitHandle.qml
  MiniMap.qml
  PlayerLayers.qml
  VideoControls.qml)
plenko_module_files(PLENKO_SHRINK_SOURCES QualityScale.cpp QualityScale.h ZoomPanSurface.cpp ZoomPanSurface.h
  ImagePane.cpp ImagePane.h)
plenko_module_files(PLENKO_SHRINK_ICONS
  icons/arrow.down.circle.fill.svg
  icons/arrow.left.and.right.svg
  icons/backward.frame.svg
  icons/forward.frame.svg
  icons/minus.magnifyingglass.svg
  icons/pause.fill.svg
  icons/play.fill.svg
  icons/plus.magnifyingglass.svg
  icons/equal.circle.svg
  icons/plus.svg
  icons/rectangle.split.2x1.svg
  icons/stop.fill.svg)
