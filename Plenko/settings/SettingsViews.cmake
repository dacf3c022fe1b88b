# The settings window and its tabs' views, the permissions panel, the scan-location picker and
# the first-run guide, with their symbols, as files of the QML module "Plenko" (see
# qml/ModuleFiles.cmake).
plenko_module_files(PLENKO_SETTINGS_QML
  CachesSection.qml
  DataTab.qml
  EmbedVariantRow.qml
  IndexScopeSection.qml
  IlvoSettingsTab.qml
  LabeledRow.qml
  OnboardingView.qml
  PermissionRow.qml
  PermissionsPanel.qml
  PermissionsTab.qml
  PhotoUnderstandingSection.qml
  ScanLocationsPicker.qml
  ScanningTab.qml
  SearchAISettings.qml
  SettingsView.qml
  StatusPill.qml)
plenko_module_files(PLENKO_SETTINGS_ICONS
  icons/arrow.down.circle.svg
  icons/books.vertical.svg
  icons/checkmark.seal.fill.svg
  icons/desktopcomputer.svg
  icons/doc.on.doc.svg
  icons/externaldrive.svg
  icons/hand.raised.svg
  icons/internaldrive.fill.svg
  icons/list.bullet.rectangle.svg
  icons/lock.shield.svg
  icons/menubar.dock.rectangle.svg
  icons/music.note.svg
  icons/person.wave.2.svg
  icons/shield.lefthalf.filled.svg
  icons/square.and.arrow.up.svg
  icons/xmark.circle.svg)
