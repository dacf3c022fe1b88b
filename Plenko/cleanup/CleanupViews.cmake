# The clean-up subsystem's views and symbols, as files of the QML module "Plenko" (see
# qml/ModuleFiles.cmake).
plenko_module_files(PLENKO_CLEANUP_QML
  IlvoStatusLine.qml
  RulesView.qml
  RuleAddSection.qml
  RuleRow.qml
  SafeCleanupSheet.qml)
plenko_module_files(PLENKO_CLEANUP_ICONS
  icons/exclamationmark.triangle.svg
  icons/eye.slash.svg
  icons/flag.fill.svg
  icons/flag.svg
  icons/lock.fill.svg
  icons/lock.open.svg
  icons/minus.circle.svg
  icons/xmark.svg)
