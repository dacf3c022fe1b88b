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
    // The alert's title when it is not the general one: a case the user expects and can act on.
    const std::optional<QString>& errorTitle() const { return m_errorTitle; }
    void setError(const std::optional<QString>& error, const std::optional<QString>& title = std::nullopt) {
        if (m_error == error && m_errorTitle == title) return;
        m_error = error;
        m_errorTitle = error ? title : std::nullopt;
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
    std::optional<QString> m_errorTitle;
    std::optional<Toast> m_toast;
};
