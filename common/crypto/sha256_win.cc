#include <algorithm>
#include <vector>

#include "common/crypto/cng_win.h"
#include "common/crypto/sha256.h"

namespace damsul {
namespace {

[[noreturn]] void failed(const char* call, NTSTATUS status) {
  throw_cng_failure("SHA-256 failed", call, status);
}

}  // namespace

struct Sha256::State {
  CngProvider algorithm;  // outlives the hash made with it
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<UCHAR> object;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  NTSTATUS status =
      BCryptOpenAlgorithmProvider(&state_->algorithm.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) failed("BCryptOpenAlgorithmProvider", status);
  DWORD object_size = 0;
  ULONG got = 0;
  status = BCryptGetProperty(state_->algorithm.handle, BCRYPT_OBJECT_LENGTH,
                             reinterpret_cast<PUCHAR>(&object_size), sizeof object_size, &got, 0);
  if (!BCRYPT_SUCCESS(status)) failed("BCryptGetProperty", status);
  state_->object.resize(object_size);
  status = BCryptCreateHash(state_->algorithm.handle, &state_->hash, state_->object.data(),
                            object_size, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) failed("BCryptCreateHash", status);
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  // CNG takes at most 4 GiB per call; the pieces here are far smaller, but stay safe.
  constexpr std::size_t kMostPerCall = 1u << 30;
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kMostPerCall);
    const NTSTATUS status =
        BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                       static_cast<ULONG>(piece), 0);
    if (!BCRYPT_SUCCESS(status)) failed("BCryptHashData", status);
    bytes.remove_prefix(piece);
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  const NTSTATUS status = BCryptFinishHash(state_->hash, digest.data(), digest.size(), 0);
  if (!BCRYPT_SUCCESS(status)) failed("BCryptFinishHash", status);
  return digest;
}

}  // namespace damsul
