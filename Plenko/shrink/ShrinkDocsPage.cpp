/*
 * Turns a menu choice into an index query and queues what it finds on the engine. The page only
 * holds the two targets and the menu table; the work is in a static coroutine that gets everything
 * by value, so it doesn't depend on the page while it waits.
 */
#include "ShrinkDocsPage.h"

#include "IndexBiggest.h"
#include "Notices.h"
#include "ShrinkEngine.h"

namespace {

// The Add Biggest items in menu order.
struct BiggestItem {
    const char* title;
    const char* kind;
    int minMB;
};
// A title's position here is the index addBiggest() receives, and its size must agree with minMB,
// which sets the real limit.
constexpr BiggestItem kBiggest[] = {{"Documents over 10 MB", "document", 10},
                                    {"Archives over 100 MB", "archive", 100},
                                    {"Logs over 10 MB", "log", 10}};

}  // namespace

ShrinkDocsPage::ShrinkDocsPage(QObject* parent) : QObject(parent) {}

Notices* ShrinkDocsPage::notices() const {
    return m_notices;
}

void ShrinkDocsPage::setNotices(Notices* notices) {
    if (m_notices == notices) return;
    m_notices = notices;
    emit noticesChanged();
}

void ShrinkDocsPage::setEngine(ShrinkEngine* engine) {
    if (m_engine == engine) return;
    m_engine = engine;
    emit engineChanged();
}

QVariantList ShrinkDocsPage::addBiggestItems() const {
    QVariantList out;
    for (const BiggestItem& item : kBiggest) out.append(QString::fromLatin1(item.title));
    return out;
}

void ShrinkDocsPage::addBiggest(int index) {
    if (index < 0 || index >= int(std::size(kBiggest))) return;
    addFromIndex(m_notices, m_engine, QString::fromLatin1(kBiggest[index].kind), kBiggest[index].minMB);
}

QCoro::Task<void> ShrinkDocsPage::addFromIndex(QPointer<Notices> notices, QPointer<ShrinkEngine> docs,
                                               QString kind, int minMB) {
    // Both pointers turn null when their objects are destroyed, which can happen during the query,
    // so they are tested again after it.
    if (!notices || !docs) co_return;
    QCoro::Task<std::optional<QList<TrashItem>>> query = IndexBiggest::query(docs->core(), kind, minMB);
    const std::optional<QList<TrashItem>> found = co_await std::move(query);
    if (!found || !notices || !docs) co_return;
    // Comparing counts shows whether add() queued anything: 4 jobs before and 4 after brings the
    // toast, also when the query found no files.
    const qsizetype before = docs->jobs().size();
    docs->add(*found);
    if (docs->jobs().size() == before)
        notices->setToast(Toast(QStringLiteral("Nothing over ") + QString::number(minMB) +
                                QStringLiteral(" MB in the index that can be shrunk here")));
}
