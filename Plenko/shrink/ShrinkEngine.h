// A shrink queue: files go to the first of the engine's encoders that accepts them. Not
// available yet in this build: an engine holds its kind, settings and encoders and the job
// list it will report to, and has no queue.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

#include "Activity.h"
#include "ShrinkEncoder.h"


enum class ShrinkKind { media, docs };

class ShrinkEngine final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)

  public:
    // `settings` (MediaSettings or DocSettings) must outlive the engine.
    ShrinkEngine(ShrinkKind kind, QObject* settings, std::vector<std::unique_ptr<ShrinkEncoder>> encoders,
                 QObject* parent = nullptr);
    ~ShrinkEngine() override;

    ShrinkKind kind() const { return m_kind; }
    QObject* settings() const { return m_settings; }
    const std::vector<std::unique_ptr<ShrinkEncoder>>& encoders() const { return m_encoders; }

    void setActivity(Activity* activity);
    Activity* activity() const { return m_activity; }

    // False: this build cannot shrink files yet.
    bool isAvailable() const { return false; }

  private:
    ShrinkKind m_kind;
    QObject* m_settings;
    std::vector<std::unique_ptr<ShrinkEncoder>> m_encoders;
    QPointer<Activity> m_activity;
};
