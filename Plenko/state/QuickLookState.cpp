#include "QuickLookState.h"

#include <algorithm>
#include <chrono>

#include "CoreError.h"
#include "Notices.h"
#include "PhotosLibrary.h"
#include "TrashRequest.h"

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

// How often a closed preview's files are looked at, and how long they are waited for.
constexpr std::chrono::milliseconds kReleasePoll(50);
constexpr std::chrono::milliseconds kReleaseBound(30000);

const QString kGettingPhoto = QStringLiteral("Getting the photo from Photos\u2026");

bool isLibraryItem(const QString& path) {
    return TrashRequest::isLibraryPath(path);
}

}  // namespace

QuickLookState::QuickLookState(PhotosLibrary& photos, Notices& notices, QObject* parent)
    : QObject(parent), m_photos(photos), m_notices(notices) {
    m_release.setInterval(kReleasePoll);
    connect(&m_release, &QTimer::timeout, this, &QuickLookState::releaseLetGo);
}

QuickLookState::~QuickLookState() = default;

void QuickLookState::setURL(const std::optional<QUrl>& url) {
    if (m_url == url) return;
    // Kept before the views hear of it, since they read at once.
    if (url && url->isLocalFile()) {
        const QString path = url->toLocalFile();
        if (!m_kept.count(path)) m_kept.emplace(path, std::make_unique<AccessTime::Keeper>(path));
    }
    m_url = url;
    emit urlChanged();
    if (!m_url && !m_kept.empty()) {
        // The closed preview's views are destroyed later (a Loader deletes its item in a later
        // turn of the event loop), and a player's threads may read its file until it is torn
        // down: each time is put back once nothing has the file open, unless the preview opened
        // again meanwhile.
        m_closedFor.start();
        m_release.start();
    }
}

void QuickLookState::releaseLetGo() {
    if (m_url) {
        m_release.stop();
        return;
    }
    // A view that never lets go must not hold a time back for ever.
    const bool late = m_closedFor.elapsed() >= kReleaseBound.count();
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        if (late || !AccessTime::openElsewhere(it->first))
            it = m_kept.erase(it);
        else
            ++it;
    }
    if (m_kept.empty()) m_release.stop();
}

void QuickLookState::opening(const QString& path) {
    m_kept.erase(path);
}

void QuickLookState::setItems(const QList<QUrl>& items) {
    if (m_items == items) return;
    m_items = items;
    emit itemsChanged();
}

void QuickLookState::toggle(const QStringList& paths, const std::optional<QString>& current) {
    if (m_task) m_task->cancelled = true;
    if (m_url) {
        // Closing leaves the list as it was.
        setURL(std::nullopt);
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
        setItems(urls);
        setURL(QUrl::fromLocalFile(shown));
        return;
    }
    m_task = std::make_shared<QuickLookTask>();
    open(QPointer<QuickLookState>(this), m_task, shown, list);
}

void QuickLookState::follow(const QString& path) {
    if (!m_url) return;
    if (!isLibraryItem(path)) {
        // Neither the list nor a running export is touched.
        setURL(QUrl::fromLocalFile(path));
        return;
    }
    if (m_task) m_task->cancelled = true;
    m_task = std::make_shared<QuickLookTask>();
    move(QPointer<QuickLookState>(this), m_task, path);
}

QCoro::Task<std::optional<QUrl>> QuickLookState::exportFile(QPointer<QuickLookState> self,
                                                            std::shared_ptr<QuickLookTask> task,
                                                            QString path) {
    if (!isLibraryItem(path)) co_return QUrl::fromLocalFile(path);
    if (!self) co_return std::nullopt;
    Notices& notices = self->m_notices;
    notices.setToast(Toast(kGettingPhoto));
    PhotosLibrary* photos = &self->m_photos;
    std::optional<QUrl> url;
    std::optional<QString> failure;
    try {
        QCoro::Task<QUrl> exported = photos->previewFile(path);
        url = co_await std::move(exported);
    } catch (const std::exception& e) {
        failure = CoreError::describe(e);
    }
    if (!self) co_return std::nullopt;
    if (url) {
        if (notices.toast() && notices.toast()->text == kGettingPhoto) notices.setToast(std::nullopt);
        co_return url;
    }
    // A superseded export leaves the "Getting" toast to its own timeout.
    if (!task->cancelled) notices.setToast(Toast(QStringLiteral("Can't preview: ") + *failure));
    co_return std::nullopt;
}

QCoro::Task<void> QuickLookState::open(QPointer<QuickLookState> self, std::shared_ptr<QuickLookTask> task,
                                       QString shown, QStringList list) {
    QCoro::Task<std::optional<QUrl>> firstExport = exportFile(self, task, shown);
    const std::optional<QUrl> first = co_await std::move(firstExport);
    // Without the first item the preview stays closed; the toast, if any, says why.
    if (!self || !first) co_return;
    self->setItems(QList<QUrl>{*first});
    self->setURL(first);

    PhotosLibrary* photos = &self->m_photos;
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
    if (self->m_url == first) self->setItems(built);
}

QCoro::Task<void> QuickLookState::move(QPointer<QuickLookState> self, std::shared_ptr<QuickLookTask> task,
                                       QString path) {
    QCoro::Task<std::optional<QUrl>> exported = exportFile(self, task, path);
    const std::optional<QUrl> url = co_await std::move(exported);
    if (!self || !url || !self->m_url) co_return;
    if (!self->m_items.contains(*url)) self->setItems(self->m_items + QList<QUrl>{*url});
    self->setURL(url);
}
