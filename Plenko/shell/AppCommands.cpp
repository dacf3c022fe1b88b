/*
 * Carries the menu commands to the scan run, the page selection and the links supplied by the
 * application. Scan commands check the run's state again when called, and a missing link makes its
 * command do nothing. The Go titles and go() use the same page list, so an index means the same
 * page in both.
 */
#include "AppCommands.h"

#include "AppState.h"
#include "PageInfo.h"
#include "UpdateChecker.h"

namespace {

QList<Page> goPages() {
    QList<Page> pages = Pages::main();
    pages.append(Page::history);
    return pages;
}

}  // namespace

// The state must not be null here, as its scan run is connected at once; later uses allow for its
// having been destroyed.
AppCommands::AppCommands(AppState* state, Links links, QObject* parent)
    : QObject(parent), m_state(state), m_links(std::move(links)) {
    connect(state->scanRun(), &ScanRun::progressChanged, this, &AppCommands::scanningChanged);
}

// True without a state too, which is why scanNow() tests the state separately.
bool AppCommands::canScanNow() const {
    return !(m_state && m_state->scanRun()->isScanning());
}

QStringList AppCommands::goTitles() const {
    QStringList titles;
    for (Page p : goPages()) titles.append(PageInfo::title(p));
    return titles;
}

void AppCommands::scanNow() {
    // The menu item is disabled while a scan runs; a shortcut may still arrive.
    if (m_state && canScanNow()) m_state->scanRun()->start();
}

void AppCommands::stopScan() {
    if (m_state && canStopScan()) m_state->scanRun()->cancel();
}

void AppCommands::go(int index) {
    const QList<Page> pages = goPages();
    if (!m_state || index < 0 || index >= pages.size()) return;
    m_state->setPage(pages[index]);
}

QString AppCommands::goShortcut(int index) {
    return QStringLiteral("Ctrl+") + QString::number(index + 1);
}

void AppCommands::checkForUpdates() {
    if (m_links.updates) m_links.updates->check(true);
}

void AppCommands::openAbout() {
    if (m_links.openWindow) m_links.openWindow(QStringLiteral("about"));
}

void AppCommands::openSettings() {
    if (m_links.openWindow) m_links.openWindow(QStringLiteral("settings"));
}

void AppCommands::quit() {
    if (m_links.quit) m_links.quit();
}
