// SHA-256 through libcrypto, which uses the processor's SHA instructions where it has them:
// several times faster than QCryptographicHash's portable code, with the same digest. The
// shrink checks digest whole files, tool output and decoded pictures with it, the photo
// fingerprints decoded pixels.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <optional>

struct evp_md_ctx_st;

class Sha256 final {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False when libcrypto could not set up the digest: result() then gives none.
    explicit operator bool() const { return m_ctx != nullptr; }
    void add(const void* data, size_t size);
    // The 32-byte digest of everything added; none after a failure. Ends the digest.
    std::optional<QByteArray> result();

  private:
    evp_md_ctx_st* m_ctx;
    bool m_ok = true;
};
