// Owned OpenSSL objects: one unique_ptr alias whose deleter calls the object's own free function.
#pragma once

#include <openssl/types.h>

#include <memory>

namespace quillmar::crypto {

// Frees an OpenSSL object of type T with T's free function. Defined for the types this system
// holds; a use with any other type fails to link.
template <class T>
struct OpenSslFree {
  void operator()(T* object) const;
};

template <>
void OpenSslFree<EVP_MD>::operator()(EVP_MD* object) const;
template <>
void OpenSslFree<EVP_MD_CTX>::operator()(EVP_MD_CTX* object) const;
template <>
void OpenSslFree<EVP_PKEY>::operator()(EVP_PKEY* object) const;

template <class T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree<T>>;

}  // namespace quillmar::crypto
