// AppState's Quick Look: one preview, driven by quickLookURL (the item shown; none = closed)
// and quickLookItems (what the preview steps through). Plain files are shown as they are;
// photo-library items are exported to local files first, which can take a while, so the
// preview opens on the one selected item and gets the rest of the list afterwards.
#include <algorithm>

#include "AppState.h"
#include "JsonDecode.h"
#include "PhotosLibrary.h"

// The handle of a running export task: cancelling only marks it. The task looks at the mark
// before each export of the list and after a failed export (so that a superseded failure
// shows no toast); an export under way always completes.
struct QuickLookTask {
    bool cancelled = false;
};

namespace {

// The most items a list with photo-library items offers, so that a large selection is
// neither waited for nor downloaded as a whole.
constexpr qsizetype kExportLimit = 60;

const QString kGettingPhoto = QStringLiteral("Getting the photo from Photos\u2026");

bool isLibraryItem(const QString& path) {
    return TrashRequest::isLibraryPath(path);
}

QString describe(const std::exception& e) {
    if (const auto* core = dynamic_cast<const CoreError*>(&e)) return core->message();
    if (const auto* json = dynamic_cast<const JsonError*>(&e)) return json->message();
    return QString::fromUtf8(e.what());
}

}  // namespace

void AppState::toggleQuickLook(const QStringList& paths, const std::optional<QString>& current) {
    if (m_quickLookTask) m_quickLookTask->cancelled = true;
    if (m_quickLookURL) {
        // Closing leaves the list as it was.
        setQuickLookURL(std::nullopt);
        return;
    }
    QString shown;
    QStringList list;
    if (current) {
        shown = *current;
        list = paths.isEmpty() ? QStringList{*current} : paths;
    } else {
        if (paths.isEmpty()) return;
        shown = paths.front();
        list = paths;
    }
    if (std::none_of(list.begin(), list.end(), isLibraryItem)) {
        QList<QUrl> urls;
        urls.reserve(list.size());
        for (const QString& p : list) urls.append(QUrl::fromLocalFile(p));
        setQuickLookItems(urls);
        setQuickLookURL(QUrl::fromLocalFile(shown));
        return;
    }
    m_quickLookTask = std::make_shared<QuickLookTask>();
    quickLookOpen(QPointer<AppState>(this), m_quickLookTask, shown, list);
}

void AppState::quickLookFollow(const QString& path) {
    if (!m_quickLookURL) return;
    if (!isLibraryItem(path)) {
        // Neither the list nor a running export is touched.
        setQuickLookURL(QUrl::fromLocalFile(path));
        return;
    }
    if (m_quickLookTask) m_quickLookTask->cancelled = true;
    m_quickLookTask = std::make_shared<QuickLookTask>();
    quickLookMove(QPointer<AppState>(this), m_quickLookTask, path);
}

QCoro::Task<std::optional<QUrl>> AppState::quickLookFile(QPointer<AppState> self,
                                                         std::shared_ptr<QuickLookTask> task, QString path,
                                                         bool quiet) {
    if (!isLibraryItem(path)) co_return QUrl::fromLocalFile(path);
    if (!self) co_return std::nullopt;
    if (!quiet) self->setToast(Toast(kGettingPhoto));
    PhotosLibrary* photos = self->m_photos;
    std::optional<QUrl> url;
    std::optional<QString> failure;
    try {
        QCoro::Task<QUrl> exported = photos->previewFile(path);
        url = co_await std::move(exported);
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (!self) co_return std::nullopt;
    if (url) {
        if (!quiet && self->m_toast && self->m_toast->text == kGettingPhoto) self->setToast(std::nullopt);
        co_return url;
    }
    // A superseded export leaves the "Getting" toast to its own timeout.
    if (!quiet && !task->cancelled) self->setToast(Toast(QStringLiteral("Can't preview: ") + *failure));
    co_return std::nullopt;
}

QCoro::Task<void> AppState::quickLookOpen(QPointer<AppState> self, std::shared_ptr<QuickLookTask> task,
                                          QString shown, QStringList list) {
    QCoro::Task<std::optional<QUrl>> firstExport = quickLookFile(self, task, shown, false);
    const std::optional<QUrl> first = co_await std::move(firstExport);
    // Without the first item the preview stays closed; the toast, if any, says why.
    if (!self || !first) co_return;
    self->setQuickLookItems(QList<QUrl>{*first});
    self->setQuickLookURL(first);

    PhotosLibrary* photos = self->m_photos;
    QList<QUrl> built;
    for (const QString& path : list.mid(0, kExportLimit)) {
        if (task->cancelled) co_return;
        if (path == shown) {
            built.append(*first);
        } else if (!isLibraryItem(path)) {
            built.append(QUrl::fromLocalFile(path));
        } else {
            std::optional<QUrl> url;
            try {
                QCoro::Task<QUrl> exported = photos->previewFile(path);
                url = co_await std::move(exported);
            } catch (const std::exception&) {
                // Left out of the list without a word.
            }
            if (!self) co_return;
            if (url) built.append(*url);
        }
    }
    // Only while the preview still shows the first item: the user has neither closed it nor
    // stepped away.
    if (self->m_quickLookURL == first) self->setQuickLookItems(built);
}

QCoro::Task<void> AppState::quickLookMove(QPointer<AppState> self, std::shared_ptr<QuickLookTask> task,
                                          QString path) {
    QCoro::Task<std::optional<QUrl>> exported = quickLookFile(self, task, path, false);
    const std::optional<QUrl> url = co_await std::move(exported);
    if (!self || !url || !self->m_quickLookURL) co_return;
    if (!self->m_quickLookItems.contains(*url))
        self->setQuickLookItems(self->m_quickLookItems + QList<QUrl>{*url});
    self->setQuickLookURL(url);
}
