#include "sha256.h"

#include <openssl/evp.h>

struct Sha256::Context
{
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    bool ok = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1;
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256()
    : context(std::make_unique<Context>())
{
}

Sha256::~Sha256() = default;

void Sha256::addData(const char *data, qint64 size)
{
    if (context->ok && size > 0)
        context->ok = EVP_DigestUpdate(context->md, data, size_t(size)) == 1;
}

QByteArray Sha256::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context->ok || EVP_DigestFinal_ex(context->md, digest, &length) != 1)
        return QByteArray();
    context->ok = false;
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}
