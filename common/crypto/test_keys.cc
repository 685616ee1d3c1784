#include "common/crypto/test_signer.h"

namespace damsul::testing {

const TestKey& test_key() {
  static const TestKey key{
      "-----BEGIN PRIVATE KEY-----\n"
      "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgasPebC03O5cwtUcb\n"
      "roTz2zPZ9M3MDpwrR6D/OHv/SeGhRANCAARVdL4q0OEmfHZy+0h0gXKDfB8580ob\n"
      "TShsjUpyZuh0oRsurTexNkMxysrj4VewXvySntRnxzOn/s89aqyTh52t\n"
      "-----END PRIVATE KEY-----\n",
      "-----BEGIN PUBLIC KEY-----\n"
      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEVXS+KtDhJnx2cvtIdIFyg3wfOfNK\n"
      "G00obI1KcmbodKEbLq03sTZDMcrK4+FXsF78kp7UZ8czp/7PPWqsk4edrQ==\n"
      "-----END PUBLIC KEY-----\n",
      "6ac3de6c2d373b9730b5471bae84f3db33d9f4cdcc0e9c2b47a0ff387bff49e1",
      "4bd9902ce0639c21",
  };
  return key;
}

const TestKey& other_test_key() {
  static const TestKey key{
      "-----BEGIN PRIVATE KEY-----\n"
      "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgu7acAqA83letRYul\n"
      "XMA3SFhdEJOJ6eTLBZYIA6VaIk2hRANCAAQWTO78UxThn0jkWwgkd8QjvTTfDJbY\n"
      "spfL6MFp+q9/JzyVvel519ZQP0D3sSV7WpntAvoxXnqFFL8KkAtO/I7E\n"
      "-----END PRIVATE KEY-----\n",
      "-----BEGIN PUBLIC KEY-----\n"
      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEFkzu/FMU4Z9I5FsIJHfEI7003wyW\n"
      "2LKXy+jBafqvfyc8lb3pedfWUD9A97Ele1qZ7QL6MV56hRS/CpALTvyOxA==\n"
      "-----END PUBLIC KEY-----\n",
      "bbb69c02a03cde57ad458ba55cc03748585d109389e9e4cb05960803a55a224d",
      "45e0f1421a439e8b",
  };
  return key;
}

std::string sign(const TestKey& key, std::string_view bytes) {
  return sign_digest(key, sha256(bytes));
}

}  // namespace damsul::testing
