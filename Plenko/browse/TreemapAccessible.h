// The map's cells for assistive technology: the labels layer of the map view reports one
// button per drawn cell ("name, size", selected when it is), although no item exists per cell.
#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace TreemapAccessible {

// The accessibility factory for the map's layers (installed by TreemapCanvas); null for every
// other object.
QAccessibleInterface* factory(const QString& className, QObject* object);

}  // namespace TreemapAccessible
