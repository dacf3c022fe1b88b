# The Browse page's views and icons as files of the QML module "Plenko".
# qml/CMakeLists.txt includes this before it declares the module; each is served at
# qrc:/Plenko/<its name here>.
plenko_module_files(PLENKO_BROWSE_QML
  BrowseView.qml
  DiskBar.qml
  EmptyIndexView.qml
  FileBrowser.qml
  FileSizeRow.qml
  FlowLegend.qml
  HomeEmptyView.qml
  HoverCard.qml
  IlvoNote.qml
  ItemMenu.qml
  OverviewView.qml
  PhotosAccessBar.qml
  SavingsCard.qml
  SelectionBar.qml
  SizeBarRow.qml
  Tile.qml
  TreemapView.qml)
plenko_module_files(PLENKO_BROWSE_ICONS
  icons/app.svg
  icons/chevron.left.forwardslash.chevron.right.svg
  icons/cylinder.svg
  icons/list.bullet.svg
  icons/pin.fill.svg
  icons/shippingbox.fill.svg
  icons/square.grid.2x2.svg
  icons/tray.svg)
