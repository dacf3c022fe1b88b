// Errors inside the core are values: a Status (ok or a message) or a Result<T>
// (a value or a message). The message is the text a reply carries under "error",
// so it is written for the user and passed up unchanged.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace util {

class [[nodiscard]] Status {
  public:
    Status() = default;
    static Status fail(std::string message) { return Status(std::move(message)); }

    bool ok() const { return !m_message.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& message() const { return *m_message; }

  private:
    explicit Status(std::string message) : m_message(std::move(message)) {}
    std::optional<std::string> m_message;
};

struct Error {
    std::string message;
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : m_v(std::in_place_index<1>, std::move(e)) {}
    Result(const Status& s) : m_v(std::in_place_index<1>, Error{s.message()}) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(m_v); }
    const T& value() const& { return std::get<0>(m_v); }
    T&& value() && { return std::get<0>(std::move(m_v)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const std::string& message() const { return std::get<1>(m_v).message; }
    Status status() const { return ok() ? Status() : Status::fail(message()); }

  private:
    std::variant<T, Error> m_v;
};

inline Error err(std::string message) {
    return Error{std::move(message)};
}

}  // namespace util
