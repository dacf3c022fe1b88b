// Hashing of the reply records, consistent with their field-by-field equality: each field is
// fed in declaration order; an optional feeds a presence marker and then its value; a list
// feeds its length and then its elements; 0.0 and -0.0 hash alike, as they compare equal.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace RecordHash {

class Hasher {
  public:
    explicit Hasher(size_t seed) : m_hash(seed) {}

    Hasher& add(qint64 v) { return mix(qHash(v)); }
    Hasher& add(bool v) { return mix(v ? 1u : 2u); }
    Hasher& add(double v) { return mix(qHash(v == 0.0 ? 0.0 : v)); }
    Hasher& add(const QString& v) { return mix(qHash(v)); }

    template <class T>
    Hasher& add(const std::optional<T>& v) {
        mix(v ? 1u : 0u);
        if (v) add(*v);
        return *this;
    }

    template <class T>
    Hasher& add(const QList<T>& v) {
        mix(size_t(v.size()));
        for (const T& e : v) add(e);
        return *this;
    }

    // Nested records hash through their own qHash.
    template <class T>
    requires requires(const T& t) { qHash(t, size_t(0)); }
    Hasher& add(const T& v) { return mix(qHash(v, size_t(0))); }

    template <class... T>
    Hasher& all(const T&... fields) {
        (add(fields), ...);
        return *this;
    }

    size_t result() const { return m_hash; }

  private:
    Hasher& mix(size_t h) {
        m_hash ^= h + size_t(0x9e3779b97f4a7c15ull) + (m_hash << 6) + (m_hash >> 2);
        return *this;
    }

    size_t m_hash;
};

}  // namespace RecordHash
