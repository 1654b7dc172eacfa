/*
 * Defines the three deleter specializations declared in the header, each handing the owned pointer
 * to the OpenSSL free function for that exact object type.
 */
#include "core/crypto/openssl_ptr.h"

#include <openssl/evp.h>

namespace quillmar::crypto {

template <>
void OpenSslFree<EVP_MD>::operator()(EVP_MD* object) const {
  EVP_MD_free(object);
}

template <>
void OpenSslFree<EVP_MD_CTX>::operator()(EVP_MD_CTX* object) const {
  EVP_MD_CTX_free(object);
}

template <>
void OpenSslFree<EVP_PKEY>::operator()(EVP_PKEY* object) const {
  EVP_PKEY_free(object);
}

}  // namespace quillmar::crypto
