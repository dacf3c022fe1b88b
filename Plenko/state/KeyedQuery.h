// A count a view shows but only the core knows, refetched whenever the text that joins the
// values it depends on (its key) changes. Each fetch gets the next sequence number; a reply
// whose number is no longer the latest, or that arrives after the owner is gone, is dropped,
// so an older, slower reply never overwrites a newer one. A failed fetch is dropped too: what
// was applied before stays. GUI thread only.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

template <class T>
class KeyedQuery {
  public:
    using Fetch = std::function<QCoro::Task<T>()>;
    using Apply = std::function<void(T)>;

    KeyedQuery(QObject* owner, Fetch fetch, Apply apply) : m_shared(std::make_shared<Shared>()) {
        m_shared->owner = owner;
        m_shared->fetch = std::move(fetch);
        m_shared->apply = std::move(apply);
    }

    // Starts a fetch when `key` differs from the last one given (and on the first call).
    void setKey(const QString& key) {
        if (m_key == key) return;
        m_key = key;
        run(m_shared, ++m_shared->sequence);
    }
    const std::optional<QString>& key() const { return m_key; }
    quint64 sequence() const { return m_shared->sequence; }

  private:
    struct Shared {
        QPointer<QObject> owner;
        Fetch fetch;
        Apply apply;
        quint64 sequence = 0;
    };

    static QCoro::Task<void> run(std::shared_ptr<Shared> shared, quint64 sequence) {
        std::optional<T> value;
        try {
            QCoro::Task<T> fetching = shared->fetch();
            value = co_await std::move(fetching);
        } catch (...) {
            co_return;
        }
        if (!shared->owner || shared->sequence != sequence) co_return;
        shared->apply(std::move(*value));
    }

    std::shared_ptr<Shared> m_shared;
    std::optional<QString> m_key;
};
