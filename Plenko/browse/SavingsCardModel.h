// How much space Plenko has freed, in the words of the savings card: the chips (removed,
// media, documents and, when there are any, Photos savings), the caption, and the one-line
// form the History page shows. What is still in the Trash has freed nothing yet (its space
// comes back once the Trash is emptied): the figures are what was freed, with a note of what
// waits in the Trash; while nothing was freed yet, they are what was moved to the Trash, under
// that name. It loads nothing: the page hands in the summary it loaded and the texts follow.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <optional>

#include "SavingsSummary.h"

class SavingsCardModel : public QObject {
    Q_OBJECT
    // All derived from the summary; they change together with summaryChanged.
    Q_PROPERTY(bool isShown READ isShown NOTIFY summaryChanged)
    Q_PROPERTY(QString compactTotal READ compactTotal NOTIFY summaryChanged)
    Q_PROPERTY(QString compactDetails READ compactDetails NOTIFY summaryChanged)
    Q_PROPERTY(QString compactHelp READ compactHelp NOTIFY summaryChanged)
    Q_PROPERTY(QString titleText READ titleText NOTIFY summaryChanged)
    Q_PROPERTY(QString trashNote READ trashNote NOTIFY summaryChanged)
    Q_PROPERTY(QString totalText READ totalText NOTIFY summaryChanged)
    Q_PROPERTY(QString captionText READ captionText NOTIFY summaryChanged)
    Q_PROPERTY(QVariantList chipList READ chipList NOTIFY summaryChanged)

  public:
    struct Chip {
        QString title;
        QString icon;
        qint64 bytes = 0;
    };

    explicit SavingsCardModel(QObject* parent = nullptr) : QObject(parent) {}

    const std::optional<SavingsSummary>& summary() const { return m_summary; }
    void setSummary(std::optional<SavingsSummary> summary);

    // Something to show: a summary with a total above zero.
    bool isShown() const { return m_summary && m_summary->total > 0; }
    // "Saved " + the freed total; while nothing was freed, "Moved to Trash " + what is there.
    QString compactTotal() const;
    // The caption, then each chip above zero as "<title in lower case> <size>", then
    // "<size> more in the Trash" when some of it is there, joined by " · ".
    QString compactDetails() const;
    // "Space freed by Plenko: " (or "Moved to the Trash by Plenko: ") + every chip as
    // "<Title> <size>", joined by ", ", then the Trash note and how hard-linked files count.
    QString compactHelp() const;

    // The full card: its title ("Saved by Plenko", or "Moved to Trash by Plenko" while nothing
    // was freed), the total's size, the caption, every chip as {title, icon, sizeText} (zero ones
    // too) and the Trash note; empty while nothing shows.
    QString titleText() const;
    QString totalText() const;
    QString captionText() const;
    QVariantList chipList() const;
    // "" when nothing is in the Trash; else that its space comes back once the Trash is
    // emptied, with its size when something else was freed.
    QString trashNote() const;

    // Whether anything counted has really freed its space (left the Trash, or never went).
    static bool freedAny(const SavingsSummary& s);
    // The figures shown: what was freed, or while nothing was, what is in the Trash.
    static SavingsSummary::InTrash figures(const SavingsSummary& s);
    // The chips of `s`, of the figures shown: "Removed", "Media shrunk", "Documents shrunk", and
    // "Photos shrunk" only when that sum is above zero.
    static QList<Chip> chips(const SavingsSummary& s);
    // "since <medium date>" when there is a first saving, "this month +<size>" when this
    // month added to the figures shown, joined by " · "; empty when neither.
    static QString caption(const SavingsSummary& s);

  signals:
    void summaryChanged();

  private:
    std::optional<SavingsSummary> m_summary;
};
