# The settings window and its tabs' views and symbols, as files of the QML module "Plenko"
# (see qml/ModuleFiles.cmake).
plenko_module_files(PLENKO_SETTINGS_QML
  IlvoSettingsTab.qml
  SettingsView.qml)
plenko_module_files(PLENKO_SETTINGS_ICONS
  icons/arrow.down.circle.svg
  icons/externaldrive.svg
  icons/lock.shield.svg
  icons/person.wave.2.svg
  icons/shield.lefthalf.filled.svg)
