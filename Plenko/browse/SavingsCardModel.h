// How much space Plenko has freed, in the words of the savings card: the chips (removed,
// media, documents and, when there are any, Photos savings), the caption, and the one-line
// form the History page shows. It loads nothing: the page hands in the summary it loaded and
// the texts follow.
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
    // "Saved " + the total.
    QString compactTotal() const;
    // The caption, then each chip above zero as "<title in lower case> <size>", joined by " · ".
    QString compactDetails() const;
    // "Space freed by Plenko: " + every chip as "<Title> <size>", joined by ", ", then how
    // hard-linked files are counted.
    QString compactHelp() const;

    // The full card: the total's size, the caption, and every chip as {title, icon, sizeText}
    // (zero ones too); empty while nothing shows.
    QString totalText() const;
    QString captionText() const;
    QVariantList chipList() const;

    // The chips of `s`: "Removed", "Media shrunk", "Documents shrunk", and "Photos shrunk"
    // only when that sum is above zero.
    static QList<Chip> chips(const SavingsSummary& s);
    // "since <medium date>" when there is a first saving, "this month +<size>" when this
    // month saved anything, joined by " · "; empty when neither.
    static QString caption(const SavingsSummary& s);

  signals:
    void summaryChanged();

  private:
    std::optional<SavingsSummary> m_summary;
};
