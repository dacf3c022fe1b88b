// The rules editor's model, behind the settings window's "Protected" tab (RulesView.qml).
// It lists the core's rules by kind with the built-in system locations, deletes rules, tests
// one path against them, lists what the last scans skipped, and holds the fields that add a
// pattern rule or, while the embedding model's text tower is installed, a meaning rule with
// the live preview of what it would match. Every text the tab shows comes from here.
//
// Rules live in the core: the model keeps only the last lists it loaded, reloaded whenever
// AppState's revision moves. Adding goes through AppState (addRule, addSemanticRule), which
// reports and bumps the revision itself; deleting and testing talk to the core directly.
//
// GUI thread only. Deletes and adds run in tasks that hold the state weakly and finish even
// when the model (the settings window) goes away first.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <optional>

#include "Rule.h"
#include "RulePreview.h"

class AppState;
class Core;

// The rows of one kind's section of the rule list, in the core's order.
class RuleListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A section of the rules model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    enum class Role {
        Uid = Qt::UserRole + 1,
        IsMeaning,       // a meaning rule: the sparkles symbol and the quoted description
        Text,            // the pattern, or the description in curly quotes
        StrictnessWord,  // a meaning rule's strictness; empty without a threshold
        Note,
        HasNote,
        IsBuiltin,
    };
    Q_ENUM(Role)

    explicit RuleListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rules.size()); }
    const QList<Rule>& rules() const { return m_rules; }
    void setRules(QList<Rule> rules);

  signals:
    void countChanged();

  private:
    QList<Rule> m_rules;
};

// The shown rows of the skipped list: the path as shown, the reason, and what the user can do
// about it (empty when there is nothing to say).
class SkippedListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The skipped list of the rules model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    enum class Role { Path = Qt::UserRole + 1, Reason, Advice };
    Q_ENUM(Role)

    explicit SkippedListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    // What the user can do about an item skipped for `reason`, the core's words; empty when
    // there is nothing to do from here.
    static QString advice(const QString& reason);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_items.size()); }
    const QList<SkippedItem>& items() const { return m_items; }
    void setItems(QList<SkippedItem> items);

  signals:
    void countChanged();

  private:
    QList<SkippedItem> m_items;
};

class RulesModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings window is given its rules model")
    // The kind sections in list order: maps of "key", "title" and "rows" (a RuleListModel).
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)
    Q_PROPERTY(SkippedListModel* skippedRows READ skippedRows CONSTANT)
    Q_PROPERTY(QString skippedHeader READ skippedHeader NOTIFY skippedChanged)
    Q_PROPERTY(bool offersAccess READ offersAccess NOTIFY skippedChanged)

    Q_PROPERTY(QString testPath READ testPath WRITE setTestPath NOTIFY testPathChanged)
    Q_PROPERTY(bool canTest READ canTest NOTIFY testPathChanged)  // derived from testPath
    Q_PROPERTY(bool hasTest READ hasTest NOTIFY testChanged)
    // The three answers of the last test: maps of "text" and "icon".
    Q_PROPERTY(QVariantList testAnswers READ testAnswers NOTIFY testChanged)

    Q_PROPERTY(bool showsModePicker READ showsModePicker NOTIFY towersChanged)
    Q_PROPERTY(QString addMode READ addMode WRITE setAddMode NOTIFY addModeChanged)
    Q_PROPERTY(bool descMode READ descMode NOTIFY descModeChanged)

    Q_PROPERTY(QVariantList kinds READ kinds CONSTANT)  // maps of "key" and "title"
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(QString kindExplanation READ kindExplanation NOTIFY kindChanged)
    Q_PROPERTY(QString pattern READ pattern WRITE setPattern NOTIFY patternChanged)
    Q_PROPERTY(QString note READ note WRITE setNote NOTIFY noteChanged)
    Q_PROPERTY(bool canAddPattern READ canAddPattern NOTIFY patternChanged)  // derived from pattern

    Q_PROPERTY(QVariantList semanticKinds READ semanticKinds CONSTANT)
    Q_PROPERTY(QString semanticKind READ semanticKind WRITE setSemanticKind NOTIFY semanticKindChanged)
    Q_PROPERTY(QString semanticExplanation READ semanticExplanation NOTIFY semanticKindChanged)
    Q_PROPERTY(QString meaning READ meaning WRITE setMeaning NOTIFY meaningChanged)
    Q_PROPERTY(bool canAddMeaning READ canAddMeaning NOTIFY meaningChanged)  // derived from meaning
    Q_PROPERTY(double strictness READ strictness WRITE setStrictness NOTIFY strictnessChanged)
    Q_PROPERTY(QString strictnessWord READ strictnessWord NOTIFY strictnessChanged)
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY previewChanged)
    Q_PROPERTY(QString previewTitle READ previewTitle NOTIFY previewChanged)
    Q_PROPERTY(QStringList previewNames READ previewNames NOTIFY previewChanged)

  public:
    // What the model is built over. `core` answers the list, delete and test requests;
    // `hasTextTower` says whether the embedding model's text tower is installed and
    // `accessDenied` whether the permission model reports file access denied (both asked
    // again by updateAvailability()); `openAccessSettings` opens the settings at Permissions.
    // The state and the core must outlive the model and its tasks.
    struct Deps {
        Core* core = nullptr;
        std::function<bool()> hasTextTower;
        std::function<bool()> accessDenied;
        std::function<void()> openAccessSettings;
    };

    // Starts the first load when the event loop next runs.
    RulesModel(AppState* state, Deps deps, QObject* parent = nullptr);
    ~RulesModel() override;

    QVariantList sections() const { return m_sections; }
    // The rows of the section of `kind` ("protect", "exclude" or "flag"); null for others.
    RuleListModel* rowsOf(const QString& kind) const;
    SkippedListModel* skippedRows() const { return m_skippedRows; }
    // Every entry of the last skipped load; the shown rows are the first 300 of them.
    const QList<SkippedItem>& skipped() const { return m_skipped; }
    QString skippedHeader() const;
    bool offersAccess() const;

    QString testPath() const { return m_testPath; }
    void setTestPath(const QString& path);
    bool canTest() const { return !m_testPath.isEmpty(); }
    bool hasTest() const { return m_test.has_value(); }
    const std::optional<RuleTest>& test() const { return m_test; }
    QVariantList testAnswers() const;

    bool showsModePicker() const { return m_hasTextTower; }
    QString addMode() const { return m_addMode; }
    void setAddMode(const QString& mode);  // "pattern" or "description"; others are ignored
    bool descMode() const { return m_addMode == QLatin1String("description") && m_hasTextTower; }

    QVariantList kinds() const;
    QString kind() const { return m_kind; }
    void setKind(const QString& kind);
    QString kindExplanation() const;
    QString pattern() const { return m_pattern; }
    void setPattern(const QString& pattern);
    QString note() const { return m_note; }
    void setNote(const QString& note);
    bool canAddPattern() const;

    QVariantList semanticKinds() const;
    QString semanticKind() const { return m_semanticKind; }
    void setSemanticKind(const QString& kind);
    QString semanticExplanation() const;
    QString meaning() const { return m_meaning; }
    void setMeaning(const QString& meaning);
    bool canAddMeaning() const;
    double strictness() const { return m_strictness; }
    void setStrictness(double strictness);
    QString strictnessWord() const { return wordForStrictness(m_strictness); }
    bool hasPreview() const { return m_preview.has_value(); }
    const std::optional<RulePreview>& preview() const { return m_preview; }
    QString previewTitle() const;
    QStringList previewNames() const;

    // The word of a strictness (or a meaning rule's threshold): "Loose" below 0.25,
    // "Relaxed" below 0.45, "Balanced" below 0.6, "Strict" below 0.8, else "Very strict".
    static QString wordForStrictness(double value);
    // The pattern for a folder or file chosen in the panel: the path with the home folder
    // at its start written "~" (home itself is a lone "~"), any other path in full.
    static QString patternForPath(const QString& path);

    // The delay between the last change of the description, strictness or mode and the
    // preview request.
    static constexpr int previewDelayMs = 350;

  public slots:
    // Reloads the rules, then the skipped list. Runs on every revision change.
    void reload();
    // Asks the tower and access functions again.
    void updateAvailability();
    // Deletes row `row` of the section of `kind`: the toast, or the core's refusal in the
    // alert; the revision moves either way. Built-in rows are not deleted.
    void deleteRule(const QString& kind, int row);
    // Tests testPath as typed (untrimmed); an empty path is sent too and its refusal hides the
    // answers.
    void runTest();
    // Adds the pattern rule of the fields; they are emptied when the add has returned.
    void addPattern();
    // Sets the pattern to the folder or file chosen in the panel.
    void choosePath(const QUrl& url);
    // Adds the meaning rule of the fields; on success the description and preview are cleared,
    // on failure the alert shows why and both stay.
    void addMeaning();
    void openAccessSettings();

  signals:
    void rulesChanged();
    void skippedChanged();
    void testPathChanged();
    void testChanged();
    void towersChanged();
    void addModeChanged();
    void descModeChanged();
    void kindChanged();
    void patternChanged();
    void noteChanged();
    void semanticKindChanged();
    void meaningChanged();
    void strictnessChanged();
    void previewChanged();

  private:
    void setRules(QList<Rule> rules);
    void setSkipped(QList<SkippedItem> skipped);
    void setTest(std::optional<RuleTest> test);
    void setPreview(std::optional<RulePreview> preview);
    // The preview's key changed: clear the preview and, when a description is typed in the
    // meaning form, request a new one after the delay.
    void restartPreview();
    void requestPreview();

    static QCoro::Task<void> loadTask(QPointer<RulesModel> self, Core* core);
    static QCoro::Task<void> deleteTask(QPointer<AppState> state, Core* core, Rule rule);
    static QCoro::Task<void> testTask(QPointer<RulesModel> self, Core* core, QString path);
    static QCoro::Task<void> addPatternTask(QPointer<RulesModel> self, QPointer<AppState> state, QString kind,
                                            QString pattern, std::optional<QString> note);
    static QCoro::Task<void> addMeaningTask(QPointer<RulesModel> self, QPointer<AppState> state, QString kind,
                                            QString description, double strictness);
    static QCoro::Task<void> previewTask(QPointer<RulesModel> self, QPointer<AppState> state,
                                         QString description, double strictness, quint64 generation);

    QPointer<AppState> m_state;
    Deps m_deps;

    QList<RuleListModel*> m_sectionRows;  // one per kind, in kind order; children of this
    QVariantList m_sections;
    SkippedListModel* m_skippedRows;
    QList<SkippedItem> m_skipped;

    QString m_testPath;
    std::optional<RuleTest> m_test;

    bool m_hasTextTower = false;
    bool m_accessDenied = false;
    QString m_addMode = QStringLiteral("pattern");
    QString m_kind = QStringLiteral("protect");
    QString m_pattern;
    QString m_note;
    QString m_semanticKind = QStringLiteral("protect");
    QString m_meaning;
    double m_strictness = 0.5;
    std::optional<RulePreview> m_preview;

    QTimer m_previewTimer;
    // Moves on with every change of the preview's key; an answer for an older key is dropped.
    quint64 m_previewGeneration = 0;
};
