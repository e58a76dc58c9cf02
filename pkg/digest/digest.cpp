#include "pkg/digest/digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace kavenor::digest {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string DigestHex(const EVP_MD* md, std::string_view data) {
  // One context per thread, reused: fingerprints hash many short texts, and
  // setting up a fresh context is a noticeable share of each.
  thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
  unsigned int size = 0;
  // These only fail on allocation failure inside OpenSSL, which leaves size
  // at zero; an empty text then makes the failure visible to callers.
  if (ctx == nullptr || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), sum.data(), &size) != 1) {
    return {};
  }
  std::string hex(size * 2, '\0');
  for (unsigned int i = 0; i < size; ++i) {
    hex[2 * i] = kLowerHex[sum[i] >> 4];
    hex[2 * i + 1] = kLowerHex[sum[i] & 0xF];
  }
  return hex;
}

int DecodeSymbol(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

errors::Error IllegalAt(size_t offset) {
  return errors::Errorf("illegal base64 data at input byte {}", offset);
}

// Fetched once: the implicit fetch behind EVP_sha256() costs more than
// hashing a short text, and fingerprints hash many short texts.
const EVP_MD* Fetched(const char* name, const EVP_MD* fallback) {
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md != nullptr ? md : fallback;
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  static const EVP_MD* const md = Fetched("SHA256", EVP_sha256());
  return DigestHex(md, data);
}

std::string Sha1Hex(std::string_view data) {
  static const EVP_MD* const md = Fetched("SHA1", EVP_sha1());
  return DigestHex(md, data);
}

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(data[at]); };
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += kAlphabet[(group >> 6) & 0x3F];
    out += kAlphabet[group & 0x3F];
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    const uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

// Standard alphabet with mandatory padding; line breaks are skipped as the
// usual decoders do. Offsets in errors count bytes of the given text.
errors::Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int symbols = 0;   // symbols in the current quantum
  int padding = 0;   // '=' seen in the current quantum
  bool finished = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (finished) return errors::Fail(IllegalAt(i));
    if (c == '=') {
      // Padding may only complete a quantum that holds two or three symbols.
      if (symbols + padding < 2) return errors::Fail(IllegalAt(i));
      ++padding;
    } else {
      const int value = DecodeSymbol(c);
      if (value < 0 || padding > 0) return errors::Fail(IllegalAt(i));
      group = group << 6 | static_cast<uint32_t>(value);
      ++symbols;
    }
    if (symbols + padding < 4) continue;
    group <<= 6 * padding;
    out += static_cast<char>(group >> 16);
    if (symbols >= 3) out += static_cast<char>((group >> 8) & 0xFF);
    if (symbols == 4) out += static_cast<char>(group & 0xFF);
    finished = padding > 0;
    group = 0;
    symbols = 0;
    padding = 0;
  }
  if (symbols + padding != 0) return errors::Fail(IllegalAt(text.size()));
  return out;
}

}  // namespace kavenor::digest
