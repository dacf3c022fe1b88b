// Modal questions outside any window: the update check's offer and its outcomes. The check
// asks through AlertPresenter; the application shows message boxes, tests record what was
// asked and answer it.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

struct Alert {
    QString message;      // the bold first line
    QString informative;  // the text under it, shown as plain text
    QStringList buttons;  // left to right in reading order, the first is the default; none: "OK"

    bool operator==(const Alert&) const = default;
};

class AlertPresenter {
  public:
    virtual ~AlertPresenter() = default;
    // Shows `alert` application-modally and returns the index of the button pressed (0 when
    // it was closed another way). The caller is suspended, never blocked.
    virtual QCoro::Task<int> show(Alert alert) = 0;
};

// Alerts as message boxes (needs a QApplication).
class MessageBoxAlerts final : public AlertPresenter {
  public:
    QCoro::Task<int> show(Alert alert) override;
};
