#pragma once
// Ed25519 key pairs for tests and the release bodies they sign: the executable, its version
// field, the signature over both, the marker.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "service/update/AutoUpdater.h"

namespace releasetest {

// The 32-byte version field: the text, padded with NUL bytes.
inline std::string versionField(const std::string& version) {
    std::string field = version.substr(0, kVersionFieldSize);
    field.resize(kVersionFieldSize, '\0');
    return field;
}

class KeyPair {
public:
    // A new key pair.
    KeyPair() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &m_key);
        EVP_PKEY_CTX_free(ctx);
    }
    // The private key of a PEM file.
    explicit KeyPair(const std::string& pemFile) {
        FILE* f = std::fopen(pemFile.c_str(), "r");
        if (f) {
            m_key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
            std::fclose(f);
        }
        if (!m_key) throw std::runtime_error("cannot read the key " + pemFile);
    }
    ~KeyPair() { EVP_PKEY_free(m_key); }
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;

    std::vector<unsigned char> publicKey() const {
        std::vector<unsigned char> raw(32);
        std::size_t len = raw.size();
        EVP_PKEY_get_raw_public_key(m_key, raw.data(), &len);
        return raw;
    }

    std::string sign(const std::string& data) const {
        unsigned char sig[64];
        std::size_t sigLen = sizeof sig;
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_DigestSignInit(md, nullptr, nullptr, nullptr, m_key);
        EVP_DigestSign(md, sig, &sigLen, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        EVP_MD_CTX_free(md);
        return std::string(reinterpret_cast<const char*>(sig), sigLen);
    }

    // A release of `version`; the signature covers `signedVersion`, which is `version` unless given.
    std::string release(const std::string& executable, const std::string& version = "4.4.2.5",
                        const char* signedVersion = nullptr) const {
        const std::string field = versionField(version);
        const std::string signature = sign(executable + versionField(signedVersion ? signedVersion : version));
        return executable + field + signature + std::string(kReleaseMarker, kReleaseMarkerSize);
    }

    // A release of the old form: the signature covers the executable alone.
    std::string oldRelease(const std::string& executable) const {
        return executable + sign(executable) + std::string(kOldReleaseMarker, kReleaseMarkerSize);
    }

private:
    EVP_PKEY* m_key = nullptr;
};

}  // namespace releasetest
