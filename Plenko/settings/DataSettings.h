// The settings window's data tools: the CSV exports ("files", "candidates", "dups") through a
// save-file chooser, each as a job with a toast or the alert at its end; the index file's row
// with its reveal in the file manager; and "Show Welcome Guide Again". The index shown is the
// file the core actually opened (the "dbPath" setting when given). GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class Activity;
class Core;
class Defaults;
class Notices;

class DataSettings final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("DataSettings is made by the application")
    Q_PROPERTY(QString indexPath READ indexPath CONSTANT)
    Q_PROPERTY(QString indexDisplay READ indexDisplay CONSTANT)

  public:
    // Where the file to write comes from: given what is exported and the proposed path, the
    // chosen path or none (cancelled).
    using Chooser = std::function<std::optional<QString>(const QString& what, const QString& proposed)>;

    struct Deps {
        Core* core = nullptr;                        // Core::shared()
        std::function<void(const QString&)> reveal;  // Reveal::system().show
        Chooser chooser;                             // none: the view's save dialog (chooseFile)
    };

    // What the model works over; each must outlive it.
    struct Parts {
        Defaults& defaults;  // "dbPath" read, "onboarded" written
        Activity& activity;  // the export jobs
        Notices& notices;    // an export's toast or alert
        // Shows the welcome guide in the main window.
        std::function<void()> showOnboarding;
    };

    DataSettings(Parts parts, Deps deps, QObject* parent = nullptr);

    // The index file the core opened, and the same with the home folder written "~".
    QString indexPath() const;
    QString indexDisplay() const;

    // Starts an export of `what`: the chooser is asked for a file ("corvane-<what>.csv" in the
    // home folder proposed); a cancel ends it quietly.
    Q_INVOKABLE void exportCsv(const QString& what);
    // Exports `what` to `path` (the view's dialog calls this when the user confirmed).
    Q_INVOKABLE void exportTo(const QString& what, const QString& path);
    Q_INVOKABLE void revealIndex();
    // Stores "onboarded" false and shows the guide; the settings window stays.
    Q_INVOKABLE void showWelcomeGuide();

    // The proposed file for an export of `what`.
    static QString proposedPath(const QString& what);

    // The file URL of a local path, and the local path of a file URL (empty for any other), as
    // Qt converts them: a "#", "%" or "?" in a folder's name stays part of the name.
    Q_INVOKABLE static QUrl fileUrl(const QString& path);
    Q_INVOKABLE static QString localPath(const QUrl& url);

  signals:
    // No chooser was given: the view shows its save dialog and calls exportTo() on OK.
    void chooseFile(const QString& what, const QString& proposedPath);

  private:
    static QCoro::Task<void> run(QPointer<Activity> activity, QPointer<Notices> notices, Core* core,
                                 QString what, QString path);

    Parts m_parts;
    Deps m_deps;
};
