// What the main window tells the user: the alert (an error shown until dismissed) and the
// toast (a transient message, with an undo batch when it follows a trash). AppState owns the
// one of a window and shows both as its properties; a model that only reports is handed this,
// not the whole state.
//
// Publication: each signal only when an assignment changes the value. GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <optional>

#include "Toast.h"

class Notices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The notices belong to AppState")

  public:
    explicit Notices(QObject* parent = nullptr) : QObject(parent) {}

    const std::optional<QString>& error() const { return m_error; }
    void setError(const std::optional<QString>& error) {
        if (m_error == error) return;
        m_error = error;
        emit errorChanged();
    }

    const std::optional<Toast>& toast() const { return m_toast; }
    void setToast(const std::optional<Toast>& toast) {
        if (m_toast == toast) return;
        m_toast = toast;
        emit toastChanged();
    }

  signals:
    void errorChanged();
    void toastChanged();

  private:
    std::optional<QString> m_error;
    std::optional<Toast> m_toast;
};
