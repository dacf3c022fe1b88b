#include "DiskBarModel.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVariantMap>
#include <algorithm>

#include "BrowserItem.h"
#include "Category.h"
#include "Fmt.h"

namespace {

const QString kSystem = QStringLiteral("system");

}  // namespace

DiskBarModel::DiskBarModel(QObject* parent) : QObject(parent) {}

QColor DiskBarModel::colorOf(const QString& id) {
    const std::optional<Category> c = Category::fromRawValue(id);
    if (!c) return QColor();
    const Rgba rgba = c->color();
    return QColor::fromRgbF(static_cast<float>(rgba.red), static_cast<float>(rgba.green),
                            static_cast<float>(rgba.blue), static_cast<float>(rgba.opacity));
}

QList<DiskBarModel::Part> DiskBarModel::parts(const DiskInfo& disk, const QList<CategoryBytes>& categories) {
    qint64 other = disk.total - disk.free;
    for (const CategoryBytes& c : categories) other -= c.bytes;
    QList<Part> out;
    for (const Category& category : Category::allCases()) {
        const QString id = category.rawValue();
        auto it = std::find_if(categories.begin(), categories.end(),
                               [&](const CategoryBytes& c) { return c.id == id; });
        if (it != categories.end() && it->bytes > 0) out.append(Part{id, categoryTitle(category), it->bytes});
    }
    if (other > 0) out.append(Part{kSystem, QStringLiteral("System and other"), other});
    return out;
}

void DiskBarModel::setDisk(const DiskInfo& disk, const QList<CategoryBytes>& categories) {
    m_disk = disk;
    m_parts = parts(disk, categories);
    emit partsChanged();
    emit hoverChanged();
}

QVariantList DiskBarModel::partsVariant() const {
    QVariantList out;
    for (const Part& p : m_parts)
        out.append(QVariantMap{{QStringLiteral("id"), p.id},
                               {QStringLiteral("title"), p.title},
                               {QStringLiteral("sizeText"), Fmt::bytes(p.bytes)},
                               {QStringLiteral("color"), colorOf(p.id)},
                               {QStringLiteral("system"), p.id == kSystem}});
    return out;
}

QString DiskBarModel::freeText() const {
    return Fmt::bytes(m_disk.free) + QStringLiteral(" free");
}

QString DiskBarModel::totalText() const {
    return QStringLiteral("of ") + Fmt::bytes(m_disk.total);
}

QString DiskBarModel::hoverText() const {
    if (m_hover.isEmpty()) return {};
    for (const Part& p : m_parts)
        if (p.id == m_hover) return p.title + QStringLiteral(": ") + Fmt::bytes(p.bytes);
    return {};
}

double DiskBarModel::widthOf(int index, double barWidth) const {
    if (index < 0 || index >= m_parts.size()) return 0;
    const double total = static_cast<double>(std::max<qint64>(m_disk.total, 1));
    return std::max(barWidth * static_cast<double>(m_parts[index].bytes) / total, 2.0);
}

void DiskBarModel::setHover(const QString& id) {
    if (id == m_hover) return;
    m_hover = id;
    emit hoverChanged();
}

void DiskBarModel::enter(const QString& id) {
    setHover(id);
}

void DiskBarModel::leave(const QString& id) {
    if (m_hover == id) setHover(QString());
}

QString DiskBarModel::appDataFolder() {
    const QString library = QDir::homePath() + QStringLiteral("/Library");
    if (QFileInfo(library).isDir()) return library;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

void DiskBarModel::open(const QString& id) {
    if (!m_links.showFolder || !m_links.showBrowse) return;
    if (id == QLatin1String("app_data")) {
        m_links.showFolder(appDataFolder());
    } else if (id == QLatin1String("downloads")) {
        m_links.showFolder(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    } else if (id == QLatin1String("other")) {
        m_links.showBrowse(std::nullopt);
    } else if (id == QLatin1String("media") || id == QLatin1String("apps") ||
               id == QLatin1String("developer") || id == QLatin1String("documents")) {
        m_links.showBrowse(Category::fromRawValue(id)->kinds());
    }
}
