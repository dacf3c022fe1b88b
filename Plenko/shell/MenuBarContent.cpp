/*
 * Holds what the tray menu shows and carries out its commands. The scan state is read live from
 * the ScanRun, whose progress signal is passed on as changed(), while the disk figures are those
 * of the last overview that load() received. Opening the window and quitting go through the
 * callbacks in Links, which may be unset.
 */
#include "MenuBarContent.h"

#include <QLocale>

#include "Core.h"
#include "Fmt.h"
#include "ScanRun.h"

MenuBarContent::MenuBarContent(ScanRun* scan, Links links, QObject* parent)
    : QObject(parent), m_scan(scan), m_links(std::move(links)) {
    connect(scan, &ScanRun::progressChanged, this, &MenuBarContent::changed);
}

bool MenuBarContent::scanning() const {
    return m_scan && m_scan->isScanning();
}

QString MenuBarContent::diskLine() const {
    if (!m_disk) return QString();
    return Fmt::bytes(m_disk->free) + QStringLiteral(" free of ") + Fmt::bytes(m_disk->total);
}

QString MenuBarContent::scanLine() const {
    if (!scanning()) return QString();
    return QStringLiteral("Scanning\u2026 ") + QLocale().toString(m_scan->progress()->files) +
           QStringLiteral(" files");
}

QString MenuBarContent::scanTitle() const {
    return scanning() ? QStringLiteral("Stop Scan") : QStringLiteral("Scan Now");
}

QCoro::Task<void> MenuBarContent::load() {
    return loadTask(QPointer<MenuBarContent>(this), m_links.core);
}

QCoro::Task<void> MenuBarContent::loadTask(QPointer<MenuBarContent> self, Core* core) {
    if (!core) co_return;
    nlohmann::json request{{"op", "overview"}};
    std::optional<Overview> overview;
    try {
        QCoro::Task<Overview> asking = core->query<Overview>(std::move(request));
        overview = co_await std::move(asking);
    } catch (const std::exception&) {
        // No index, a core error, a reply without an overview: the line stays as it was.
        co_return;
    }
    // The menu's content may have been destroyed while the core was answering.
    if (!self) co_return;
    // Compared before m_disk is overwritten. The first test makes both sides have a disk or both
    // lack one, so the figures are read only where they exist. Equal figures emit nothing, which
    // spares listeners a needless update.
    const bool same = self->m_disk.has_value() == overview->disk.has_value() &&
                      (!self->m_disk || (self->m_disk->free == overview->disk->free &&
                                         self->m_disk->total == overview->disk->total));
    self->m_disk = overview->disk;
    if (!same) emit self->changed();
}

void MenuBarContent::scanCommand() {
    if (!m_scan) return;
    if (scanning())
        m_scan->cancel();
    else
        m_scan->start();
}

void MenuBarContent::openMain() {
    if (m_links.openMain) m_links.openMain();
}

void MenuBarContent::quit() {
    if (m_links.quit) m_links.quit();
}
