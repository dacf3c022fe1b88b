#include "AppWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QCoroTask>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "AccessTime.h"
#include "Activity.h"
#include "AppState.h"
#include "Candidate.h"
#include "Core.h"
#include "FileItem.h"
#include "Maintenance.h"
#include "OwnCaches.h"
#include "PlenkoApp.h"
#include "ShrinkEngine.h"
#include "TrashActions.h"
#include "TrashRequest.h"

// The walk's clicks and keys enter as the window system's input does, through the entry points
// QtGui exports for simulated input (the ones the Qt test library's clicks call): shortcuts,
// popups and the double-click clock see them as a person's input, and the binary that ships this
// walk links no test library.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers mods,
                                    const QString& text, bool autorep, ushort count);
QT_END_NAMESPACE

namespace AppWalk {
namespace {

// --- input

// A press and a release of `button` at `pos` (window coordinates). The input clock moves on by
// more than the double-click interval after each click, so the next one never doubles it.
int& inputClock() {
    static int clock = 0;
    return clock;
}

void mouseClick(QWindow* w, Qt::MouseButton button, QPoint pos) {
    int& clock = inputClock();
    const QPointF global = w->mapToGlobal(QPointF(pos));
    const QPointer<QWindow> alive(w);
    clock += 1;
    qt_handleMouseEvent(w, pos, global, button, button, QEvent::MouseButtonPress, Qt::NoModifier, clock);
    if (alive)
        qt_handleMouseEvent(w, pos, global, Qt::NoButton, button, QEvent::MouseButtonRelease, Qt::NoModifier,
                            clock);
    clock += 500;
    QCoreApplication::processEvents();
}

// A press and a release of `key`, with `mods` held, to the window.
void keyClick(QWindow* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QString text;
    if (key == Qt::Key_Escape)
        text = QString(QChar(0x1b));
    else if (mods & Qt::ControlModifier && key >= Qt::Key_A && key <= Qt::Key_Z)
        text = QString(QChar(key - Qt::Key_A + 1));  // the control character the key types
    const QPointer<QWindow> alive(w);
    qt_handleKeyEvent(w, QEvent::KeyPress, key, mods, text, false, 1);
    QCoreApplication::processEvents();
    if (!alive) return;
    qt_handleKeyEvent(w, QEvent::KeyRelease, key, mods, text, false, 1);
    QCoreApplication::processEvents();
}

// Moves the pointer to `pos` (window coordinates) with no button held.
void mouseMove(QWindow* w, QPoint pos) {
    qt_handleMouseEvent(w, pos, w->mapToGlobal(QPointF(pos)), Qt::NoButton, Qt::NoButton, QEvent::MouseMove,
                        Qt::NoModifier, ++inputClock());
    QCoreApplication::processEvents();
}

// --- what the walk found

struct Failure {
    QString what;
    QString detail;
};

QList<Failure>& failures() {
    static QList<Failure> list;
    return list;
}

QStringList& logProblems() {
    static QStringList list;
    return list;
}

void fail(const QString& what, const QString& detail = QString()) {
    failures().append({what, detail});
    std::fprintf(stderr, "appWalk: FAIL %s%s%s\n", qPrintable(what), detail.isEmpty() ? "" : ": ",
                 qPrintable(detail));
}

// A line of the walk's log, with the seconds since the walk began.
void note(const QString& line) {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    std::fprintf(stderr, "appWalk: %5.1f s %s\n", double(clock.elapsed()) / 1000, qPrintable(line));
}

QtMessageHandler previousHandler = nullptr;

// Every warning and error of QML and JavaScript (their messages name the .qml file or come
// from the "qml" and "js" categories) is a failure; all messages still reach the log.
void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        const QString category = QString::fromUtf8(context.category ? context.category : "");
        const QString file = QString::fromUtf8(context.file ? context.file : "");
        const bool qml = category == QLatin1String("qml") || category == QLatin1String("js") ||
                         category.startsWith(QLatin1String("qt.qml")) ||
                         file.endsWith(QLatin1String(".qml")) || message.contains(QLatin1String(".qml:")) ||
                         message.contains(QLatin1String("qrc:/"));
        if (qml) logProblems().append(message);
    }
    if (previousHandler) previousHandler(type, context, message);
}

// --- waiting

QCoro::Task<void> pause(int ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

// Polls `condition` every 50 ms until it holds or `seconds` pass; true when it held.
QCoro::Task<bool> waitFor(double seconds, std::function<bool()> condition) {
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + qint64(seconds * 1000);
    while (QDateTime::currentMSecsSinceEpoch() < deadline) {
        if (condition()) co_return true;
        co_await pause(50);
    }
    co_return condition();
}

QByteArray signature(QObject* appState);

// Waits until the windows have settled: nothing a press could change (signature()) changed
// over three polls in a row, or `seconds` passed (something keeps moving, such as a progress
// bar; the walk goes on then).
QCoro::Task<void> quiet(QObject* appState, double seconds = 3) {
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + qint64(seconds * 1000);
    QByteArray last = signature(appState);
    for (int same = 0; same < 3 && QDateTime::currentMSecsSinceEpoch() < deadline;) {
        co_await pause(50);
        const QByteArray now = signature(appState);
        same = now == last ? same + 1 : 0;
        last = now;
    }
}

// Whether the Similar Photos page of `w` is shown with its search still running. What its
// Select menu picks comes from the groups that search gives, and on a slow machine it takes
// longer than the settling above.
bool similarSearching(QQuickWindow* w) {
    if (!w) return false;
    for (QQuickItem* i : w->contentItem()->findChildren<QQuickItem*>(QStringLiteral("similarView")))
        if (i->isVisible())
            if (QObject* model = i->property("model").value<QObject*>())
                if (model->property("running").toBool()) return true;
    return false;
}

// --- the item tree

bool isPopup(const QObject* o) {
    return o->inherits("QQuickPopup") && !o->inherits("QQuickToolTip");
}

// The items of tool tips, which come and go with the pointer and are no control's doing.
QSet<const QQuickItem*> toolTipItems(QQuickWindow* w) {
    QSet<const QQuickItem*> out;
    for (QObject* o : w->findChildren<QObject*>())
        if (o->inherits("QQuickToolTip"))
            if (auto* content = o->property("contentItem").value<QQuickItem*>())
                if (QQuickItem* popupItem = content->parentItem()) out.insert(popupItem);
    return out;
}

// Every visible item of the window, depth first, tool tips left out.
QList<QQuickItem*> visibleItems(QQuickWindow* w) {
    QList<QQuickItem*> out;
    const QSet<const QQuickItem*> tips = toolTipItems(w);
    QList<QQuickItem*> todo{w->contentItem()};
    while (!todo.isEmpty()) {
        QQuickItem* i = todo.takeLast();
        if (!i || !i->isVisible() || i->opacity() <= 0.01 || tips.contains(i)) continue;
        out.append(i);
        const QList<QQuickItem*> children = i->childItems();
        for (auto it = children.crbegin(); it != children.crend(); ++it) todo.append(*it);
    }
    return out;
}

QList<QQuickWindow*> shownWindows() {
    QList<QQuickWindow*> out;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (auto* q = qobject_cast<QQuickWindow*>(w); q && q->isVisible()) out.append(q);
    return out;
}

// The popups (menus, sheets, dialogs, pickers) open in the window, tool tips left out.
QList<QObject*> openPopups(QQuickWindow* w) {
    QList<QObject*> out;
    for (QObject* o : w->findChildren<QObject*>())
        if (isPopup(o) && o->property("opened").toBool()) out.append(o);
    return out;
}

QQuickItem* popupItemOf(QObject* popup) {
    auto* content = popup->property("contentItem").value<QQuickItem*>();
    return content ? content->parentItem() : nullptr;
}

bool isBelow(const QQuickItem* item, const QQuickItem* ancestor) {
    for (const QQuickItem* i = item; i; i = i->parentItem())
        if (i == ancestor) return true;
    return false;
}

QString textOf(const QQuickItem* item);
bool pressable(QQuickWindow* w, QQuickItem* item);
QList<QQuickItem*> visibleItems(QQuickWindow* w);

// The pressable control named `name` inside the popup, once it shows (within `seconds`).
QCoro::Task<QQuickItem*> buttonIn(QQuickWindow* w, QObject* popup, QString name, double seconds) {
    QQuickItem* found = nullptr;
    QQuickItem* item = popupItemOf(popup);
    co_await waitFor(seconds, [&] {
        for (QQuickItem* i : visibleItems(w))
            if (i->objectName() == name && isBelow(i, item) && pressable(w, i)) found = i;
        return found != nullptr;
    });
    co_return found;
}

// Waits until the popup named `name` is open; null when it is not within `seconds`.
QCoro::Task<QObject*> openedPopup(QQuickWindow* w, QString name, double seconds) {
    QObject* popup = nullptr;
    co_await waitFor(seconds, [&] {
        popup = w->findChild<QObject*>(name);
        return popup && popup->property("opened").toBool();
    });
    co_return popup && popup->property("opened").toBool() ? popup : nullptr;
}

QString textOf(const QQuickItem* item) {
    return item->property("text").toString();
}

// A control a person can press: a button (or delegate, tab, menu item) that is enabled, shown,
// of some size, with its centre inside the window and inside every clipping item above it.
bool pressable(QQuickWindow* w, QQuickItem* item) {
    if (!item->inherits("QQuickAbstractButton") || !item->isEnabled() || item->width() < 4 ||
        item->height() < 4)
        return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    if (!QRectF(QPointF(0, 0), QSizeF(w->size())).contains(centre)) return false;
    for (QQuickItem* a = item->parentItem(); a; a = a->parentItem())
        if (a->clip() && !a->contains(a->mapFromScene(centre))) return false;
    return true;
}

// A name for the control that stays the same while the page is rebuilt.
QString keyOf(QQuickItem* item) {
    QString path;
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (!i->objectName().isEmpty()) {
            path.prepend(i->objectName() + QLatin1Char('/'));
            if (path.count(QLatin1Char('/')) >= 3) break;
        }
    return path + QString::fromLatin1(item->metaObject()->className()).section(QLatin1Char('_'), 0, 0) +
           QLatin1Char(':') + textOf(item);
}

QString label(QQuickItem* item) {
    const QString text = textOf(item);
    return text.isEmpty() ? keyOf(item)
                          : QLatin1Char('"') + text + QLatin1Char('"') + QLatin1String(" (") + keyOf(item) +
                                QLatin1Char(')');
}

// Choosing the tab, segment, option, menu choice or row that is chosen already changes
// nothing, by design. A checkable control that is checked turns itself off when pressed unless
// it is one of an exclusive group, so its press changing nothing means it is chosen. A checked
// control that is not checkable shows a choice made elsewhere: it is chosen when a sibling of
// its kind is not checked (a segment, an option); alone, it is a toggle whose press must
// change something. A highlighted or selected row is chosen too.
bool alreadyChosen(QQuickItem* item) {
    if (item->inherits("QQuickItemDelegate") &&
        (item->property("highlighted").toBool() || item->property("selected").toBool()))
        return true;
    if (!item->property("checked").toBool()) return false;
    if (item->property("checkable").toBool() || item->inherits("QQuickTabButton") ||
        item->inherits("QQuickRadioButton"))
        return true;
    QQuickItem* parent = item->parentItem();
    if (!parent) return false;
    const QList<QQuickItem*> siblings = parent->childItems();
    return std::any_of(siblings.cbegin(), siblings.cend(), [item](QQuickItem* s) {
        return s != item && s->isVisible() && s->metaObject() == item->metaObject() &&
               !s->property("checked").toBool();
    });
}

// A menu whose button shows the current choice ("Best Quality  ▾", "All kinds  ▾") and whose
// entries carry no check mark: the entry that the button names is the choice made already.
bool namesTheChoice(QQuickItem* opener, const QString& entry) {
    if (!opener) return false;
    QString shown = textOf(opener);
    shown.remove(QStringLiteral("\u25be")).replace(QStringLiteral("&&"), QStringLiteral("&"));
    QString choice = entry;
    choice.replace(QStringLiteral("&&"), QStringLiteral("&"));
    return !choice.isEmpty() && shown.trimmed() == choice.trimmed();
}

// --- what a press can change

QStringList& openedUrls() {
    static QStringList list;
    return list;
}

// Takes the addresses the application hands to the desktop, so that a "Show in Files" or a
// link opens nothing on the test machine and still counts as the press's effect.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    Q_INVOKABLE void open(const QUrl& url) { openedUrls().append(url.toString()); }
};

// Everything a press could visibly change: the windows shown, each visible item's kind, name,
// text, state and place, the clipboard, the addresses opened and the state's page, error,
// toast and preview, and its revision (a change of what the core holds, which the pages re-read).
QByteArray signature(QObject* appState) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (QQuickWindow* w : shownWindows()) {
        hash.addData(w->title().toUtf8());
        for (QQuickItem* i : visibleItems(w)) {
            const QPointF at = i->mapToScene(QPointF());
            QString line = QString::fromLatin1(i->metaObject()->className()) + i->objectName() +
                           QString::number(qRound(at.x())) + QLatin1Char(',') +
                           QString::number(qRound(at.y())) + QLatin1Char(',') +
                           QString::number(qRound(i->width())) + QLatin1Char(',') +
                           QString::number(qRound(i->height()));
            for (const char* p : {"text", "checked", "currentIndex", "value", "title", "source"}) {
                const QVariant v = i->property(p);
                if (v.isValid()) line += QLatin1Char('|') + v.toString();
            }
            hash.addData(line.toUtf8());
        }
    }
    hash.addData(QGuiApplication::clipboard()->text().toUtf8());
    hash.addData(openedUrls().join(QLatin1Char('\n')).toUtf8());
    for (const char* p : {"page", "error", "toastText", "quickLookURL", "revision"})
        hash.addData(appState->property(p).toString().toUtf8());
    // The jobs of the activity list, each with its state: a press that starts a job changes
    // the list even when the job ends at once as the last one did (a download that fails
    // again with the same message).
    if (const auto* s = qobject_cast<AppState*>(appState); s && s->activity())
        for (const Activity::Job& job : s->activity()->jobs())
            hash.addData((job.id.toString() + QString::number(int(job.state))).toUtf8());
    return hash.result();
}

void click(QQuickWindow* w, QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    mouseClick(w, Qt::LeftButton, centre.toPoint());
}

// --- the home's files

struct FileFacts {
    QByteArray sha;
    timespec accessed{};
    timespec modified{};
};

// The file's SHA-256, read without moving its access time (O_NOATIME: the walk owns the home).
// A read that moved it and put it back would race the application's own keepers of the time.
QByteArray shaOf(const QString& path) {
    const int fd = AccessTime::openForReading(path);
    if (fd < 0) return QByteArray();
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QByteArray();
    }
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&file);
    return h.result();
}

// The user's caches: the folders below ~/.cache that were there when the walk began with
// nothing in them changed in the hour before, less the application's own (~/.cache/Plenko).
// The test's home is dated long ago; a cache that the application or a library it loads makes
// as it starts, or later, is not the user's.
const QStringList& userCaches(const QString& home) {
    static const QStringList folders = [&home] {
        QStringList out;
        const QDateTime recent = QDateTime::currentDateTime().addSecs(-3600);
        const QDir cache(home + QLatin1String("/.cache"));
        for (const QString& name : cache.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (name == QLatin1String("Plenko")) continue;
            bool old = true;
            QDirIterator it(cache.filePath(name), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (old && it.hasNext()) old = it.nextFileInfo().lastModified() < recent;
            if (old) out.append(cache.filePath(name) + QLatin1Char('/'));
        }
        return out;
    }();
    return folders;
}

// Whether `path` is one of the user's files: anywhere in the home but the application's own
// folders (the index, settings and the Trash below ~/.local and ~/.config) and the caches that
// are not the user's.
bool isUsers(const QString& home, const QString& path) {
    if (path.startsWith(home + QLatin1String("/.local/")) ||
        path.startsWith(home + QLatin1String("/.config/")))
        return false;
    if (!path.startsWith(home + QLatin1String("/.cache/"))) return true;
    const QStringList& caches = userCaches(home);
    return std::any_of(caches.cbegin(), caches.cend(),
                       [&path](const QString& c) { return path.startsWith(c); });
}

// The user's files in the home, or in its folder `under` when one is given.
QHash<QString, FileFacts> homeFiles(const QString& home, bool withContents,
                                    const QString& under = QString()) {
    QHash<QString, FileFacts> out;
    QDirIterator it(under.isEmpty() ? home : under, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!isUsers(home, path)) continue;
        FileFacts f;
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) continue;
        f.accessed = st.st_atim;
        f.modified = st.st_mtim;
        // The walk's own reads leave the access time alone, so that only the application's count.
        if (withContents) f.sha = shaOf(path);
        out.insert(path, f);
    }
    return out;
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// --- the walk

class Walk {
  public:
    Walk(PlenkoApp& app, QString report) : m_app(app), m_report(std::move(report)) {}

    QCoro::Task<void> run();

  private:
    QQuickWindow* main() const { return m_app.mainWindow(); }
    QObject* commands() const { return main()->property("commands").value<QObject*>(); }
    QObject* content() const { return main()->property("content").value<QObject*>(); }
    QObject* state() const { return &m_app.state(); }

    QCoro::Task<void> onboarding();
    QCoro::Task<void> waitForScan();
    QCoro::Task<bool> jobsEnd();
    QString runningJobs() const;
    QCoro::Task<void> cleanUpFlow();
    // Puts a file in each cache folder below the home that Plenko itself uses, as the libraries
    // it loads would (a window drawn through OpenGL fills Mesa's and Qt's shader caches).
    void seedOwnCaches();
    // Fails for an own cache that the caches group lists, or that left its place.
    void checkOwnCaches(const QString& when);
    QCoro::Task<void> emptyTrashFlow();
    // `whileTrashed`, when given, runs once the files are in the Trash, before they are put back.
    QCoro::Task<void> trashAndPutBack(QQuickWindow* w, QQuickItem* opener, QString what,
                                      std::function<QCoro::Task<void>()> whileTrashed = nullptr);
    // `shown`, when given, runs once the confirmation shows, before it is confirmed.
    QCoro::Task<bool> confirmThrough(QQuickWindow* w, QQuickItem* opener, QString popupName,
                                     QString buttonName, QString what, std::function<void()> shown = nullptr);
    QCoro::Task<void> goTo(int index);
    QCoro::Task<void> showPage(QString title);
    // The window a walk presses in, asked afresh after each press: a press may close the window
    // (and so delete it), and the way back opens a new one.
    using WindowOf = std::function<QQuickWindow*()>;
    using Back = std::function<QCoro::Task<void>()>;
    // Whether a walk scrolls the window's views to reach the controls below their fold.
    enum class Scroll { no, yes };
    QCoro::Task<void> pressEverything(WindowOf windowOf, const QString& where, Back back,
                                      Scroll scroll = Scroll::no);
    QCoro::Task<void> pressMenu(WindowOf windowOf, const QString& openerKey, const QString& where,
                                const QByteArray& base, Back back);
    QCoro::Task<void> settle(QPointer<QQuickWindow> window, const QString& name,
                             const QList<QQuickWindow*>& windowsBefore);
    QCoro::Task<void> quickLook();
    QCoro::Task<void> browseKeys();
    QCoro::Task<void> browseTabs();
    QCoro::Task<void> keysAfterReturn(QQuickWindow* w, QQuickItem* table, QObject* ctl, QString folder);
    QCoro::Task<void> menuTitles();
    QCoro::Task<void> similarTrash();
    QCoro::Task<void> oldDownloads();
    QCoro::Task<void> oneCopyStays();
    QCoro::Task<void> settingsPlace();
    QCoro::Task<void> quickLookSteps();
    QCoro::Task<void> shrinkFlow(const QString& page);
    // The last step: writes the report and quits with "Quit Plenko" while a long shrink runs.
    QCoro::Task<void> quitDuringShrink();
    QCoro::Task<void> stopFlow();
    QCoro::Task<void> compareFlow(QQuickWindow* w, QString page, QObject* queue);
    QCoro::Task<void> outputPicker(const QString& page);
    QCoro::Task<bool> dismiss(QQuickWindow* w, const QString& after);
    QCoro::Task<void> settingsWindow();
    QQuickWindow* shownSettings() const;
    QCoro::Task<bool> showSettingsTab(int index);
    // The files below `folder` the index holds, the caches folder left out; none when it
    // cannot tell (a failure is noted).
    QCoro::Task<std::optional<QSet<QString>>> indexedUnder(const QString& folder);
    // Waits until Plenko's reads of the home's files have ended (their keepers put the access
    // times back as they end), then checks the access times.
    QCoro::Task<void> checkAccessTimes(const QString& when);
    QQuickItem* findButton(QQuickWindow* w, const std::function<bool(QQuickItem*)>& test) const;
    // The pressable control named `name`, if one shows.
    QQuickItem* namedButton(QQuickWindow* w, const char* name) const {
        return findButton(w, [name](QQuickItem* i) { return i->objectName() == QLatin1String(name); });
    }
    int finish();

    PlenkoApp& m_app;
    QString m_report;
    QString m_home = QDir::homePath();
    QHash<QString, FileFacts> m_before;  // the home's files before the first scan
    QSet<QString> m_pressed;
    int m_presses = 0;
    QSet<QString> m_moved;    // files the flows trashed or replaced, whose times may change
    QStringList m_ownCaches;  // the files seedOwnCaches() put in Plenko's own caches
};

void Walk::seedOwnCaches() {
    for (const QString& folder : OwnCaches::folders()) {
        if (!folder.startsWith(m_home + QLatin1Char('/'))) continue;
        const QString file = folder + QStringLiteral("/appwalk-seed");
        QDir().mkpath(folder);
        QFile out(file);
        if (!out.exists() && out.open(QIODevice::WriteOnly)) {
            out.write(QByteArray(64 * 1024, 's'));
            m_ownCaches.append(file);
        }
    }
}

void Walk::checkOwnCaches(const QString& when) {
    const QStringList own = OwnCaches::folders();
    QStringList listed;
    QObject* services = m_app.engine().singletonInstance<QObject*>(qmlTypeId("Plenko", 1, 0, "AppServices"));
    if (const auto* maintenance =
            services ? qobject_cast<Maintenance*>(services->property("maintenance").value<QObject*>())
                     : nullptr)
        for (const Maintenance::Entry& e : maintenance->entries().value(Maintenance::Group::caches))
            // One of the own folders, one that holds one, or a cache below ~/.cache that was not
            // there before the walk (a library of the application made it as it ran).
            if (OwnCaches::holds(own, e.path) ||
                std::any_of(own.cbegin(), own.cend(),
                            [&e](const QString& o) { return o.startsWith(e.path + QLatin1Char('/')); }) ||
                (e.path.startsWith(m_home + QLatin1String("/.cache/")) &&
                 !isUsers(m_home, e.path + QLatin1Char('/'))))
                listed.append(e.path);
    if (!listed.isEmpty())
        fail(QStringLiteral("own caches"),
             when + QStringLiteral(": the caches group offers Plenko's own caches: ") +
                 listed.join(QStringLiteral(", ")));
    QStringList gone;
    for (const QString& f : m_ownCaches)
        if (!QFile::exists(f)) gone.append(f);
    if (!gone.isEmpty())
        fail(QStringLiteral("own caches"),
             when + QStringLiteral(": files of Plenko's own caches left their place: ") +
                 gone.join(QStringLiteral(", ")));
}

QQuickItem* Walk::findButton(QQuickWindow* w, const std::function<bool(QQuickItem*)>& test) const {
    for (QQuickItem* i : visibleItems(w))
        if (pressable(w, i) && test(i)) return i;
    return nullptr;
}

QCoro::Task<void> Walk::onboarding() {
    QQuickWindow* w = main();
    QObject* sheet = w->findChild<QObject*>(QStringLiteral("onboardingSheet"));
    if (!co_await waitFor(10, [&] { return sheet && sheet->property("opened").toBool(); })) {
        fail(QStringLiteral("onboarding"), QStringLiteral("the first launch shows no onboarding sheet"));
        co_return;
    }
    QQuickItem* item = popupItemOf(sheet);
    for (int step = 0; step < 12 && sheet->property("opened").toBool(); ++step) {
        QQuickItem* next = nullptr;
        for (const char* name : {"startButton", "continueWithoutButton", "continueButton", "laterButton"}) {
            for (QQuickItem* i : visibleItems(w))
                if (i->objectName() == QLatin1String(name) && isBelow(i, item) && pressable(w, i)) next = i;
            if (next) break;
        }
        if (!next) {
            fail(QStringLiteral("onboarding"), QStringLiteral("a step has no button to go on with"));
            co_return;
        }
        const QByteArray before = signature(state());
        click(w, next);
        if (!co_await waitFor(5, [&] { return signature(state()) != before; }))
            fail(QStringLiteral("onboarding"),
                 QStringLiteral("pressing ") + label(next) + QStringLiteral(" changed nothing"));
        co_await quiet(state());
    }
    if (sheet->property("opened").toBool())
        fail(QStringLiteral("onboarding"), QStringLiteral("the sheet is still open after its last step"));
}

QCoro::Task<void> Walk::waitForScan() {
    QObject* c = commands();
    co_await waitFor(10, [&] { return !c->property("canScanNow").toBool(); });
    if (!co_await waitFor(120, [&] { return c->property("canScanNow").toBool(); }))
        fail(QStringLiteral("scan"), QStringLiteral("the scan did not end within two minutes"));
    // The passes after a scan (photo analysis, duplicates) finish before the walk goes on.
    if (!co_await jobsEnd())
        fail(QStringLiteral("scan"),
             QStringLiteral("the jobs after the scan did not end within three minutes"));
    co_await quiet(state());
}

// Waits up to three minutes until no job of the activity list runs; whether none does.
QCoro::Task<bool> Walk::jobsEnd() {
    Activity* activity = m_app.state().activity();
    const std::function<bool()> ended = [activity] {
        return std::none_of(activity->jobs().cbegin(), activity->jobs().cend(),
                            [](const Activity::Job& j) { return j.state == Activity::State::running; });
    };
    co_return co_await waitFor(180, ended);
}

// The titles of the jobs of the activity list that run, joined by ", ".
QString Walk::runningJobs() const {
    QStringList titles;
    for (const Activity::Job& j : m_app.state().activity()->jobs())
        if (j.state == Activity::State::running) titles.append(j.title);
    return titles.join(QStringLiteral(", "));
}

QCoro::Task<std::optional<QSet<QString>>> Walk::indexedUnder(const QString& folder) {
    // The caches folder is left out: the libraries' and Plenko's own caches (thumbnails made as
    // pages show) come and go by themselves, and a rescan between two counts takes them in.
    const QString caches =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/');
    constexpr qint64 pageSize = 5000;
    nlohmann::json request = {{"op", "files"}, {"under", folder.toStdString()}, {"limit", pageSize}};
    try {
        QCoro::Task<FilesPage> asking = Core::shared().query<FilesPage>(std::move(request));
        const FilesPage page = co_await std::move(asking);
        if (page.total > pageSize) {
            fail(QStringLiteral("index"), QStringLiteral("the home holds more files than one page lists"));
            co_return std::nullopt;
        }
        QSet<QString> paths;
        for (const FileItem& f : page.rows)
            if (!f.path.startsWith(caches)) paths.insert(f.path);
        co_return paths;
    } catch (const std::exception& e) {
        fail(QStringLiteral("index"), QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

// Shows the page whose Go menu entry is `title`, as goTo does.
QCoro::Task<void> Walk::showPage(QString title) {
    const QStringList titles = commands()->property("goTitles").toStringList();
    co_await goTo(int(titles.indexOf(title)));
}

// Shows the page of the Go menu's entry `index` and waits for it to settle; nothing when it is
// shown already.
QCoro::Task<void> Walk::goTo(int index) {
    const QString before = state()->property("page").toString();
    QMetaObject::invokeMethod(commands(), "go", Q_ARG(int, index));
    if (state()->property("page").toString() != before) co_await quiet(state());
}

// Makes the window active before a press, as a person's click on it would (the synthetic
// clicks of the walk reach the window without the window manager seeing them), so that the
// keys that follow go to it.
QCoro::Task<void> activate(QQuickWindow* w) {
    // The focus window itself: isActive() holds for every window of the focus window's
    // transient chain, so a preview opened over the main window counts as active before it has
    // the keys, and its shortcuts act only once it is the focus window.
    if (QGuiApplication::focusWindow() == w) co_return;
    QPointer<QQuickWindow> window(w);
    w->requestActivate();
    co_await waitFor(5, [&] { return !window || QGuiApplication::focusWindow() == window; });
}

// Where the window's keys go: the focused item's kind and name, and its first named ancestor.
QString focusOf(QQuickWindow* w) {
    QQuickItem* f = w->activeFocusItem();
    if (!f) return QStringLiteral("nothing");
    QString out = QString::fromLatin1(f->metaObject()->className()) + QLatin1Char(' ') + f->objectName();
    for (QQuickItem* a = f->parentItem(); a; a = a->parentItem())
        if (!a->objectName().isEmpty()) return out + QStringLiteral(" in ") + a->objectName();
    return out;
}

// Closes what a press opened: popups with Escape, then with their Cancel or Close button;
// windows other than the ones shown before. False when something would not close.
QCoro::Task<bool> Walk::dismiss(QQuickWindow* w, const QString& after) {
    bool ok = true;
    // An Escape may close the window as well (it is the settings window's own key to close).
    const QPointer<QQuickWindow> window(w);
    for (int round = 0; round < 4 && window; ++round) {
        const QList<QObject*> popups = openPopups(w);
        if (popups.isEmpty()) break;
        QObject* top = popups.last();
        QPointer<QObject> guard(top);
        // A person's Escape goes to the active window: the one behind a window just closed is
        // made active first.
        co_await activate(w);
        if (!window) co_return ok;
        if (!guard) continue;
        keyClick(w, Qt::Key_Escape);
        if (co_await waitFor(1.5, [&] { return !guard || !guard->property("opened").toBool(); })) continue;
        if (!window) co_return ok;
        QQuickItem* item = popupItemOf(top);
        QQuickItem* cancel = findButton(w, [&](QQuickItem* i) {
            const QString t = textOf(i);
            return isBelow(i, item) && (t == QLatin1String("Cancel") || t == QLatin1String("Close") ||
                                        t == QLatin1String("Done") || t == QLatin1String("Not Now"));
        });
        if (cancel) {
            fail(QStringLiteral("Escape"),
                 QStringLiteral("Escape does not close what ") + after + QStringLiteral(" opened (") +
                     QString::fromLatin1(top->metaObject()->className()) + QStringLiteral(")"));
            click(w, cancel);
            if (co_await waitFor(1.5, [&] { return !guard || !guard->property("opened").toBool(); }))
                continue;
            if (!window) co_return ok;
        }
        fail(QStringLiteral("closing"),
             QStringLiteral("what ") + after + QStringLiteral(" opened (") +
                 QString::fromLatin1(top->metaObject()->className()) + QStringLiteral(") cannot be closed") +
                 (w->isActive() ? QString() : QStringLiteral("; its window is not active")) +
                 QStringLiteral("; the keys go to ") + focusOf(w));
        QMetaObject::invokeMethod(top, "close");
        ok = false;
        co_await waitFor(1.5, [&] { return !guard || !guard->property("opened").toBool(); });
    }
    co_return ok;
}

// Accepts the confirmations that are open (their "dialogAccept" button).
QCoro::Task<void> acceptDialogs(QQuickWindow* w) {
    for (QObject* popup : openPopups(w))
        if (QQuickItem* accept = co_await buttonIn(w, popup, QStringLiteral("dialogAccept"), 0))
            click(w, accept);
}

// The popups open in the window, for a failure's detail: a press that a popup over the page
// takes, or a menu that stays open after its entry was pressed, shows here.
QString popupsNamed(QQuickWindow* w) {
    QStringList names;
    for (QObject* popup : openPopups(w))
        names.append(QString::fromLatin1(popup->metaObject()->className()).section(QLatin1Char('_'), 0, 0) +
                     (popup->objectName().isEmpty() ? QString() : QLatin1Char(' ') + popup->objectName()));
    return names.isEmpty() ? QString() : QStringLiteral(" (open: ") + names.join(QStringLiteral(", ")) + u')';
}

// The menu the last press opened, if one did.
QObject* openMenu(QQuickWindow* w) {
    for (QObject* popup : openPopups(w))
        if (popup->inherits("QQuickMenu")) return popup;
    return nullptr;
}

QList<QQuickItem*> menuEntries(QQuickWindow* w, QObject* menu) {
    QList<QQuickItem*> out;
    QQuickItem* item = popupItemOf(menu);
    for (QQuickItem* i : visibleItems(w))
        if (isBelow(i, item) && i->inherits("QQuickMenuItem")) out.append(i);
    return out;
}

// Controls that re-read what their view shows: their press changes something only when what
// they read changed meanwhile ("Check Again" checks the permissions once more).
bool rereads(const QQuickItem* item) {
    return item->objectName() == QLatin1String("checkAgain");
}

bool never(const QString& text) {
    static const QStringList list = {QStringLiteral("Quit Plenko"), QStringLiteral("Close Window"),
                                     QStringLiteral("Stop Scan")};
    return list.contains(text);
}

// The Shrink pages' Stop, which stopFlow presses while a job it can stop is in flight: what
// Stop changes waits for the jobs in flight to end, and a picture runs to its end.
bool leftToItsFlow(const QQuickItem* item) {
    return item->objectName() == QLatin1String("stopButton");
}

// The pressable control whose key is `key`.
QQuickItem* byKey(QQuickWindow* w, const QString& key) {
    for (QQuickItem* i : visibleItems(w))
        if (pressable(w, i) && keyOf(i) == key) return i;
    return nullptr;
}

// Moves the first view of the window that has more below (depth first) down by most of its
// height, as a person's wheel would, so that the controls below its fold come into reach; false
// when every view shows its end.
bool scrollFurther(QQuickWindow* w) {
    for (QQuickItem* i : visibleItems(w)) {
        if (!i->inherits("QQuickFlickable") || i->height() < 8) continue;
        const qreal y = i->property("contentY").toReal();
        const qreal end =
            i->property("originY").toReal() + i->property("contentHeight").toReal() - i->height();
        if (y >= end - 1) continue;
        i->setProperty("contentY", std::min(end, y + i->height() * 0.8));
        return true;
    }
    return false;
}

// Closes what the press opened and waits for a scan it started.
// `window`, the window pressed in, may be gone already (the press closed it).
QCoro::Task<void> Walk::settle(QPointer<QQuickWindow> window, const QString& name,
                               const QList<QQuickWindow*>& windowsBefore) {
    // Windows first: a popup of this window does not take keys while another one is in front.
    QList<QPointer<QQuickWindow>> opened;
    for (QQuickWindow* shown : shownWindows())
        if (!windowsBefore.contains(shown)) opened.append(shown);
    for (const QPointer<QQuickWindow>& closing : opened)
        if (closing) {
            closing->close();
            co_await waitFor(3, [&] { return !closing || !closing->isVisible(); });
        }
    // A picker that cannot make its dialog says so in a sheet of its own.
    if (window)
        for (QObject* popup : openPopups(window))
            if (popup->objectName() == QLatin1String("pickerFailure"))
                fail(QStringLiteral("picker"),
                     name + QStringLiteral(" opens no dialog: ") + popup->property("title").toString());
    if (window) co_await dismiss(window, name);
    if (main() && !commands()->property("canScanNow").toBool()) co_await waitForScan();
}

// Presses every enabled item of the menu that the control `openerKey` opens, opening it
// again for each; each must change something from `base`, the state before the menu opened.
QCoro::Task<void> Walk::pressMenu(WindowOf windowOf, const QString& openerKey, const QString& where,
                                  const QByteArray& base, Back back) {
    for (int k = 0; k < 40; ++k) {
        const QPointer<QQuickWindow> window = windowOf();
        if (!window) co_return;
        QQuickWindow* w = window;
        QObject* menu = openMenu(w);
        if (!menu) {
            QQuickItem* opener = byKey(w, openerKey);
            if (!opener) co_return;
            co_await activate(w);
            if (!window) co_return;
            click(w, opener);
            if (!co_await waitFor(2, [&] { return window && openMenu(window) != nullptr; })) {
                fail(QStringLiteral("menus"),
                     where + QStringLiteral(" does not open its menu a second time"));
                co_return;
            }
            menu = openMenu(w);
        }
        const QList<QQuickItem*> entries = menuEntries(w, menu);
        if (k >= entries.size()) {
            co_await dismiss(w, where);
            co_return;
        }
        QQuickItem* entry = entries[k];
        const QString text = textOf(entry);
        if (!entry->isEnabled() || never(text) || text.isEmpty()) {
            co_await dismiss(w, where + QStringLiteral(", passing over ") + text);
            continue;
        }
        const QString name = where + QStringLiteral(" › ") + text;
        const QList<QQuickWindow*> windowsBefore = shownWindows();
        const bool chosen = alreadyChosen(entry) || namesTheChoice(byKey(w, openerKey), text);
        ++m_presses;
        click(w, entry);
        const bool changed = co_await waitFor(2, [&] { return signature(state()) != base; });
        if (!changed && !chosen)
            fail(QStringLiteral("dead control"), QStringLiteral("menu ") + name +
                                                     QStringLiteral(" changes nothing") +
                                                     (window ? popupsNamed(window) : QString()));
        co_await quiet(state());
        co_await settle(window, name, windowsBefore);
        co_await back();
    }
}

// Presses every pressable control of the window once, each from the state the window was in
// before (`back` brings it there, opening the window again when the press closed it), and
// checks that each press changes something; a menu a press opens has each of its items pressed.
QCoro::Task<void> Walk::pressEverything(WindowOf windowOf, const QString& where, Back back, Scroll scroll) {
    for (int guard = 0; guard < 400; ++guard) {
        const QPointer<QQuickWindow> window = windowOf();
        if (!window) co_return;
        QQuickWindow* w = window;
        QQuickItem* bar = w->property("menuBar").value<QQuickItem*>();
        QQuickItem* next = nullptr;
        if (openPopups(w).isEmpty())
            for (QQuickItem* i : visibleItems(w)) {
                if (!pressable(w, i) || never(textOf(i)) || leftToItsFlow(i)) continue;
                // The menu bar is the same on every page: its menus are walked once.
                const QString key = (bar && isBelow(i, bar) ? QStringLiteral("menu bar") : where) +
                                    QLatin1Char('>') + keyOf(i);
                if (m_pressed.contains(key)) continue;
                m_pressed.insert(key);
                next = i;
                break;
            }
        if (!next && scroll == Scroll::yes && openPopups(w).isEmpty() && scrollFurther(w)) {
            co_await quiet(state());
            continue;
        }
        if (!next) co_return;
        const QString name = label(next);
        const QString nextKey = keyOf(next);
        const QList<QQuickWindow*> windowsBefore = shownWindows();
        const bool mayStay = alreadyChosen(next) || rereads(next);
        const QByteArray before = signature(state());
        ++m_presses;
        co_await activate(w);
        if (!window) continue;
        click(w, next);
        const bool changed = co_await waitFor(1.5, [&] { return signature(state()) != before; });
        if (!changed && !mayStay)
            fail(QStringLiteral("dead control"),
                 where + QStringLiteral(": ") + name + QStringLiteral(" changes nothing"));
        co_await quiet(state());
        // A search the press started ends before the next press (or the menu it opened) looks
        // at what it found.
        if (!co_await waitFor(300, [&] { return !similarSearching(window); }))
            fail(QStringLiteral("hang"),
                 where + QStringLiteral(": ") + name + QStringLiteral(" started a search that never ended"));
        if (window && openMenu(window))
            co_await pressMenu(windowOf, nextKey, where + QStringLiteral(": ") + name, before, back);
        co_await settle(window, name, windowsBefore);
        if (!window) note(where + QStringLiteral(": ") + name + QStringLiteral(" closed the window"));
        co_await back();
    }
    fail(QStringLiteral("walk"), where + QStringLiteral(" still has controls to press after 400 presses"));
}

// Quick Look on a video and a song: the preview opens, its player loads the file, and Escape
// closes it.
QCoro::Task<void> Walk::quickLook() {
    QQuickWindow* look = main()->findChild<QQuickWindow*>(QStringLiteral("quickLookWindow"));
    for (const QString& rel : {QStringLiteral("Videos/clip.mp4"), QStringLiteral("Music/tone.mp3")}) {
        const QString path = m_home + QLatin1Char('/') + rel;
        if (!QFile::exists(path) || !look) continue;
        const qsizetype problems = logProblems().size();
        state()->setProperty("quickLookURL", QUrl::fromLocalFile(path));
        if (!co_await waitFor(5, [&] { return look->isExposed(); })) {
            fail(QStringLiteral("quick look"), rel + QStringLiteral(" opens no preview"));
            continue;
        }
        // The player reports the file loaded (or refused), or the view logs why it has none.
        const auto player = [&]() -> QObject* {
            for (QObject* o : look->findChildren<QObject*>())
                if (o->inherits("QMediaPlayer")) return o;
            return nullptr;
        };
        const bool settled = co_await waitFor(8, [&] {
            QObject* p = player();
            const int status = p ? p->property("mediaStatus").toInt() : 0;
            return logProblems().size() > problems || status == 2 || status >= 5;
        });
        QObject* p = player();
        if (!settled || !p)
            fail(QStringLiteral("quick look"), rel + QStringLiteral(": the preview has no player"));
        else if (p->property("mediaStatus").toInt() == 7)
            fail(QStringLiteral("quick look"), rel + QStringLiteral(": the player cannot play it"));
        keyClick(look, Qt::Key_Escape);
        if (!co_await waitFor(3, [&] { return !look->isVisible(); })) {
            fail(QStringLiteral("quick look"), QStringLiteral("Escape does not close the preview of ") + rel);
            state()->setProperty("quickLookURL", QUrl());
            co_await waitFor(3, [&] { return !look->isVisible(); });
        }
    }
}

// Whether an item named `name` holds `item`.
bool inside(const QQuickItem* item, const char* name) {
    for (const QQuickItem* a = item->parentItem(); a; a = a->parentItem())
        if (a->objectName() == QLatin1String(name)) return true;
    return false;
}

// The cell of the Browse list's row `row` to click: a wide one (the name or the place), in
// reach of the pointer.
QQuickItem* listCell(QQuickWindow* w, int row) {
    for (QQuickItem* i : visibleItems(w)) {
        const QVariant at = i->property("row");
        if (!i->property("path").isValid() || !at.isValid() || at.toInt() != row || i->width() < 150 ||
            !inside(i, "tableView"))
            continue;
        const QPointF centre = i->mapToScene(QPointF(i->width() / 2, i->height() / 2));
        if (QRectF(QPointF(0, 0), QSizeF(w->size())).contains(centre)) return i;
    }
    return nullptr;
}

// The controller of the file list that holds `item`; null when none does.
QObject* listController(const QQuickItem* item) {
    for (const QQuickItem* a = item ? item->parentItem() : nullptr; a; a = a->parentItem())
        if (a->objectName() == QLatin1String("fileBrowser"))
            return a->property("controller").value<QObject*>();
    return nullptr;
}

// Right-clicks `item` and waits for the menu it opens; null when none opens.
QCoro::Task<QObject*> rightClickMenu(QQuickWindow* w, QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointer<QQuickWindow> window(w);
    mouseClick(w, Qt::RightButton, centre.toPoint());
    QObject* menu = nullptr;
    co_await waitFor(3, [&] {
        menu = window ? openMenu(window) : nullptr;
        return menu != nullptr;
    });
    co_return menu;
}

// The Browse list as a person steps through it with the keys and its rows' menus: a click on
// a row selects it, Down selects the row below and Up the row above; the item menu opens over
// the first row and the second and closes with Escape, and its "Move to Trash…" on the second
// row moves it to the Trash, from where the toast's Undo puts it back.
QCoro::Task<void> Walk::browseKeys() {
    const QString page = QStringLiteral("Browse");
    QQuickWindow* w = main();
    co_await showPage(page);
    QQuickItem* listSegment = findButton(
        w, [](QQuickItem* i) { return textOf(i) == QLatin1String("List") && inside(i, "modePicker"); });
    if (!listSegment) {
        fail(page, QStringLiteral("no \"List\" view to choose"));
        co_return;
    }
    click(w, listSegment);
    QQuickItem* first = nullptr;
    QQuickItem* second = nullptr;
    if (!co_await waitFor(10, [&] {
            first = listCell(w, 0);
            second = listCell(w, 1);
            return first && second;
        })) {
        fail(page, QStringLiteral("the list shows fewer than two rows"));
        co_return;
    }
    const QString firstPath = first->property("path").toString();
    const QString secondPath = second->property("path").toString();
    QObject* ctl = listController(first);
    if (!ctl) {
        fail(page, QStringLiteral("the list has no controller"));
        co_return;
    }
    const auto selected = [ctl] { return ctl->property("selection").toStringList(); };
    co_await activate(w);
    click(w, first);
    if (!co_await waitFor(3, [&] { return selected() == QStringList{firstPath}; })) {
        fail(page, QStringLiteral("a click on a row of the list does not select it"));
        co_return;
    }
    keyClick(w, Qt::Key_Down);
    if (!co_await waitFor(3, [&] { return selected() == QStringList{secondPath}; }))
        fail(page, QStringLiteral("Down in the list does not select the row below: ") +
                       selected().join(QStringLiteral(", ")));
    keyClick(w, Qt::Key_Up);
    if (!co_await waitFor(3, [&] { return selected() == QStringList{firstPath}; }))
        fail(page, QStringLiteral("Up in the list does not select the row above: ") +
                       selected().join(QStringLiteral(", ")));
    co_await quiet(state());

    for (int row = 0; row < 2; ++row) {
        QQuickItem* cell = listCell(w, row);
        // The row's strip left of where the menu opens (at the pointer, the cell's centre).
        const auto strip = [&](const QImage& all) {
            const QPointF left = cell->mapToScene(QPointF(0, 0));
            const QPointF pointer = cell->mapToScene(QPointF(cell->width() / 2, cell->height()));
            const qreal dpr = all.devicePixelRatio();
            return all.copy(QRect((QPointF(std::max<qreal>(0, left.x() - 200), left.y()) * dpr).toPoint(),
                                  (QPointF(pointer.x() - 12, pointer.y()) * dpr).toPoint())
                                .intersected(all.rect()));
        };
        const QImage unmarked = cell ? strip(w->grabWindow()) : QImage();
        QObject* menu = cell ? co_await rightClickMenu(w, cell) : nullptr;
        if (!menu) {
            fail(page, QStringLiteral("a right-click on row %1 of the list opens no item menu").arg(row + 1));
            co_return;
        }
        if (menuEntries(w, menu).isEmpty()) fail(page, QStringLiteral("the item menu shows no entry"));
        // The row the menu is for shows it (a frame may take a moment).
        if (!co_await waitFor(2, [&] { return strip(w->grabWindow()) != unmarked; }))
            fail(page,
                 QStringLiteral("the right-clicked row %1 of the list is not marked while its menu is open")
                     .arg(row + 1));
        co_await dismiss(w, QStringLiteral("the item menu"));
        co_await quiet(state());
    }
    QQuickItem* cell = listCell(w, 1);
    QObject* menu = cell ? co_await rightClickMenu(w, cell) : nullptr;
    QQuickItem* toTrash = nullptr;
    if (menu)
        for (QQuickItem* e : menuEntries(w, menu))
            if (textOf(e).startsWith(QLatin1String("Move to Trash")) && e->isEnabled()) toTrash = e;
    if (!toTrash) {
        fail(page, QStringLiteral("the item menu of a row offers no \"Move to Trash…\""));
        co_await dismiss(w, QStringLiteral("the item menu"));
        co_return;
    }
    co_await trashAndPutBack(w, toTrash, QStringLiteral("item menu"));
}

// The part of the window's picture `all` around `item` (3 pixels wider on each side).
QImage around(const QImage& all, const QQuickItem* item) {
    const qreal dpr = all.devicePixelRatio();
    const QRectF box =
        item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).adjusted(-3, -3, 3, 3);
    return all.copy(
        QRect((box.topLeft() * dpr).toPoint(), (box.bottomRight() * dpr).toPoint()).intersected(all.rect()));
}

// The Browse list reached with the keys alone: Tab from the search field comes to the list
// within a few presses, every control it stops at looks different once it has the focus (a
// focus ring, the list's outlined row), and in the list Down selects the first row and Return
// opens it (a folder shows its contents, a file its preview).
QCoro::Task<void> Walk::browseTabs() {
    const QString page = QStringLiteral("Browse");
    QQuickWindow* w = main();
    co_await showPage(page);
    QQuickItem* search = nullptr;
    QQuickItem* table = nullptr;
    for (QQuickItem* i : visibleItems(w)) {
        if (i->objectName() == QLatin1String("searchField")) search = i;
        if (i->objectName() == QLatin1String("tableView")) table = i;
    }
    if (!search || !table) {
        fail(page, QStringLiteral("no search field or list to reach with the keys"));
        co_return;
    }
    QObject* ctl = listController(table);
    if (!ctl) {
        fail(page, QStringLiteral("the list has no controller"));
        co_return;
    }
    // Nothing selected, as after Deselect: Down then starts at the first row.
    QObject* browse = nullptr;
    for (QQuickItem* i : visibleItems(w))
        if (i->objectName() == QLatin1String("browseView"))
            browse = i->property("viewModel").value<QObject*>();
    QObject* browsePage = browse ? browse->property("page").value<QObject*>() : nullptr;
    if (browsePage) browsePage->setProperty("selection", QStringList());
    co_await activate(w);
    search->forceActiveFocus(Qt::TabFocusReason);
    co_await quiet(state());
    QStringList stops;
    for (int presses = 0; presses < 15 && w->activeFocusItem() != table; ++presses) {
        QQuickItem* next = nullptr;
        // Where the focus goes next, drawn before it gets there.
        const QImage all = w->grabWindow();
        keyClick(w, Qt::Key_Tab);
        co_await waitFor(2, [&] { return (next = w->activeFocusItem()) != nullptr; });
        if (!next) break;
        const QString name = focusOf(w);
        stops.append(name);
        const QImage before = around(all, next);
        // A focus frame may take a frame or two to show.
        if (!co_await waitFor(2, [&] { return around(w->grabWindow(), next) != before; }))
            fail(page, QStringLiteral("Tab gives the focus to %1, which shows no focus").arg(name));
    }
    if (w->activeFocusItem() != table) {
        fail(page, QStringLiteral("15 presses of Tab from the search field do not reach the list (%1)")
                       .arg(stops.join(QStringLiteral(" → "))));
        co_return;
    }
    note(QStringLiteral("browse: the list in %1 presses of Tab").arg(stops.size()));
    const QList<QString> paths = [&] {
        QList<QString> out;
        for (int row = 0; row < 2; ++row)
            if (QQuickItem* cell = listCell(w, row)) out.append(cell->property("path").toString());
        return out;
    }();
    if (paths.isEmpty()) {
        fail(page, QStringLiteral("the list shows no row"));
        co_return;
    }
    keyClick(w, Qt::Key_Down);
    const auto selected = [ctl] { return ctl->property("selection").toStringList(); };
    if (!co_await waitFor(3, [&] { return selected() == QStringList{paths.front()}; })) {
        fail(page, QStringLiteral("Down in a list reached by Tab does not select its first row: ") +
                       selected().join(QStringLiteral(", ")));
        co_return;
    }
    const bool folder = QFileInfo(paths.front()).isDir();
    QQuickWindow* look = w->findChild<QQuickWindow*>(QStringLiteral("quickLookWindow"));
    keyClick(w, Qt::Key_Return);
    const bool opened = co_await waitFor(5, [&] {
        if (folder) {
            QQuickItem* cell = listCell(w, 0);
            return !cell || cell->property("path").toString().startsWith(paths.front() + QLatin1Char('/'));
        }
        return look && look->isVisible();
    });
    if (!opened) fail(page, QStringLiteral("Return on the selected row does not open %1").arg(paths.front()));
    if (look && look->isVisible()) {
        keyClick(look, Qt::Key_Escape);
        co_await waitFor(3, [&] { return !look->isVisible(); });
    }
    if (folder && opened) co_await keysAfterReturn(w, table, ctl, paths.front());
    m_app.state().showInFolderMap(m_home);
    co_await quiet(state());
}

// In the folder that Return opened from the list, the keys stay in its list: the list shows
// where they are, Down selects its first row, and Tab then goes on to a control that shows the
// focus.
QCoro::Task<void> Walk::keysAfterReturn(QQuickWindow* w, QQuickItem* table, QObject* ctl, QString folder) {
    const QString page = QStringLiteral("Browse");
    const auto selected = [ctl] { return ctl->property("selection").toStringList(); };
    QQuickItem* first = nullptr;
    co_await waitFor(10, [&] {
        first = listCell(w, 0);
        return first && first->property("path").toString().startsWith(folder + QLatin1Char('/'));
    });
    if (!first) {
        fail(page, QStringLiteral("the folder opened with Return shows no row"));
        co_return;
    }
    co_await quiet(state());
    QQuickItem* ring = nullptr;
    for (QQuickItem* i : visibleItems(w))
        if (i->objectName() == QLatin1String("tableFocusRow")) ring = i;
    if (w->activeFocusItem() != table || !ring)
        fail(page, QStringLiteral("after Return into a folder its list shows no focus (the keys go to %1)")
                       .arg(focusOf(w)));
    const QString firstPath = listCell(w, 0) ? listCell(w, 0)->property("path").toString() : QString();
    keyClick(w, Qt::Key_Down);
    if (!co_await waitFor(3, [&] { return selected() == QStringList{firstPath}; }))
        fail(page, QStringLiteral("Down in the folder opened with Return does not select its first row: ") +
                       selected().join(QStringLiteral(", ")));
    const QImage all = w->grabWindow();
    keyClick(w, Qt::Key_Tab);
    QQuickItem* next = nullptr;
    co_await waitFor(2, [&] { return (next = w->activeFocusItem()) != nullptr && next != table; });
    if (!next || next == table) {
        fail(page, QStringLiteral("Tab in the folder opened with Return does not leave the list"));
        co_return;
    }
    const QImage before = around(all, next);
    if (!co_await waitFor(2, [&] { return around(w->grabWindow(), next) != before; }))
        fail(page, QStringLiteral("Tab from the folder opened with Return gives the focus to %1, which shows "
                                  "no focus")
                       .arg(focusOf(w)));
}

// The settings window opens inside the free area of the main window's screen (it opened
// partly below the bottom edge), and after it is moved (partly off the screen and back) the
// screen shows it drawn, not black.
QCoro::Task<void> Walk::settingsPlace() {
    QMetaObject::invokeMethod(commands(), "openSettings");
    if (!co_await waitFor(5, [&] { return shownSettings() && shownSettings()->isExposed(); })) {
        fail(QStringLiteral("settings"), QStringLiteral("Settings does not open"));
        co_return;
    }
    const QPointer<QQuickWindow> s = shownSettings();
    QScreen* screen = main()->screen();
    // The window manager puts its frame around the window once it shows.
    co_await waitFor(3, [&] { return s && !s->frameMargins().isNull(); });
    if (!s) co_return;
    const QRect area = screen->availableGeometry();
    if (s->screen() != screen)
        fail(QStringLiteral("settings"),
             QStringLiteral("the window opens on another screen than the main window"));
    if (!area.contains(s->frameGeometry()))
        fail(QStringLiteral("settings"),
             QStringLiteral(
                 "the window (%1,%2 %3x%4 with its frame) opens outside the screen's free area %5,%6 %7x%8")
                 .arg(s->frameGeometry().x())
                 .arg(s->frameGeometry().y())
                 .arg(s->frameGeometry().width())
                 .arg(s->frameGeometry().height())
                 .arg(area.x())
                 .arg(area.y())
                 .arg(area.width())
                 .arg(area.height()));
    // The screen's pixels where the window is, as the display shows them; the share of black.
    const auto blackOnScreen = [&] {
        const QRect client = s->geometry();
        const QImage shown =
            screen->grabWindow(0, client.x(), client.y(), client.width(), client.height()).toImage();
        if (shown.isNull()) return 1.0;
        qint64 black = 0;
        for (int y = 0; y < shown.height(); y += 4)
            for (int x = 0; x < shown.width(); x += 4)
                if ((shown.pixel(x, y) & 0xffffff) == 0) ++black;
        return double(black) / double(((shown.height() + 3) / 4) * ((shown.width() + 3) / 4));
    };
    // Drawn on the screen as it opens, not only in a capture of the window alone.
    if (!co_await waitFor(3, [&] { return s && blackOnScreen() < 0.05; }))
        fail(QStringLiteral("settings"),
             QStringLiteral("as it opens the window shows %1 % black on the screen")
                 .arg(s ? qRound(blackOnScreen() * 100) : 100));
    if (!s) co_return;
    const QPoint home = s->position();
    for (const QPoint to : {QPoint(home.x(), area.bottom() - s->height() / 2), home}) {
        s->setPosition(to);
        co_await waitFor(3, [&] { return s && s->position() == to; });
        if (!s) co_return;
        // Back on the screen whole: drawn within a few frames.
        if (to == home && !co_await waitFor(3, [&] { return s && blackOnScreen() < 0.05; }))
            fail(QStringLiteral("settings"),
                 QStringLiteral("after a move the window shows %1 % black on the screen")
                     .arg(qRound(blackOnScreen() * 100)));
    }
    s->close();
    // Gone, not only hidden: a window that waits to be deleted would be shown again.
    co_await waitFor(3, [&] { return !s; });
}

// Quick Look on a folder and a file, as the item menu shows them: the folder shows its facts
// (not "no longer there") and can be opened, and Right and Left step from one to the other.
QCoro::Task<void> Walk::quickLookSteps() {
    QQuickWindow* look = main()->findChild<QQuickWindow*>(QStringLiteral("quickLookWindow"));
    QObject* model = look ? look->property("model").value<QObject*>() : nullptr;
    if (!model) {
        fail(QStringLiteral("quick look"), QStringLiteral("no preview window"));
        co_return;
    }
    const QString folder = m_home + QStringLiteral("/Pictures");
    const QString file = m_home + QStringLiteral("/Documents/notes.txt");
    const auto shows = [&](const QString& path) {
        return look->isExposed() && model->property("path").toString() == path;
    };
    m_app.state().quickLook()->toggle({folder, file}, folder);
    if (!co_await waitFor(5, [&] { return shows(folder); })) {
        fail(QStringLiteral("quick look"), QStringLiteral("a folder opens no preview"));
    } else {
        QQuickItem* open = nullptr;
        for (QQuickItem* i : visibleItems(look))
            if (i->objectName() == QLatin1String("quickLookOpen")) open = i;
        if (model->property("missing").toBool() || !open || !open->isEnabled())
            fail(QStringLiteral("quick look"),
                 QStringLiteral("the folder Pictures is shown as no longer there"));
        // Its keys are the window's shortcuts, which act only once it is the focus window; the
        // window manager may take a while to hand it over on a loaded machine.
        co_await activate(look);
        if (!co_await waitFor(30, [&] { return QGuiApplication::focusWindow() == look; }))
            fail(QStringLiteral("quick look"), QStringLiteral("the preview window does not become active"));
        keyClick(look, Qt::Key_Right);
        if (!co_await waitFor(5, [&] { return shows(file); })) {
            const QWindow* focus = QGuiApplication::focusWindow();
            fail(QStringLiteral("quick look"),
                 QStringLiteral(
                     "Right does not step to the next item (it shows %1; can step: %2; the keys go to %3)")
                     .arg(model->property("path").toString(),
                          model->property("canStep").toBool() ? QStringLiteral("yes") : QStringLiteral("no"),
                          focus ? focus->objectName() + QLatin1Char(' ') + focus->title()
                                : QStringLiteral("no window")));
        }
        keyClick(look, Qt::Key_Left);
        if (!co_await waitFor(5, [&] { return shows(folder); }))
            fail(QStringLiteral("quick look"), QStringLiteral("Left does not step to the previous item"));
    }
    if (look->isVisible()) keyClick(look, Qt::Key_Escape);
    if (!co_await waitFor(3, [&] { return !look->isVisible(); })) {
        fail(QStringLiteral("quick look"), QStringLiteral("Escape does not close the preview of a folder"));
        state()->setProperty("quickLookURL", QUrl());
        co_await waitFor(3, [&] { return !look->isVisible(); });
    }
}

// The settings window shown, if it is (a closed one waits to be deleted).
QQuickWindow* Walk::shownSettings() const {
    QQuickWindow* s = m_app.settingsWindow();
    return s && s->isVisible() ? s : nullptr;
}

// Shows the settings window's tab `index` by pressing it, as a person would; false when the
// window or the tab is not there or the press does not show it.
QCoro::Task<bool> Walk::showSettingsTab(int index) {
    const QPointer<QQuickWindow> s = shownSettings();
    QObject* bar = s ? s->findChild<QObject*>(QStringLiteral("settingsTabs")) : nullptr;
    if (!bar) co_return false;
    if (s->property("currentTab").toInt() == index) co_return true;
    QQuickItem* button = nullptr;
    QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem*, button), Q_ARG(int, index));
    if (!button || !pressable(s, button)) co_return false;
    co_await activate(s);
    if (!s) co_return false;
    click(s, button);
    const bool shown = co_await waitFor(3, [&] { return s && s->property("currentTab").toInt() == index; });
    co_await quiet(state());
    co_return shown;
}

// Every tab and control of the settings window, tab by tab, each tab scrolled to its end. A
// press that closes the window (Escape, Ctrl+W or a control that does so) is followed by
// opening it again and showing the tab the walk is on, as a person would, and the walk goes on
// in the new window.
QCoro::Task<void> Walk::settingsWindow() {
    QMetaObject::invokeMethod(commands(), "openSettings");
    if (!co_await waitFor(5, [&] { return shownSettings() && shownSettings()->isExposed(); })) {
        fail(QStringLiteral("settings"), QStringLiteral("Settings does not open"));
        co_return;
    }
    co_await quiet(state());
    const int pressesBefore = m_presses;
    const QObject* bar = shownSettings()->findChild<QObject*>(QStringLiteral("settingsTabs"));
    const int tabCount = bar ? bar->property("count").toInt() : 0;
    if (tabCount == 0) fail(QStringLiteral("settings"), QStringLiteral("the window shows no tabs"));
    int reopened = 0;
    const WindowOf windowOf = [this] { return shownSettings(); };
    for (int tab = 0; tab < tabCount; ++tab) {
        if (!co_await showSettingsTab(tab)) {
            fail(QStringLiteral("settings"), QStringLiteral("the tab %1 cannot be shown").arg(tab));
            continue;
        }
        note(QStringLiteral("settings: ") + shownSettings()->property("tabTitle").toString());
        // Made in its own statement: g++ 12 destroys twice a capturing lambda made inside a
        // co_await expression (tools/check-coawait-lambdas keeps such lambdas out of the tree).
        const Back back = [this, tab, &reopened]() -> QCoro::Task<void> {
            if (!shownSettings()) {
                ++reopened;
                QMetaObject::invokeMethod(commands(), "openSettings");
                if (!co_await waitFor(5, [&] { return shownSettings() && shownSettings()->isExposed(); })) {
                    fail(QStringLiteral("settings"), QStringLiteral("Settings does not open again"));
                    co_return;
                }
                co_await quiet(state());
            }
            if (!co_await showSettingsTab(tab))
                fail(QStringLiteral("settings"), QStringLiteral("the tab %1 cannot be shown again").arg(tab));
        };
        co_await pressEverything(windowOf, QStringLiteral("Settings"), back, Scroll::yes);
    }
    note(QStringLiteral("settings: %1 presses, the window opened again %2 times")
             .arg(m_presses - pressesBefore)
             .arg(reopened));
    const QPointer<QQuickWindow> last = shownSettings();
    if (last) last->close();
    co_await waitFor(3, [&] { return !last || !last->isVisible(); });
    // Some presses open sheets over the main window ("Show Welcome Guide" the onboarding, others
    // an alert): they are closed as a person would, so that no later press lands on them.
    if (QQuickWindow* w = main()) {
        note(QStringLiteral("settings: left open over the main window:") + popupsNamed(w));
        const auto* sheet = w->findChild<QObject*>(QStringLiteral("onboardingSheet"));
        if (sheet && sheet->property("opened").toBool()) co_await onboarding();
        co_await dismiss(w, QStringLiteral("the settings window"));
        if (main() && !commands()->property("canScanNow").toBool()) co_await waitForScan();
    }
}

// Presses `opener`, waits for the confirmation `popupName` it opens and presses its button
// `buttonName`; false (a failure of `what`, the confirmation closed) when either is missing.
QCoro::Task<bool> Walk::confirmThrough(QQuickWindow* w, QQuickItem* opener, QString popupName,
                                       QString buttonName, QString what, std::function<void()> shown) {
    const QString name = label(opener);
    click(w, opener);
    QObject* popup = co_await openedPopup(w, popupName, 10);
    if (!popup) {
        fail(what, name + QStringLiteral(" opens no confirmation"));
        co_return false;
    }
    QQuickItem* button = co_await buttonIn(w, popup, buttonName, 10);
    if (!button) {
        fail(what,
             QStringLiteral("the confirmation that ") + name + QStringLiteral(" opens cannot be confirmed"));
        co_await dismiss(w, name);
        co_return false;
    }
    if (shown) shown();
    click(w, button);
    co_return true;
}

// Scrolls the view that holds `item` so that the item shows in its upper part, as a person's
// wheel would bring it into reach.
void scrollIntoView(QQuickItem* item) {
    for (QQuickItem* a = item->parentItem(); a; a = a->parentItem()) {
        if (!a->inherits("QQuickFlickable")) continue;
        const auto* content = a->property("contentItem").value<QQuickItem*>();
        if (!content) return;
        const qreal at = item->mapToItem(content, QPointF(0, 0)).y();
        const qreal origin = a->property("originY").toReal();
        const qreal end = origin + a->property("contentHeight").toReal() - a->height();
        a->setProperty("contentY", std::clamp(at - a->height() / 3, origin, std::max(origin, end)));
        return;
    }
}

// The trash button of the first group of the user's own files: a pile (installers, old
// downloads) or the copies, scrolled into reach when the groups above push it below the fold.
// The housekeeping groups hold other programs' caches and logs (caches made while the
// application runs among them), and which group shows first depends on when each has loaded.
QQuickItem* userGroupTrash(QQuickWindow* w) {
    for (QQuickItem* i : visibleItems(w)) {
        if (i->objectName() != QLatin1String("trashGroupButton")) continue;
        for (QQuickItem* row = i->parentItem(); row; row = row->parentItem())
            if (row->objectName() == QLatin1String("pileRow")) {
                const QString kind = row->property("kind").toString();
                if (kind != QLatin1String("pile") && kind != QLatin1String("copies")) break;
                if (!pressable(w, i)) scrollIntoView(i);
                if (pressable(w, i)) return i;
                break;
            }
    }
    return nullptr;
}

// The groups the Clean Up page shows, as "kind: title" with where their trash button stands,
// for a failure that names none of the user's.
QStringList cleanupGroups(QQuickWindow* w) {
    QStringList out;
    for (QQuickItem* i : visibleItems(w)) {
        if (i->objectName() != QLatin1String("trashGroupButton")) continue;
        for (QQuickItem* row = i->parentItem(); row; row = row->parentItem())
            if (row->objectName() == QLatin1String("pileRow")) {
                const QPointF at = i->mapToScene(QPointF(0, 0));
                out.append(row->property("kind").toString() + QStringLiteral(" at y ") +
                           QString::number(int(at.y())) +
                           (pressable(w, i) ? QString() : QStringLiteral(" (out of reach)")));
                break;
            }
    }
    return out;
}

QCoro::Task<void> Walk::cleanUpFlow() {
    QQuickWindow* w = main();
    co_await showPage(QStringLiteral("Clean Up"));
    QQuickItem* trash = nullptr;
    // The proposals are the core's answers to several queries, which a loaded machine (the
    // rest of the tests beside the walk) may take well over half a minute to give.
    co_await waitFor(120, [&] {
        trash = userGroupTrash(w);
        return trash != nullptr;
    });
    if (!trash) {
        fail(QStringLiteral("clean up"),
             QStringLiteral("no group of the user's files offers \"Move to Trash…\"; the groups: ") +
                 cleanupGroups(w).join(QStringLiteral(", ")));
        co_return;
    }
    co_await quiet(state());
    trash = userGroupTrash(w);
    if (!trash) {
        fail(QStringLiteral("clean up"),
             QStringLiteral("the group to trash went away while the page settled"));
        co_return;
    }
    co_await trashAndPutBack(w, trash, QStringLiteral("clean up"));
    checkOwnCaches(QStringLiteral("the Clean Up page"));
}

// Presses `opener`, confirms the Trash sheet it opens and puts back through the toast's Undo:
// every file the sheet names must go and come back byte for byte, with the index holding as
// many files below the home as before. `what` names the flow in its failures.
QCoro::Task<void> Walk::trashAndPutBack(QQuickWindow* w, QQuickItem* opener, QString what,
                                        std::function<QCoro::Task<void>()> whileTrashed) {
    // A scan or a shrink the walk's presses started (or a pass after a scan) changes the index
    // as it ends: the two counts below compare the same index only once every job has ended.
    if (const QString running = runningJobs(); !running.isEmpty())
        note(what + QStringLiteral(": waits for the jobs that run: ") + running);
    if (!co_await jobsEnd()) {
        fail(what, QStringLiteral("jobs still run after three minutes: ") + runningJobs());
        co_return;
    }
    QCoro::Task<std::optional<QSet<QString>>> listingBefore = indexedUnder(m_home);
    const std::optional<QSet<QString>> indexedBefore = co_await std::move(listingBefore);
    if (indexedBefore) {
        // Where the index and the disk differ now, for a count that differs later; the caches
        // and the Trash, whose items the index does not hold, left out.
        const QString caches =
            QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/');
        const QString trash = m_home + QStringLiteral("/.local/share/Trash/");
        QSet<QString> onDisk;
        QDirIterator it(m_home, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (const QString path = it.next(); !path.startsWith(caches) && !path.startsWith(trash))
                onDisk.insert(path);
        QStringList unindexed = (onDisk - *indexedBefore).values(),
                    stale = (*indexedBefore - onDisk).values();
        unindexed.sort();
        stale.sort();
        if (!unindexed.isEmpty() || !stale.isEmpty())
            note(what + QStringLiteral(": the index lacks %1; it holds %2, which the disk lacks")
                            .arg(unindexed.join(QStringLiteral(", ")), stale.join(QStringLiteral(", "))));
    }
    const QHash<QString, FileFacts> before = homeFiles(m_home, true);
    // The files the confirmation names, as the request it shows holds them: the items and
    // everything below them.
    QStringList named, expected;
    const std::function<void()> shown = [&] {
        if (const auto& request = m_app.state().pendingTrash())
            for (const TrashItem& item : request->items) named.append(item.path);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            if (std::any_of(named.cbegin(), named.cend(), [&it](const QString& n) {
                    return it.key() == n || it.key().startsWith(n + QLatin1Char('/'));
                }))
                expected.append(it.key());
    };
    if (!co_await confirmThrough(w, opener, QStringLiteral("trashSheet"), QStringLiteral("confirmButton"),
                                 what, shown))
        co_return;
    if (expected.isEmpty()) {
        fail(what, QStringLiteral("the Trash sheet names none of the user's files: ") +
                       named.join(QStringLiteral(", ")));
        co_return;
    }
    QObject* s = state();
    if (!co_await waitFor(30, [&] { return !s->property("toastUndoBatch").toString().isEmpty(); })) {
        fail(what, QStringLiteral("moving to the Trash ends without an Undo toast"));
        co_return;
    }
    const QString batch = s->property("toastUndoBatch").toString();
    QStringList gone, stayed;
    for (const QString& e : expected) (QFile::exists(e) ? stayed : gone).append(e);
    for (const QString& g : gone) m_moved.insert(g);
    QCoro::Task<std::optional<QSet<QString>>> listingTrashed = indexedUnder(m_home);
    const std::optional<QSet<QString>> indexedTrashed = co_await std::move(listingTrashed);
    note(what + QStringLiteral(" moved %1 files to the Trash; %2 indexed before, %3 after")
                    .arg(gone.size())
                    .arg(indexedBefore ? indexedBefore->size() : -1)
                    .arg(indexedTrashed ? indexedTrashed->size() : -1));
    if (!stayed.isEmpty())
        fail(what, QStringLiteral("the files the Trash sheet names are still in place: ") +
                       stayed.join(QStringLiteral(", ")));
    if (whileTrashed) co_await whileTrashed();
    // Put back through the toast's Undo, once the toast has slid in; after a look at the page
    // that outlasted the toast, as History would.
    QQuickItem* undo = nullptr;
    co_await waitFor(10, [&] {
        undo = namedButton(w, "toastUndo");
        return undo != nullptr || (whileTrashed && s->property("toastUndoBatch").toString() != batch);
    });
    if (undo) {
        click(w, undo);
    } else if (whileTrashed) {
        QCoro::Task<void> undoing = m_app.state().trashActions()->undo(batch);
        co_await std::move(undoing);
    } else {
        fail(what, QStringLiteral("the toast has no Undo button"));
        co_return;
    }
    if (!co_await waitFor(30, [&] {
            return std::all_of(gone.cbegin(), gone.cend(), [](const QString& p) { return QFile::exists(p); });
        })) {
        fail(what, QStringLiteral("Undo left files in the Trash"));
    }
    co_await waitFor(
        10, [&] { return s->property("toastText").toString().startsWith(QLatin1String("Restored")); });
    co_await quiet(state());
    const QHash<QString, FileFacts> after = homeFiles(m_home, true);
    for (const QString& g : gone)
        if (after.value(g).sha != before.value(g).sha)
            fail(what, g + QStringLiteral(" came back with other contents"));
    QCoro::Task<std::optional<QSet<QString>>> listingAfter = indexedUnder(m_home);
    const std::optional<QSet<QString>> indexedAfter = co_await std::move(listingAfter);
    if (indexedBefore && indexedAfter && *indexedAfter != *indexedBefore) {
        QStringList gained = (*indexedAfter - *indexedBefore).values(),
                    lost = (*indexedBefore - *indexedAfter).values();
        gained.sort();
        lost.sort();
        fail(what, QStringLiteral("the index holds %1 files below the home after Put Back, %2 before; "
                                  "new: %3; missing: %4")
                       .arg(indexedAfter->size())
                       .arg(indexedBefore->size())
                       .arg(gained.join(QStringLiteral(", ")), lost.join(QStringLiteral(", "))));
    }
    co_await dismiss(w, QStringLiteral("put back"));
}

// The old disk image in Downloads, unchanged for years though the copy of the home made it
// anew (its birth time is the walk's day): Clean Up offers it, and says what its date is, not
// that it was used.
QCoro::Task<void> Walk::oldDownloads() {
    const QString what = QStringLiteral("clean up");
    const QString image = m_home + QStringLiteral("/Downloads/distro-live.iso");
    nlohmann::json request = {{"op", "candidates"}, {"limit", 5000}};
    CandidatesPage answer;
    try {
        QCoro::Task<CandidatesPage> asking = Core::shared().query<CandidatesPage>(std::move(request));
        answer = co_await std::move(asking);
    } catch (const std::exception& e) {
        fail(what, QStringLiteral("the proposals cannot be read: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    const auto row = std::find_if(answer.rows.cbegin(), answer.rows.cend(),
                                  [&image](const Candidate& c) { return c.path == image; });
    if (row == answer.rows.cend()) {
        fail(what, QStringLiteral("the disk image untouched since 2016 is not among the proposals"));
        co_return;
    }
    const bool used = std::any_of(row->reasons.cbegin(), row->reasons.cend(),
                                  [](const QString& r) { return r.startsWith(QLatin1String("Used")); });
    if (row->verdict == QLatin1String("keep") || used)
        fail(what, QStringLiteral("the disk image untouched since 2016 is proposed as %1, idle %2 days: %3")
                       .arg(row->verdict)
                       .arg(row->idleDays)
                       .arg(row->reasons.join(QStringLiteral("; "))));
}

// The restored home's disk image is also kept in ~/VMs, an old installer of its own, and its
// package was downloaded twice (the kept copy flagged in Downloads). Clean Up proposes the old
// installer; Home's "Review & Free" plan gives back the copy that stays rather than moving every
// copy, and says which; a request that holds every copy by hand warns before anything moves.
QCoro::Task<void> Walk::oneCopyStays() {
    const QString what = QStringLiteral("one copy stays");
    const QString kept = m_home + QStringLiteral("/VMs/distro-live.iso");
    DupsPage page;
    CandidatesPage proposals;
    try {
        nlohmann::json dups = {{"op", "dups"}, {"limit", 100000}, {"scope", "user"}};
        QCoro::Task<DupsPage> asking = Core::shared().query<DupsPage>(std::move(dups));
        page = co_await std::move(asking);
        nlohmann::json candidates = {{"op", "candidates"}, {"limit", 5000}};
        QCoro::Task<CandidatesPage> proposing = Core::shared().query<CandidatesPage>(std::move(candidates));
        proposals = co_await std::move(proposing);
    } catch (const std::exception& e) {
        fail(what, QStringLiteral("the copies cannot be read: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    // The user's copies of each group.
    QList<QStringList> groups;
    QStringList image;
    for (const DupGroup& g : page.groups) {
        QStringList copies;
        for (const FileItem& f : g.members)
            if (!f.appOwned) copies.append(f.path);
        if (copies.contains(kept)) image = copies;
        groups.append(copies);
    }
    if (image.size() < 2) {
        fail(what, QStringLiteral("the disk image in Downloads and ~/VMs is not a group of identical files"));
        co_return;
    }
    const auto row = std::find_if(proposals.rows.cbegin(), proposals.rows.cend(),
                                  [&kept](const Candidate& c) { return c.path == kept; });
    const bool proposed = row != proposals.rows.cend() && row->verdict == QLatin1String("trash") &&
                          row->pile == QLatin1String("installers");
    if (!proposed)
        fail(what, QStringLiteral(
                       "the old disk image kept in ~/VMs is not proposed as an installer already used: ") +
                       (row == proposals.rows.cend()
                            ? QStringLiteral("no proposal")
                            : row->verdict + QLatin1Char('/') + row->pile.value_or(QString()) +
                                  QStringLiteral(", ") + row->reasons.join(QStringLiteral("; "))));

    // Home's plan, as "Review & Free" and the sheet's main button build it.
    QQuickWindow* w = main();
    co_await showPage(QStringLiteral("Home"));
    QQuickItem* review = nullptr;
    co_await waitFor(120, [&] {
        review = namedButton(w, "reviewFreeButton");
        return review != nullptr;
    });
    if (!review) {
        fail(what, QStringLiteral("Home offers no \"Review & Free\""));
        co_return;
    }
    click(w, review);
    QObject* sheet = co_await openedPopup(w, QStringLiteral("safeSheet"), 10);
    QQuickItem* move = nullptr;
    if (sheet) move = co_await buttonIn(w, sheet, QStringLiteral("safeMoveButton"), 60);
    if (!move) {
        fail(what, QStringLiteral("the safe clean-up sheet offers nothing to move"));
        co_await dismiss(w, what);
        co_return;
    }
    click(w, move);
    QObject* confirm = co_await openedPopup(w, QStringLiteral("safeTrashSheet"), 60);
    const std::optional<TrashRequest> request = m_app.state().pendingTrash();
    if (!confirm || !request) {
        fail(what, QStringLiteral("the safe clean-up sheet's main button shows no confirmation"));
        co_await dismiss(w, what);
        co_return;
    }
    const auto moves = [&request](const QString& path) {
        return std::any_of(request->items.cbegin(), request->items.cend(), [&path](const TrashItem& i) {
            return path == i.path || path.startsWith(i.path + QLatin1Char('/'));
        });
    };
    for (const QStringList& copies : groups)
        if (std::all_of(copies.cbegin(), copies.cend(), moves))
            fail(what,
                 QStringLiteral("Home's plan moves every copy of ") + copies.join(QStringLiteral(", ")));
    if (proposed) {
        auto* model = confirm->property("model").value<QObject*>();
        const QString text = model ? model->property("keptText").toString() : QString();
        if (!request->kept.contains(kept) || !text.contains(QStringLiteral("~/VMs/distro-live.iso")))
            fail(what, QStringLiteral("Home's plan does not say that the disk image in ~/VMs stays: \"") +
                           text + QLatin1Char('"'));
    }
    co_await dismiss(w, what);

    // Every copy of the image, ticked by hand.
    QList<TrashItem> all;
    for (const QString& p : image) all.append(TrashItem{p, QFileInfo(p).size()});
    m_app.state().setPendingTrash(TrashRequest(all, QStringLiteral("manual")));
    QObject* byHand = co_await openedPopup(w, QStringLiteral("trashSheet"), 10);
    auto* model = byHand ? byHand->property("model").value<QObject*>() : nullptr;
    bool warned = false;
    if (model)
        warned =
            co_await waitFor(30, [&] { return !model->property("lastCopiesText").toString().isEmpty(); });
    if (!warned)
        fail(what,
             QStringLiteral("a request of every copy of the disk image does not say that no copy will stay"));
    co_await dismiss(w, what);
    if (m_app.state().pendingTrash()) m_app.state().setPendingTrash(std::nullopt);
    for (const QString& p : image)
        if (!QFile::exists(p)) fail(what, p + QStringLiteral(" went although nothing was confirmed"));
}

// Similar Photos: the extra copies of the groups moved to the Trash leave the list at once
// (the groups they made go, and the count drops), and come back with Put Back.
QCoro::Task<void> Walk::similarTrash() {
    const QString page = QStringLiteral("Similar Photos");
    QQuickWindow* w = main();
    co_await showPage(page);
    QObject* model = nullptr;
    for (QQuickItem* i : visibleItems(w))
        if (i->objectName() == QLatin1String("similarView")) model = i->property("model").value<QObject*>();
    if (!model) {
        fail(page, QStringLiteral("the page has no groups to show"));
        co_return;
    }
    const auto groups = [model] { return model->property("groupCount").toInt(); };
    if (groups() == 0 && !model->property("running").toBool())
        if (QQuickItem* find = namedButton(w, "findButton")) click(w, find);
    co_await waitFor(2, [&] { return model->property("running").toBool() || groups() > 0; });
    if (!co_await waitFor(300, [&] { return !model->property("running").toBool(); }))
        fail(page, QStringLiteral("the search does not end"));
    if (groups() == 0) {
        fail(page, QStringLiteral("no group of similar photos is found in a home that has one"));
        co_return;
    }
    co_await quiet(state());
    const int before = groups();
    const QString summary = model->property("summary").toString();
    QMetaObject::invokeMethod(model, "selectAllButKeepers");
    QQuickItem* trash = nullptr;
    co_await waitFor(5, [&] {
        trash = namedButton(w, "trashButton");
        return trash != nullptr && model->property("markedCount").toInt() > 0;
    });
    if (!trash) {
        fail(page, QStringLiteral("the extra copies chosen, no \"Move to Trash…\" can be pressed"));
        co_return;
    }
    const std::function<QCoro::Task<void>()> gone = [this, model, groups, before, summary,
                                                     page]() -> QCoro::Task<void> {
        if (!co_await waitFor(5, [&] { return groups() < before; }))
            fail(page,
                 QStringLiteral("the groups whose copies went to the Trash stay on the list (%1 groups, "
                                "\"%2\" before; \"%3\" now)")
                     .arg(groups())
                     .arg(summary, model->property("summary").toString()));
        else if (model->property("summary").toString() == summary)
            fail(page, QStringLiteral("the count still reads \"%1\" after the copies went to the Trash")
                           .arg(summary));
    };
    co_await trashAndPutBack(w, trash, page, gone);
    QMetaObject::invokeMethod(model, "deselectAll");
}

// The menu bar's titles, each opened with a click and closed with Escape: once the pointer
// has gone on to the page, no title stays highlighted and no menu stays open.
QCoro::Task<void> Walk::menuTitles() {
    QQuickWindow* w = main();
    QQuickItem* bar = w->property("menuBar").value<QQuickItem*>();
    if (!bar) co_return;
    QList<QPointer<QQuickItem>> titles;
    for (QQuickItem* i : visibleItems(w))
        if (i->inherits("QQuickMenuBarItem") && isBelow(i, bar)) titles.append(i);
    for (const QPointer<QQuickItem>& title : titles) {
        if (!title) continue;
        const QString name = textOf(title).remove(QLatin1Char('&'));
        co_await activate(w);
        click(w, title);
        if (!co_await waitFor(3, [&] { return openMenu(w) != nullptr; })) {
            fail(QStringLiteral("menus"), QStringLiteral("a click on %1 opens no menu").arg(name));
            continue;
        }
        keyClick(w, Qt::Key_Escape);
        if (!co_await waitFor(3, [&] { return openMenu(w) == nullptr; }))
            fail(QStringLiteral("menus"), QStringLiteral("Escape does not close the %1 menu").arg(name));
        mouseMove(w, QPoint(w->width() / 2, w->height() / 2));
        if (!co_await waitFor(3, [&] { return title && !title->property("highlighted").toBool(); }))
            fail(QStringLiteral("menus"),
                 QStringLiteral("the title %1 stays highlighted after Escape, the pointer away").arg(name));
        co_await dismiss(w, name);
    }
}

QCoro::Task<void> Walk::emptyTrashFlow() {
    QQuickWindow* w = main();
    const QString trashFiles = m_home + QStringLiteral("/.local/share/Trash/files");
    // Something to empty: the walk's own file, moved there through the application's Trash
    // and its confirmation.
    co_await showPage(QStringLiteral("Clean Up"));
    const QString leftover = m_home + QStringLiteral("/Downloads/walk-leftover.tmp");
    {
        QFile f(leftover);
        if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(4096, 'w'));
    }
    m_app.state().setPendingTrash(TrashRequest({{leftover, 4096}}, QStringLiteral("manual")));
    if (QObject* sheet = co_await openedPopup(w, QStringLiteral("trashSheet"), 10))
        if (QQuickItem* confirm = co_await buttonIn(w, sheet, QStringLiteral("confirmButton"), 10))
            click(w, confirm);
    if (!co_await waitFor(30, [&] { return !QFile::exists(leftover); })) {
        fail(QStringLiteral("empty trash"), QStringLiteral("the walk's own file does not go to the Trash"));
        co_return;
    }
    // Scrolled into reach when the groups above push it below the fold (a home of old files
    // has many).
    QQuickItem* empty = nullptr;
    co_await waitFor(10, [&] {
        for (QQuickItem* i : visibleItems(w)) {
            if (!i->inherits("QQuickAbstractButton") || !textOf(i).startsWith(QLatin1String("Empty Trash")))
                continue;
            if (!pressable(w, i)) scrollIntoView(i);
            if (pressable(w, i)) empty = i;
        }
        return empty != nullptr;
    });
    if (!empty) {
        if (!QDir(trashFiles).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            fail(QStringLiteral("empty trash"),
                 QStringLiteral("the Trash holds files and no \"Empty Trash…\" can be pressed"));
        co_return;
    }
    if (!co_await confirmThrough(w, empty, QStringLiteral("emptyTrashDialog"), QStringLiteral("dialogAccept"),
                                 QStringLiteral("empty trash")))
        co_return;
    if (!co_await waitFor(30, [&] {
            return QDir(trashFiles).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        }))
        fail(QStringLiteral("empty trash"), QStringLiteral("the Trash still holds files"));
    co_await dismiss(w, QStringLiteral("Empty Trash"));
}

// The queue model of the Shrink page shown.
QObject* queueOf(QQuickWindow* w) {
    QObject* queue = nullptr;
    for (QObject* o : w->findChildren<QObject*>())
        if (o->inherits("ShrinkQueueModel") && o->property("engine").isValid()) queue = o;
    return queue;
}

// Opens the row's "Compare" on the shrunk file: both panes show, and Escape closes it.
QCoro::Task<void> Walk::compareFlow(QQuickWindow* w, QString page, QObject* queue) {
    QQuickItem* compare = namedButton(w, "rowCompareButton");
    if (!compare) {
        fail(page, QStringLiteral("the shrunk row offers no \"Compare\""));
        co_return;
    }
    click(w, compare);
    QObject* model = nullptr;
    if (!co_await waitFor(10, [&] {
            model = w->findChild<QObject*>(QStringLiteral("compareModel"));
            return queue->property("compareOpen").toBool() && model;
        })) {
        fail(page, QStringLiteral("\"Compare\" opens no comparison"));
        co_return;
    }
    QPointer<QObject> guard(model);
    co_await waitFor(30, [&] {
        return !guard || (!guard->property("working").toBool() && guard->property("panesShown").toBool());
    });
    const QString failure = guard ? guard->property("failure").toString() : QString();
    if (!guard || !failure.isEmpty() || !guard->property("panesShown").toBool())
        fail(page, QStringLiteral("the comparison shows nothing") +
                       (failure.isEmpty() ? QString() : QStringLiteral(": ") + failure));
    co_await dismiss(w, QStringLiteral("Compare"));
    if (queue->property("compareOpen").toBool()) {
        fail(page, QStringLiteral("Escape does not close the comparison"));
        QMetaObject::invokeMethod(queue, "closeCompare");
    }
}

// Shrinks the biggest file of a Shrink page (`page`: its Go title) through "Add Biggest" and
// "Shrink", compares it and undoes it in History; the original must come back byte for byte.
QCoro::Task<void> Walk::shrinkFlow(const QString& page) {
    QQuickWindow* w = main();
    const QStringList titles = commands()->property("goTitles").toStringList();
    co_await goTo(int(titles.indexOf(page)));
    QObject* queue = queueOf(w);
    QQuickItem* biggest = namedButton(w, "addBiggestButton");
    if (!queue || !biggest) {
        fail(page, QStringLiteral("the page has no queue or no \"Add Biggest\""));
        co_return;
    }
    click(w, biggest);
    if (!co_await waitFor(3, [&] { return openMenu(w) != nullptr; })) {
        fail(page, QStringLiteral("\"Add Biggest\" opens no menu"));
        co_return;
    }
    // The first of its choices that finds something in this home.
    bool queued = false;
    for (int k = 0; !queued && k < 8; ++k) {
        if (!openMenu(w)) {
            click(w, biggest);
            co_await waitFor(3, [&] { return openMenu(w) != nullptr; });
        }
        const QList<QQuickItem*> entries = openMenu(w) ? menuEntries(w, openMenu(w)) : QList<QQuickItem*>();
        if (k >= entries.size()) break;
        click(w, entries[k]);
        queued = co_await waitFor(10, [&] {
            return !queue->property("isEmpty").toBool() && queue->property("shrinkEnabled").toBool();
        });
    }
    co_await dismiss(w, QStringLiteral("Add Biggest"));
    if (!queued) {
        fail(page, QStringLiteral("none of \"Add Biggest\"'s choices queues a file of the home"));
        co_return;
    }
    const QHash<QString, FileFacts> before = homeFiles(m_home, true);
    QQuickItem* shrink = namedButton(w, "shrinkButton");
    if (!shrink) {
        fail(page, QStringLiteral("\"Shrink\" cannot be pressed"));
        co_return;
    }
    click(w, shrink);
    // A confirmation (originals of the photo library) is accepted.
    co_await waitFor(2, [&] { return queue->property("running").toBool() || !openPopups(w).isEmpty(); });
    co_await acceptDialogs(w);
    co_await waitFor(5, [&] { return queue->property("running").toBool(); });
    // What each row of the queue says: how far the shrink has got.
    const auto statusesNow = [&] {
        QStringList out;
        for (QQuickItem* i : visibleItems(w))
            if (i->objectName() == QLatin1String("jobStatus")) out.append(textOf(i));
        return out;
    };
    // Three minutes, inside the walk's own nine: the biggest documents (a 10 MB scan and a 14 MB
    // table through xz at level 9) take under a minute on two busy cores.
    if (!co_await waitFor(180, [&] { return !queue->property("running").toBool(); })) {
        fail(page, QStringLiteral("the shrink did not end within three minutes; its rows read: ") +
                       statusesNow().join(QStringLiteral("; ")));
        co_return;
    }
    co_await quiet(state());
    QStringList changed;
    const QHash<QString, FileFacts> after = homeFiles(m_home, true);
    // The originals replaced, and the copies saved beside them.
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key()) || before.value(it.key()).sha != it->sha) changed.append(it.key());
    for (const QString& c : changed) m_moved.insert(c);
    const QStringList statuses = statusesNow();
    note(page + QStringLiteral(": ") + statuses.join(QStringLiteral("; ")));
    if (changed.isEmpty()) {
        fail(page, QStringLiteral("no file was shrunk: ") + statuses.join(QStringLiteral("; ")));
        co_return;
    }
    // Copies saved beside originals that stayed free nothing: the toast says they were kept.
    const bool onlyCopies =
        std::all_of(changed.cbegin(), changed.cend(),
                    [&](const QString& c) { return !before.contains(c); }) &&
        std::all_of(before.keyBegin(), before.keyEnd(), [&](const QString& b) { return after.contains(b); });
    const QString toast = state()->property("toastText").toString();
    if (onlyCopies && (toast.contains(QLatin1String(" · saved ")) || !toast.contains(QLatin1String(" kept"))))
        fail(page, QStringLiteral("copies beside their originals are toasted as a saving: ") + toast);
    // A right-click on a finished row opens its menu with entries a person can read.
    QQuickItem* rowName = nullptr;
    for (QQuickItem* i : visibleItems(w))
        if (i->objectName() == QLatin1String("jobName") && i->width() > 0 && !rowName) rowName = i;
    QObject* rowMenu = rowName ? co_await rightClickMenu(w, rowName) : nullptr;
    if (!rowMenu) {
        fail(page, QStringLiteral("a right-click on a row of the queue opens no menu"));
    } else {
        QStringList texts;
        for (QQuickItem* e : menuEntries(w, rowMenu))
            if (!textOf(e).isEmpty()) texts.append(textOf(e));
        if (texts.isEmpty()) fail(page, QStringLiteral("the menu of a row of the queue shows no entry"));
        co_await dismiss(w, QStringLiteral("the menu of a row of the queue"));
    }
    // The page that compares (Shrink Media) shows the original beside its result.
    if (queue->property("canCompare").toBool()) co_await compareFlow(w, page, queue);
    // The page's walk starts from an empty list, as a new user's does (a choice of "Add
    // Biggest" that finds only files queued already changes nothing, by design).
    QMetaObject::invokeMethod(queue, "clearFinished");
    // Undone in History › Shrunk.
    co_await goTo(int(titles.size() - 1));
    if (QQuickItem* tab = namedButton(w, "shrunkTab")) click(w, tab);
    QQuickItem* undo = nullptr;
    co_await waitFor(10, [&] {
        undo = namedButton(w, "undoAllButton");
        return undo != nullptr;
    });
    if (!undo) {
        fail(page, QStringLiteral("History offers no \"Undo All\" for the shrink"));
        co_return;
    }
    // Each original back as it was, each new copy gone.
    const auto undoneNow = [&] {
        return std::all_of(changed.cbegin(), changed.cend(), [&](const QString& c) {
            return before.contains(c) ? shaOf(c) == before.value(c).sha : !QFile::exists(c);
        });
    };
    click(w, undo);
    // A confirmation, if one opens, is accepted.
    co_await waitFor(2, [&] { return !openPopups(w).isEmpty() || undoneNow(); });
    co_await acceptDialogs(w);
    const bool back = co_await waitFor(30, undoneNow);
    co_await quiet(state());
    const QHash<QString, FileFacts> undone = homeFiles(m_home, true);
    QStringList wrong;
    for (const QString& c : changed)
        if (before.contains(c) && undone.value(c).sha != before.value(c).sha)
            wrong.append(QDir(m_home).relativeFilePath(c));
        else if (!before.contains(c) && undone.contains(c))
            wrong.append(QDir(m_home).relativeFilePath(c) + QStringLiteral(" (the copy stays)"));
    if (!back || !wrong.isEmpty())
        fail(page, QStringLiteral("\"Undo All\" does not bring the originals back: ") +
                       wrong.join(QStringLiteral(", ")));
    co_await dismiss(w, QStringLiteral("Undo All"));
}

// The pressable control inside the popup that the test picks, scrolled into reach first when
// its view holds it below the fold.
QQuickItem* buttonInPopup(QQuickWindow* w, QObject* popup, const std::function<bool(QQuickItem*)>& test) {
    QQuickItem* item = popupItemOf(popup);
    for (QQuickItem* i : visibleItems(w)) {
        if (!isBelow(i, item) || !test(i)) continue;
        if (!pressable(w, i)) scrollIntoView(i);
        if (pressable(w, i)) return i;
    }
    return nullptr;
}

// The folder picker of a Shrink page's settings, where the page's walk does not reach (it
// presses nothing inside an open popup): the settings open from their toolbar button, "Save
// to a folder" shows the folder row, and its "Choose…" must open a dialog. The choice of
// output the page had is chosen again afterwards.
QCoro::Task<void> Walk::outputPicker(const QString& page) {
    QQuickWindow* w = main();
    co_await showPage(page);
    QQuickItem* opener = namedButton(w, "settingsButton");
    QObject* popup = nullptr;
    if (opener) {
        click(w, opener);
        popup = co_await openedPopup(w, QStringLiteral("settingsPopup"), 5);
    }
    if (!popup) {
        fail(page, QStringLiteral("\"Settings\" opens no settings"));
        co_return;
    }
    co_await quiet(state());
    const auto choice = [&](const QString& text) {
        return buttonInPopup(w, popup, [&text](QQuickItem* i) {
            return i->objectName() == QLatin1String("outputChoice") &&
                   (text.isEmpty() ? i->property("checked").toBool() : textOf(i) == text);
        });
    };
    QQuickItem* chosen = choice(QString());
    const QString before = chosen ? textOf(chosen) : QString();
    QQuickItem* toFolder = choice(QStringLiteral("Save to a folder"));
    if (!toFolder) {
        fail(page, QStringLiteral("the settings offer no \"Save to a folder\""));
        co_await dismiss(w, QStringLiteral("the settings"));
        co_return;
    }
    click(w, toFolder);
    QQuickItem* choose = nullptr;
    co_await waitFor(5, [&] {
        choose = buttonInPopup(
            w, popup, [](QQuickItem* i) { return i->objectName() == QLatin1String("chooseFolderButton"); });
        return choose != nullptr;
    });
    QObject* picker = w->findChild<QObject*>(QStringLiteral("outputFolderPicker"));
    if (!choose || !picker) {
        fail(page, QStringLiteral("\"Save to a folder\" shows no \"Choose…\""));
    } else {
        ++m_presses;
        click(w, choose);
        const auto dialog = [&] { return picker->property("dialog").value<QObject*>(); };
        co_await waitFor(10, [&] {
            return (dialog() && dialog()->property("visible").toBool()) ||
                   !picker->property("failure").toString().isEmpty();
        });
        const QString why = picker->property("failure").toString().trimmed();
        if (!dialog() || !dialog()->property("visible").toBool())
            fail(QStringLiteral("picker"),
                 page + QStringLiteral(": the output folder's \"Choose…\" opens no dialog") +
                     (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        // The dialog (or the sheet saying why there is none) closes; the settings stay open.
        for (int round = 0; round < 3 && openPopups(w).size() > 1; ++round) {
            QObject* top = openPopups(w).last();
            if (top == popup) break;
            QPointer<QObject> guard(top);
            keyClick(w, Qt::Key_Escape);
            if (!co_await waitFor(3, [&] { return !guard || !guard->property("opened").toBool(); }))
                QMetaObject::invokeMethod(top, "close");
        }
        if (QObject* d = dialog(); d && d->property("visible").toBool()) {
            QMetaObject::invokeMethod(d, "close");
            co_await waitFor(3, [&] { return !dialog()->property("visible").toBool(); });
        }
    }
    if (popup->property("opened").toBool() && !before.isEmpty())
        if (QQuickItem* back = choice(before)) click(w, back);
    co_await quiet(state());
    co_await dismiss(w, QStringLiteral("the settings"));
}

// The state of the engine's job for `path`; none when it is not queued.
std::optional<ShrinkEngine::State> jobState(const ShrinkEngine* engine, const QString& path) {
    for (const ShrinkEngine::Job& job : engine->jobs())
        if (job.path == path) return job.state;
    return std::nullopt;
}

// Whether an ffmpeg runs on `path` (a file of the walk's own home, so the process is this
// walk's).
bool ffmpegRunsOn(const QString& path) {
    const QByteArray file = QFile::encodeName(path);
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!pid.front().isDigit()) continue;
        QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> args = f.readAll().split('\0');
        // The file is named as it is or as a "file:" address.
        if (!args.isEmpty() && args.front().endsWith("ffmpeg") &&
            (args.contains(file) || args.contains("file:" + file)))
            return true;
    }
    return false;
}

// Stop on Shrink Media while a run has a job in flight and one waiting: two videos are queued,
// and the second waits for the first (a heavy job runs alone). Stop must end the video in flight
// as "Stopped" (its encoder watches the stop flag), leave the waiting one pending, end the run's
// entry in the activity list as stopped and change no file. A picture in flight, by contrast,
// runs to its end whatever Stop says, so the page walk, where only a picture may be running,
// leaves Stop to this flow.
QCoro::Task<void> Walk::stopFlow() {
    const QString page = QStringLiteral("Shrink Media");
    QQuickWindow* w = main();
    co_await showPage(page);
    QObject* queue = queueOf(w);
    // The engine whose queue the page shows.
    ShrinkEngine* engine = queue ? queue->property("engine").value<ShrinkEngine*>() : nullptr;
    const QString first = m_home + QStringLiteral("/Videos/long clip.mp4");
    const QString second = m_home + QStringLiteral("/Videos/clip.mp4");
    if (!queue || !engine || !QFile::exists(first) || !QFile::exists(second)) {
        fail(page, QStringLiteral("no queue, or the home lacks the two videos to stop"));
        co_return;
    }
    const auto pending = [&](const QString& path) {
        const std::optional<ShrinkEngine::State> st = jobState(engine, path);
        return st && st->kind == ShrinkEngine::State::Kind::pending;
    };
    // Dropped on the page one after the other, as a person drags them from the file manager,
    // so that the long one is first in the list.
    const QStringList videos{first, second};
    for (const QString& video : videos) {
        QMetaObject::invokeMethod(queue, "addDropped",
                                  Q_ARG(QList<QUrl>, QList<QUrl>{QUrl::fromLocalFile(video)}));
        if (!co_await waitFor(10, [&] { return pending(video); })) {
            fail(page, QDir(m_home).relativeFilePath(video) +
                           QStringLiteral(", dropped on the page, is not queued"));
            co_return;
        }
    }
    // What a run of these two could change: the videos' folder (a result beside them, an
    // original moved to the Trash).
    const QString folder = m_home + QStringLiteral("/Videos");
    const QHash<QString, FileFacts> before = homeFiles(m_home, true, folder);
    QQuickItem* shrink = nullptr;
    if (!co_await waitFor(10, [&] {
            shrink = namedButton(w, "shrinkButton");
            return shrink != nullptr;
        })) {
        fail(page, QStringLiteral("\"Shrink\" cannot be pressed with two videos queued"));
        co_return;
    }
    click(w, shrink);
    QQuickItem* stop = nullptr;
    // Once the first video's encoder runs.
    const bool inFlight = co_await waitFor(30, [&] {
        const std::optional<ShrinkEngine::State> st = jobState(engine, first);
        stop = namedButton(w, "stopButton");
        return stop && st && st->kind == ShrinkEngine::State::Kind::working && pending(second) &&
               ffmpegRunsOn(first);
    });
    if (!inFlight) {
        fail(page, QStringLiteral("\"Shrink\" does not start encoding the first video while the second "
                                  "waits"));
    } else {
        // Pressed at once: nothing runs between the look at the jobs and the press.
        ++m_presses;
        click(w, stop);
        if (!co_await waitFor(60, [&] { return !engine->running(); }))
            fail(page, QStringLiteral("\"Stop\" does not end the run within a minute"));
        if (ffmpegRunsOn(first)) fail(page, QStringLiteral("the stopped video's encoder still runs"));
        const std::optional<ShrinkEngine::State> a = jobState(engine, first);
        const std::optional<ShrinkEngine::State> b = jobState(engine, second);
        if (!a || a->kind != ShrinkEngine::State::Kind::skipped || a->reason != QLatin1String("Stopped"))
            fail(page, QStringLiteral("\"Stop\" does not stop the video in flight: it ends ") +
                           (a ? ShrinkEngine::State::name(a->kind) + QLatin1Char(' ') + a->reason
                              : QStringLiteral("out of the queue")));
        if (!b || b->kind != ShrinkEngine::State::Kind::pending)
            fail(page, QStringLiteral("after \"Stop\" the waiting video does not stay pending: it is ") +
                           (b ? ShrinkEngine::State::name(b->kind) : QStringLiteral("out of the queue")));
        const QList<Activity::Job>& jobs = m_app.state().activity()->jobs();
        const auto run = std::find_if(jobs.cbegin(), jobs.cend(), [](const Activity::Job& j) {
            return j.title.startsWith(QLatin1String("Compressing"));
        });
        if (run == jobs.cend() || run->state != Activity::State::cancelled)
            fail(page,
                 QStringLiteral("the stopped run's entry in the activity list does not end as stopped"));
    }
    if (engine->running()) co_await waitFor(120, [&] { return !engine->running(); });
    co_await quiet(state());
    QStringList changed;
    const QHash<QString, FileFacts> after = homeFiles(m_home, true, folder);
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key()) || before.value(it.key()).sha != it->sha ||
            !sameTime(before.value(it.key()).modified, it->modified))
            changed.append(QDir(m_home).relativeFilePath(it.key()));
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!after.contains(it.key())) changed.append(QDir(m_home).relativeFilePath(it.key()));
    if (!changed.isEmpty())
        fail(page, QStringLiteral("the stopped run changed files: ") + changed.join(QStringLiteral(", ")));
    // The page's own walk starts from an empty list.
    QMetaObject::invokeMethod(queue, "selectAll");
    QMetaObject::invokeMethod(queue, "removeSelected");
    QMetaObject::invokeMethod(queue, "clearFinished");
    if (!co_await waitFor(5, [&] { return queue->property("isEmpty").toBool(); }))
        fail(page, QStringLiteral("the stopped videos cannot be taken off the list"));
}

// The processes this one started, however deep (their children's children too).
QList<qint64> descendants() {
    QList<qint64> out;
    QList<QString> todo{QString::number(QCoreApplication::applicationPid())};
    while (!todo.isEmpty()) {
        const QString pid = todo.takeLast();
        const QString tasks = QStringLiteral("/proc/") + pid + QStringLiteral("/task");
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
            if (!f.open(QIODevice::ReadOnly)) continue;
            for (const QByteArray& id : f.readAll().split(' '))
                if (!id.trimmed().isEmpty()) {
                    out.append(id.trimmed().toLongLong());
                    todo.append(QString::fromLatin1(id.trimmed()));
                }
        }
    }
    return out;
}

// The compressors this process runs now, itself or through a tool it started (bsdtar runs xz).
int compressorsRunning() {
    int n = 0;
    for (const qint64 pid : descendants()) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        const QByteArray program = cmdline.readAll().split('\0').front();
        if (program == "xz" || program.endsWith("/xz")) ++n;
    }
    return n;
}

// Quitting while a long shrink runs: an old archive of Documents (a .tar.gz, which bsdtar
// packs again through xz) is dropped on Shrink Documents and shrunk; once xz works on it and
// its row shows how far it has come, the report is written and Ctrl+Q is pressed in the
// settings window. The script that started the walk then checks that no process the
// application started, however deep, outlived it, that no shrink work file is left and that
// the archive is as it was.
QCoro::Task<void> Walk::quitDuringShrink() {
    const QString page = QStringLiteral("Shrink Documents");
    QQuickWindow* w = main();
    co_await showPage(page);
    QObject* queue = queueOf(w);
    ShrinkEngine* engine = queue ? queue->property("engine").value<ShrinkEngine*>() : nullptr;
    const QString table = m_home + QStringLiteral("/Documents/sensor log 2016.tar.gz");
    if (!queue || !engine || !QFile::exists(table)) {
        fail(page, QStringLiteral("no queue, or the home lacks the old archive to shrink"));
    } else {
        // From an empty list: the page's walk may have shrunk the archive already, or be
        // shrinking it still.
        co_await waitFor(120, [&] { return !engine->running(); });
        engine->clearFinished();
        engine->remove({table});
        QMetaObject::invokeMethod(queue, "addDropped",
                                  Q_ARG(QList<QUrl>, QList<QUrl>{QUrl::fromLocalFile(table)}));
        QQuickItem* shrink = nullptr;
        if (!co_await waitFor(10, [&] {
                shrink = namedButton(w, "shrinkButton");
                const std::optional<ShrinkEngine::State> st = jobState(engine, table);
                return shrink != nullptr && st && st->kind == ShrinkEngine::State::Kind::pending;
            })) {
            const std::optional<ShrinkEngine::State> st = jobState(engine, table);
            fail(page, QStringLiteral("the old archive is not queued to shrink: ") +
                           (st ? ShrinkEngine::State::name(st->kind) : QStringLiteral("not in the list")) +
                           (shrink ? QString() : QStringLiteral(", \"Shrink\" cannot be pressed")) +
                           (engine->running() ? QStringLiteral(", a run goes on") : QString()));
        } else {
            click(w, shrink);
            // A confirmation, if one opens, is accepted.
            co_await waitFor(2, [&] { return engine->running() || !openPopups(w).isEmpty(); });
            co_await acceptDialogs(w);
            if (!co_await waitFor(5, [&] { return engine->running(); }))
                fail(page, QStringLiteral("\"Shrink\" starts no run") + popupsNamed(w));
            else if (!co_await waitFor(60, [] { return compressorsRunning() > 0; })) {
                const std::optional<ShrinkEngine::State> st = jobState(engine, table);
                fail(page, QStringLiteral("no xz runs on the old archive: it is ") +
                               (st ? ShrinkEngine::State::name(st->kind) + QLatin1Char(' ') + st->reason
                                   : QStringLiteral("out of the list")));
            } else if (!co_await waitFor(60, [&] { return engine->progressOf(table).value_or(0) > 0; }))
                fail(page, QStringLiteral("the long shrink shows no progress"));
        }
    }
    // The keys of the settings window quit as the main window's do.
    QMetaObject::invokeMethod(commands(), "openSettings");
    if (!co_await waitFor(5, [&] { return shownSettings() && shownSettings()->isExposed(); }))
        fail(QStringLiteral("settings"), QStringLiteral("Settings does not open for the quit"));
    const QPointer<QQuickWindow> settings = shownSettings();
    if (settings) co_await activate(settings);
    int status = finish();
    // A failed walk ends with its status; else the quit it tests ends it.
    if (status != 0 || !settings) {
        QCoreApplication::exit(status);
        co_return;
    }
    keyClick(settings, Qt::Key_Q, Qt::ControlModifier);
    // Still here: the keys did not quit.
    co_await pause(10000);
    fail(QStringLiteral("keys"), QStringLiteral("Ctrl+Q in the settings window does not quit"));
    status = finish();
    QCoreApplication::exit(status);
}

QCoro::Task<void> Walk::checkAccessTimes(const QString& when) {
    // A thumbnail or a frame still being read holds its file's time until it ends.
    if (!co_await waitFor(60, [] { return AccessTime::heldFiles() == 0; }))
        fail(QStringLiteral("access times"),
             when + QStringLiteral(": reads of %1 files have not ended after a minute")
                        .arg(AccessTime::heldFiles()));
    const QHash<QString, FileFacts> now = homeFiles(m_home, false);
    QStringList moved;
    for (auto it = m_before.cbegin(); it != m_before.cend(); ++it) {
        if (m_moved.contains(it.key()) || !now.contains(it.key())) continue;
        const FileFacts& n = now[it.key()];
        if (!sameTime(n.modified, it->modified)) continue;  // rewritten: not a read
        if (!sameTime(n.accessed, it->accessed)) moved.append(QDir(m_home).relativeFilePath(it.key()));
    }
    moved.sort();
    if (!moved.isEmpty())
        fail(QStringLiteral("access times"), when + QStringLiteral(" moved the access time of ") +
                                                 QString::number(moved.size()) + QStringLiteral(" files: ") +
                                                 moved.mid(0, 12).join(QStringLiteral(", ")));
}

QCoro::Task<void> Walk::run() {
    const QDateTime started = QDateTime::currentDateTime();
    static constexpr const char* schemes[] = {"file", "http", "https", "mailto"};
    auto* catcher = new UrlCatcher;
    catcher->setParent(&m_app);
    for (const char* scheme : schemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), catcher, "open");
    // The desktop gets its addresses back before the catcher goes with the application.
    const auto release = qScopeGuard([] {
        for (const char* scheme : schemes) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    });
    m_before = homeFiles(m_home, false);
    note(QStringLiteral("%1 files in the home").arg(m_before.size()));
    // After the home's files were taken: the own caches are not the user's.
    seedOwnCaches();

    if (!co_await waitFor(20, [&] { return main() && main()->isExposed(); })) {
        fail(QStringLiteral("start"), QStringLiteral("the main window does not show"));
        QCoreApplication::exit(finish());
        co_return;
    }
    note(QStringLiteral("onboarding"));
    co_await onboarding();
    note(QStringLiteral("first scan"));
    co_await waitForScan();
    co_await checkAccessTimes(QStringLiteral("the first scan and photo analysis"));

    note(QStringLiteral("clean up: the old disk image in Downloads"));
    co_await oldDownloads();
    note(QStringLiteral("clean up: identical files keep one copy"));
    co_await oneCopyStays();
    note(QStringLiteral("clean up: move a group to the Trash and put it back"));
    co_await cleanUpFlow();
    note(QStringLiteral("clean up: empty the Trash"));
    co_await emptyTrashFlow();

    note(QStringLiteral("shrink a photo and a document, compare, undo"));
    co_await shrinkFlow(QStringLiteral("Shrink Media"));
    note(QStringLiteral("stop a shrink with a video in flight and one waiting"));
    co_await stopFlow();
    co_await shrinkFlow(QStringLiteral("Shrink Documents"));
    co_await checkAccessTimes(QStringLiteral("shrinking"));
    note(QStringLiteral("browse: the list's keys and item menu"));
    co_await browseKeys();
    note(QStringLiteral("browse: Tab to the list, Down and Return"));
    co_await browseTabs();
    note(QStringLiteral("the menu bar's titles, opened and closed with Escape"));
    co_await menuTitles();

    note(QStringLiteral("the shrink pages' output folder pickers"));
    co_await outputPicker(QStringLiteral("Shrink Media"));
    co_await outputPicker(QStringLiteral("Shrink Documents"));

    // Every page, every control.
    const QStringList titles = commands()->property("goTitles").toStringList();
    for (int p = 0; p < titles.size(); ++p) {
        note(QStringLiteral("page ") + titles[p]);
        co_await goTo(p);
        // Made apart from the co_await, as the way back of the settings window is.
        const WindowOf windowOf = [this] { return main(); };
        const Back back = [this, p]() -> QCoro::Task<void> {
            if (main() && content() && commands()) co_await goTo(p);
        };
        co_await pressEverything(windowOf, titles[p], back);
    }
    // After the page's own walk, whose Select menu then finds the groups it was given.
    note(QStringLiteral("similar photos: the extra copies to the Trash and back"));
    co_await similarTrash();
    note(QStringLiteral("quick look: a video and a song"));
    co_await quickLook();
    note(QStringLiteral("quick look: a folder and a file, stepped through"));
    co_await quickLookSteps();
    note(QStringLiteral("settings: where it opens, drawn after a move"));
    co_await settingsPlace();
    note(QStringLiteral("settings"));
    co_await settingsWindow();
    co_await checkAccessTimes(QStringLiteral("the walk (scans, photo analysis, Similar Photos, previews)"));
    checkOwnCaches(QStringLiteral("the walk"));
    note(QStringLiteral("%1 presses in %2 s")
             .arg(m_presses)
             .arg(started.secsTo(QDateTime::currentDateTime())));
    note(QStringLiteral("quit with a long shrink running"));
    co_await quitDuringShrink();
}

int Walk::finish() {
    for (const QString& p : logProblems()) failures().append({QStringLiteral("log"), p});
    QJsonArray list;
    for (const Failure& f : failures())
        list.append(QJsonObject{{QStringLiteral("what"), f.what}, {QStringLiteral("detail"), f.detail}});
    QJsonObject report{{QStringLiteral("failures"), list},
                       {QStringLiteral("presses"), m_presses},
                       {QStringLiteral("log"), QJsonArray::fromStringList(logProblems())}};
    QFile out(m_report);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) out.write(QJsonDocument(report).toJson());
    std::fprintf(stderr, "appWalk: %lld failures, %d presses\n", qlonglong(failures().size()), m_presses);
    return failures().isEmpty() ? 0 : 1;
}

QCoro::Task<void> runWalk(Walk* walk) {
    co_await walk->run();
    delete walk;
}

}  // namespace

std::optional<QString> reportPath(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("-appWalk"));
    if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
    return arguments[at + 1];
}

void start(PlenkoApp& app, const QString& report) {
    previousHandler = qInstallMessageHandler(handler);
    QTimer::singleShot(0, &app, [&app, report] { runWalk(new Walk(app, report)); });
}

}  // namespace AppWalk

#include "AppWalk.moc"
