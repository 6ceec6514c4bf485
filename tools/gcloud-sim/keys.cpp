// Throw-away keys, credentials files and WAV containers for the simulator's users.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "gcloudsim.h"

namespace gcloudsim {
namespace {

// Builds the test material the simulator's users need: RSA key pairs as PEM text, credentials
// files as JSON, and WAV files in memory. The private key from a pair goes into a service account
// file, while its public half is registered with the simulator. Keys are written to memory BIOs,
// and their text is copied out because the BIO owns the buffer and frees it. The WAV writer
// appends its header fields low byte first through two small helpers.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

// Appends the lowest byte first, as RIFF requires: 8000 (0x1F40) becomes 40 1F 00 00.
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}
void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}

}  // namespace

// Throws std::runtime_error if generating or writing the key fails, so a returned pair is
// complete.
KeyPair MakeRsaKey(int bits) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
      EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    throw std::runtime_error("RSA key generation failed");
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> priv(BIO_new(BIO_s_mem()), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> pub(BIO_new(BIO_s_mem()), BIO_free);
  // The null cipher and passphrase leave the private key unencrypted, so it can be read without a
  // password.
  if (!priv || !pub ||
      PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1) {
    throw std::runtime_error("writing the RSA key as PEM failed");
  }
  return {BioText(priv.get()), BioText(pub.get())};
}

std::string ServiceAccountJson(const std::string& email, const std::string& keyId,
                               const std::string& privatePem, const std::string& tokenUri,
                               const std::string& quotaProject) {
  // Dumping escapes the PEM's line breaks, which keeps the key a single JSON string. The ordered
  // type keeps the fields in the order given here.
  nlohmann::ordered_json j = {{"type", "service_account"},
                              {"project_id", "sim-project"},
                              {"private_key_id", keyId},
                              {"private_key", privatePem},
                              {"client_email", email},
                              {"client_id", "100000000000000000001"},
                              {"auth_uri", "https://accounts.google.com/o/oauth2/auth"},
                              {"token_uri", tokenUri}};
  if (!quotaProject.empty()) j["quota_project_id"] = quotaProject;
  return j.dump(2);
}

std::string AuthorizedUserJson(const std::string& clientId, const std::string& clientSecret,
                               const std::string& refreshToken, const std::string& tokenUri,
                               const std::string& quotaProject) {
  nlohmann::ordered_json j = {{"client_id", clientId},
                              {"client_secret", clientSecret},
                              {"refresh_token", refreshToken},
                              {"type", "authorized_user"},
                              {"token_uri", tokenUri}};
  // Without a quota project the field is left out entirely, not written empty.
  if (!quotaProject.empty()) j["quota_project_id"] = quotaProject;
  return j.dump(2);
}

std::string WavContainer(const std::string& pcm, int rate, bool listChunk) {
  std::string list;
  if (listChunk) {
    list = "LIST";
    const std::string info = "INFOISFT";
    const std::string software = "gcloud-sim";  // with its terminating zero: 11 bytes, odd
    std::string body = info;
    Put32(body, static_cast<uint32_t>(software.size() + 1));
    body += software;
    body += '\0';  // 23 bytes in all: an odd-sized chunk
    // The declared size of 23 leaves out the 8-byte chunk header and the pad byte, so the chunk
    // takes 32 bytes in the file.
    Put32(list, static_cast<uint32_t>(body.size()));
    list += body;
    if (body.size() % 2) list += '\0';  // the pad byte the container carries
  }
  std::string out = "RIFF";
  // Counts everything after this field: WAVE (4), the fmt chunk (8 + 16), the optional LIST, the
  // data header (8) and the samples. With the LIST chunk and 16000 sample bytes that is 4 + 24 +
  // 32 + 8 + 16000 = 16068.
  Put32(out, static_cast<uint32_t>(4 + 24 + list.size() + 8 + pcm.size()));
  out += "WAVEfmt ";
  Put32(out, 16);
  Put16(out, 1);  // PCM
  Put16(out, 1);  // mono
  Put32(out, static_cast<uint32_t>(rate));
  // Bytes per second: two per mono sample, so 16000 at 8000 Hz. The next two fields are the bytes
  // per sample frame and the bits per sample.
  Put32(out, static_cast<uint32_t>(rate * 2));
  Put16(out, 2);
  Put16(out, 16);
  out += list;
  out += "data";
  Put32(out, static_cast<uint32_t>(pcm.size()));
  out += pcm;
  return out;
}

}  // namespace gcloudsim
