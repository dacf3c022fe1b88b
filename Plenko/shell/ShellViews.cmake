# The shell's views and icons as files of the QML module "Plenko". qml/CMakeLists.txt, which
# builds the module, includes this before it declares the module, so that the module's own
# rules (the qmldir, the ahead-of-time compilation) cover them; each is served at
# qrc:/Plenko/<its name here>.
plenko_module_files(PLENKO_SHELL_QML
  MainWindow.qml
  SidebarView.qml
  SidebarFooter.qml
  ScanButton.qml
  ToastView.qml
  PagePlaceholderView.qml
  SheetDialog.qml
  AboutView.qml
  LegalDocView.qml)
plenko_module_files(PLENKO_SHELL_ICONS
  icons/arrow.clockwise.svg
  icons/clock.arrow.circlepath.svg
  icons/doc.zipper.svg
  icons/exclamationmark.triangle.fill.svg
  icons/gearshape.svg
  icons/heart.text.square.svg
  icons/house.svg
  icons/internaldrive.svg
  icons/photo.stack.svg
  icons/plenko.svg
  icons/sparkles.svg
  icons/square.grid.3x3.square.svg
  icons/square.on.square.svg
  icons/stop.circle.svg
  icons/wifi.exclamationmark.svg)
