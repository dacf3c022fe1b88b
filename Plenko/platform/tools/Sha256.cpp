/*
 * Feeds data through one libcrypto context and remembers a failure until result() reports it as
 * none.
 */
#include "Sha256.h"

#include <openssl/evp.h>

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new()) {
    if (m_ctx && EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(m_ctx);
        m_ctx = nullptr;
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(m_ctx);
}

void Sha256::add(const void* data, size_t size) {
    m_ok = m_ok && m_ctx && EVP_DigestUpdate(m_ctx, data, size) == 1;
}

std::optional<QByteArray> Sha256::result() {
    if (!m_ok || !m_ctx) return std::nullopt;
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    // Cleared before finalizing, so a second result() gives none and a later add() does nothing.
    m_ok = false;
    if (EVP_DigestFinal_ex(m_ctx, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1)
        return std::nullopt;
    // SHA-256 sets length to 32, cutting the 64-byte buffer down.
    digest.resize(length);
    return digest;
}
