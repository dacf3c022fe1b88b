// The application's one error type: a user-readable message and nothing else. The core's
// error answers, the bridge's own failures, and the failures of models and encoders all
// reach their callers as a CoreError; its text is what the user is shown.
#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

class CoreError : public std::runtime_error {
  public:
    explicit CoreError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}

    const QString& message() const { return m_message; }

    // The text the user is shown for any failure: a CoreError's message, else the exception's
    // own text (the JSON errors' message is that text too).
    static QString describe(const std::exception& e) {
        if (const auto* core = dynamic_cast<const CoreError*>(&e)) return core->message();
        return QString::fromUtf8(e.what());
    }

    // The same for a caught failure; `otherwise` when what was thrown is no std::exception.
    static QString describe(std::exception_ptr error, const QString& otherwise) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return describe(e);
        } catch (...) {
            return otherwise;
        }
    }

  private:
    QString m_message;
};
