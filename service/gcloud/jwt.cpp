/*
 * Signs and checks RS256 tokens with OpenSSL. Both directions read a PEM key through ReadKey and
 * work on the same bytes: the base64url header and claims joined by a dot. Failures are returned
 * as fixed texts, and OpenSSL's own error queue is cleared. The functions share no state of their
 * own, and smart pointers with the deleters below free the OpenSSL objects on every return path.
 */
#include "gcloud/jwt.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <vector>

#include "gcloud/base64.h"

namespace vek::gcloud {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Returns null when the text holds no readable key of the wanted kind. The BIO reads the caller's
// bytes in place, so `pem` must outlive it, which it does within this call.
Pkey ReadKey(std::string_view pem, bool isPrivate) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  EVP_PKEY* key = isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                            : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  // OpenSSL's error queue belongs to the thread; entries left behind could be taken for the
  // failure of a later, unrelated call.
  ERR_clear_error();  // the reasons name no secret, but neither are they needed
  return Pkey(key);
}

}  // namespace

SignedJwt SignJwtRs256(std::string_view headerJson, std::string_view claimsJson,
                       std::string_view privateKeyPem) {
  Pkey key = ReadKey(privateKeyPem, true);
  // The PEM reader also accepts other key types, such as elliptic curve keys, which cannot produce
  // an RS256 signature.
  if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
    return {"", "the service account's private key is not a PEM RSA private key"};
  }
  std::string input = Base64UrlEncode(headerJson) + "." + Base64UrlEncode(claimsJson);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  size_t length = 0;
  // The last call passes no buffer and only asks for the largest signature size, 256 bytes for a
  // 2048-bit key.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSignUpdate(ctx.get(), input.data(), input.size()) != 1 ||
      EVP_DigestSignFinal(ctx.get(), nullptr, &length) != 1) {
    ERR_clear_error();
    return {"", "signing the token request failed"};
  }
  std::string signature(length, '\0');
  if (EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length) !=
      1) {
    ERR_clear_error();
    return {"", "signing the token request failed"};
  }
  // The second call stores the length really written, which may be below the size asked for first.
  signature.resize(length);
  return {input + "." + Base64UrlEncode(signature), ""};
}

CheckedJwt CheckJwtRs256(std::string_view token, std::string_view publicKeyPem) {
  CheckedJwt out;
  size_t first = token.find('.');
  // For "a.b.c" the dots are at 1 and 3, so the claims are the one character from position 2. A
  // missing first dot carries npos on to the check below, and a third dot is refused there.
  size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    out.error = "not a JWT (three dot-separated parts)";
    return out;
  }
  auto header = Base64UrlDecode(token.substr(0, first));
  auto claims = Base64UrlDecode(token.substr(first + 1, second - first - 1));
  auto signature = Base64UrlDecode(token.substr(second + 1));
  if (!header || !claims || !signature) {
    out.error = "a JWT part is not base64url";
    return out;
  }
  Pkey key = ReadKey(publicKeyPem, false);
  if (!key) {
    out.error = "no public key to check the signature with";
    return out;
  }
  // The signature covers the encoded text up to the second dot, not the decoded JSON.
  std::string_view signedPart = token.substr(0, second);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  bool valid =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_DigestVerifyUpdate(ctx.get(), signedPart.data(), signedPart.size()) == 1 &&
      EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                            signature->size()) == 1;
  ERR_clear_error();
  if (!valid) {
    out.error = "invalid JWT signature";
    return out;
  }
  out.ok = true;
  // The decoded parts are handed out only after the signature has been verified.
  out.header = std::move(*header);
  out.claims = std::move(*claims);
  return out;
}

}  // namespace vek::gcloud
