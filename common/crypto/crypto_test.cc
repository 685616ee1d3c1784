/*
 * Tests the crypto helpers: strict base64 and its round trip, SHA-256 whole, in pieces and on its
 * own thread, and the rejections for parsing and loading an update key. It also tests the P-256
 * curve check, signature checking against a key, minimal DER for ECDSA signatures, where the
 * signature file sits beside an archive, and fetching it. A fake HTTP client serves one body or
 * one failure, and sign() makes the signatures.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <optional>
#include <string>
#include <vector>

#include "common/crypto/background_sha256.h"
#include "common/crypto/base64.h"
#include "common/crypto/der.h"
#include "common/crypto/p256_curve.h"
#include "common/crypto/published_signature.h"
#include "common/crypto/sha256.h"
#include "common/crypto/signature.h"
#include "common/crypto/test_signer.h"
#include "common/crypto/update_key.h"
#include "common/testing/fakes.h"
#include "common/testing/temp_tree.h"

namespace damsul {
namespace {

using testing::other_test_key;
using testing::sign;
using testing::test_key;

TEST(Base64Test, DecodesStrictly) {
  struct Row {
    const char* text;
    std::optional<std::string> bytes;
  };
  // The rows cover each padding length, blanks both inside and around the text, and each reason
  // decode_base64 refuses: a partial group, leftover bits, padding in an early group, and
  // characters outside the standard alphabet.
  const std::vector<Row> rows = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9v\nYmFy\r\n", "foobar"},  // wrapped lines
      {" Zm 9v ", "foo"},
      {"Zg=", std::nullopt},   // not a whole group
      {"Zh==", std::nullopt},  // bits left over
      {"Zm9=", std::nullopt},  // bits left over
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zg==Zg==", std::nullopt},  // padding before the end
      {"Zm9v!", std::nullopt},
      {"Zm-_", std::nullopt},  // the URL alphabet is another one
  };
  for (const Row& row : rows) {
    EXPECT_EQ(decode_base64(row.text), row.bytes) << row.text;
  }
  for (const std::string bytes : {"", "f", "fo", "foo", "\xff\x00\x80"}) {
    EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes);
  }
}

TEST(Sha256Test, KnownDigestsWholeAndInPieces) {
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string million(1000000, 'a');
  Sha256 pieces;
  // 4099 is not a multiple of the 64-byte block, so the piece edges fall inside blocks. That makes
  // 244 pieces, and substr clamps the last to 3943 bytes.
  for (std::size_t at = 0; at < million.size(); at += 4099) {
    pieces.update(std::string_view(million).substr(at, 4099));
  }
  EXPECT_EQ(hex(pieces.finish()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Test, OnAThreadOfItsOwnTheSameDigest) {
  const std::string million(1000000, 'a');
  // With 262144-byte pieces the million bytes make four pieces, the last 213568 bytes. With
  // 4099-byte pieces update often blocks on the four-piece limit.
  for (const std::size_t piece : {std::size_t{4099}, std::size_t{262144}}) {
    BackgroundSha256 hash;
    for (std::size_t at = 0; at < million.size(); at += piece) {
      hash.update(std::string_view(million).substr(at, piece));
    }
    EXPECT_EQ(hex(hash.finish()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0")
        << piece;
  }
  BackgroundSha256 bytewise;
  // One byte per piece checks that the order of pieces is kept.
  for (const char c : std::string("abc")) bytewise.update(std::string(1, c));
  EXPECT_EQ(hex(bytewise.finish()), hex(sha256("abc")));
  // finish with no pieces gives the digest of empty input.
  EXPECT_EQ(hex(BackgroundSha256().finish()), hex(sha256("")));
}

// A failure on the hashing thread reaches finish(), the first one only; pieces
// given after it are dropped at once instead of waiting for room, and the object
// ends without hashing them.
TEST(Sha256Test, AFailureOnTheThreadReachesFinishAndDropsTheRest) {
  std::atomic<std::size_t> hashed{0};
  // Pieces 0 and 1 pass and are counted. Piece 2 throws, and the worker stops there, so "a later
  // piece" is never thrown.
  BackgroundSha256 failing([&](std::size_t piece) {
    if (piece == 2) throw GeneralError("the third piece");
    if (piece > 2) throw GeneralError("a later piece");
    ++hashed;
  });
  // The 100 updates cannot block forever, because once failure_ is set, update returns without
  // waiting for room.
  for (int i = 0; i < 100; ++i) failing.update("piece");
  try {
    failing.finish();
    ADD_FAILURE() << "no failure";
  } catch (const GeneralError& e) {
    EXPECT_EQ(e.message(), "the third piece");
  }
  // Exactly two pieces reached the hash before the failure.
  EXPECT_EQ(hashed, 2u);
}

TEST(UpdateKeyTest, ReadsOnlyAP256PublicKey) {
  const UpdateKey key = UpdateKey::from_pem(test_key().public_pem);
  EXPECT_EQ(key.id(), "4bd9902ce0639c21");  // openssl pkey -outform DER | sha256sum
  EXPECT_EQ(key.point().size(), 64u);
  // Text before the BEGIN line is ignored, so the key and its id are unchanged.
  EXPECT_EQ(UpdateKey::from_pem(std::string("a comment line\n") + test_key().public_pem).id(),
            key.id());

  struct Row {
    const char* name;
    std::string pem;
    KeyFault fault;
  };
  // Each row breaks one rule and names the fault expected. The last row flips the lowest bit of
  // the point's final byte, which keeps the encoding well formed but moves the point off the
  // curve.
  const std::vector<Row> rows = {
      {"no PEM", "just text", KeyFault::kNotPem},
      {"a private key", test_key().private_pem, KeyFault::kNotPem},
      {"no end line", "-----BEGIN PUBLIC KEY-----\nMFkw\n", KeyFault::kNotPem},
      {"bad base64", "-----BEGIN PUBLIC KEY-----\nMFk*\n-----END PUBLIC KEY-----\n",
       KeyFault::kBadBase64},
      {"an RSA key",
       "-----BEGIN PUBLIC KEY-----\n"
       "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDlvG8BMrzyjtqMYKNkiUxmxzhi\n"
       "Aq5E2ZaP18W5C5Q3TYUSvyGJ7/U6E8+Js/6IlPlg3hh8blGTtcsBJ9I5B2ycv8I2\n"
       "TtZzQNNN8D1GJUFaicSUxjbu/ZOgTN/IV7oxPuH/nEnflQjxMIKGxAw29Y34pIvT\n"
       "ShnqtnL0vkZxgRmVhQIDAQAB\n"
       "-----END PUBLIC KEY-----\n",
       KeyFault::kNotP256},
      {"a P-384 key",
       "-----BEGIN PUBLIC KEY-----\n"
       "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAE0YCvn+zKTcw8o/zH8XCx4eRNKkMBikkk\n"
       "cFM6fL/xoz1N0QjMZLVFzUoq/sVf09NkTQkLzOGVNvV8T9E+HYh7JYaAS0CBdRS/\n"
       "O5HolprBEDEo55jM/y9hdWr/52UmLyNE\n"
       "-----END PUBLIC KEY-----\n",
       KeyFault::kNotP256},
      {"a compressed point",
       "-----BEGIN PUBLIC KEY-----\n"
       "MDkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDIgADVXS+KtDhJnx2cvtIdIFyg3wfOfNK\n"
       "G00obI1KcmbodKE=\n"
       "-----END PUBLIC KEY-----\n",
       KeyFault::kNotP256},
      {"bytes after the key",
       "-----BEGIN PUBLIC KEY-----\n" + encode_base64(key.der() + "x") +
           "\n-----END PUBLIC KEY-----\n",
       KeyFault::kNotP256},
      // Well formed, but the point is not on the curve: no signature could ever
      // be checked with it, and it is found before anything is ended.
      {"a point off the curve",
       "-----BEGIN PUBLIC KEY-----\n" +
           encode_base64(key.der().substr(0, key.der().size() - 1) +
                         static_cast<char>(key.der().back() ^ 1)) +
           "\n-----END PUBLIC KEY-----\n",
       KeyFault::kOffCurve},
  };
  for (const Row& row : rows) {
    try {
      UpdateKey::from_pem(row.pem);
      ADD_FAILURE() << row.name << ": accepted";
    } catch (const UpdateKeyError& e) {
      EXPECT_EQ(e.fault(), row.fault) << row.name;
    }
  }
}

// Both test keys lie on the curve; a point moved by one in either coordinate,
// or coordinates beyond the field, do not.
TEST(P256CurveTest, OnlyPointsOfTheCurve) {
  for (const testing::TestKey* test : {&test_key(), &other_test_key()}) {
    const std::string point = UpdateKey::from_pem(test->public_pem).point();
    EXPECT_TRUE(p256_point_on_curve(point));
    // The point is X then Y, 32 bytes each. Byte 31 ends X, byte 63 ends Y, and byte 0 begins X.
    for (const std::size_t at : {std::size_t{31}, std::size_t{63}, std::size_t{0}}) {
      std::string moved = point;
      moved[at] = static_cast<char>(moved[at] ^ 1);
      EXPECT_FALSE(p256_point_on_curve(moved)) << at;
    }
  }
  // Coordinates made all of 0xff bytes lie beyond the field.
  EXPECT_FALSE(p256_point_on_curve(std::string(64, '\xff')));
  EXPECT_FALSE(p256_point_on_curve(std::string(64, '\0')));
  // A 63-byte input is refused for its length alone.
  EXPECT_FALSE(p256_point_on_curve(std::string(63, '\0')));
}

TEST(UpdateKeyTest, LoadsFromTheInstallOrNamesTheBrokenFile) {
  testing::TempTree tree;
  FileSystem& fs = real_file_system();
  // A missing key file is no key, not an error.
  EXPECT_FALSE(load_update_key(fs, tree.root() / "update_key.pem"));
  EXPECT_EQ(load_update_key(fs, tree.file("good.pem", test_key().public_pem))->id(),
            "4bd9902ce0639c21");
  const struct {
    std::filesystem::path file;
    KeyFault fault;
  } broken_files[] = {
      {tree.file("empty.pem", ""), KeyFault::kNotPem},
      {tree.file("garbage.pem", "\x01\x02"), KeyFault::kNotPem},
      {tree.folder("dir.pem"), KeyFault::kNotAFile},
      {tree.file("huge.pem", std::string(70000, 'A')), KeyFault::kTooLarge},
  };
  for (const auto& broken : broken_files) {
    try {
      load_update_key(fs, broken.file);
      ADD_FAILURE() << broken.file << ": accepted";
    } catch (const UpdateKeyError& e) {
      EXPECT_EQ(e.fault(), broken.fault) << e.message();
      EXPECT_EQ(e.file(), broken.file);
      EXPECT_NE(e.message().find(broken.file.filename().string()), std::string::npos)
          << e.message();
    }
  }
}

// Decodes the text, flips the lowest bit of one DER byte, and encodes the result again, so the
// text stays valid base64.
std::string flip_bit_in_der(const std::string& signature_text, std::size_t byte) {
  std::string der = *decode_base64(signature_text);
  der[byte] = static_cast<char>(der[byte] ^ 0x01);
  return encode_base64(der);
}

TEST(SignatureTest, AcceptsOnlyTheKeysSignatureOfTheseBytes) {
  const UpdateKey key = UpdateKey::from_pem(test_key().public_pem);
  const std::string archive = "PK\x03\x04 the archive's bytes";
  const std::string good = sign(test_key(), archive);
  // Made by `openssl dgst -sha256 -sign` with the test key over "abc".
  const std::string from_openssl =
      "MEYCIQDGNUWqQ4EEqKwgL/cVK0GU9h7dZKW73lCuie0Zxh8HjQIhAPYtAkxlKlTKLNCM7bUTCdm0H1tRyQezNpYYU3O6"
      "Fluj";
  EXPECT_NO_THROW(check_signature(key, sha256(archive), good));
  // A trailing newline, as a text file ends, is accepted.
  EXPECT_NO_THROW(check_signature(key, sha256(archive), good + "\n"));
  // A signature from another tool verifies too, not only the form sign() produces.
  EXPECT_NO_THROW(check_signature(key, sha256("abc"), from_openssl));

  struct Row {
    const char* name;
    std::string text;
    std::string bytes;
    SignatureFault fault;
  };
  const SignatureFault mismatch = SignatureFault::kMismatch;
  // The first five rows are well formed but do not match. The others fail on form: dropping four
  // characters keeps whole base64 groups but cuts the DER short, so that row is kMalformed, not
  // kNotBase64.
  const std::vector<Row> rows = {
      {"another archive's signature", sign(test_key(), "other"), archive, mismatch},
      {"one bit of the archive flipped", good, "PK\x03\x05 the archive's bytes", mismatch},
      {"one bit of s flipped", flip_bit_in_der(good, good.size() / 2), archive, mismatch},
      {"another key's signature", sign(other_test_key(), archive), archive, mismatch},
      {"openssl's signature of other bytes", from_openssl, "abd", mismatch},
      {"empty", "", archive, SignatureFault::kEmpty},
      {"blank", " \r\n", archive, SignatureFault::kEmpty},
      {"truncated text", good.substr(0, good.size() - 4), archive, SignatureFault::kMalformed},
      {"not base64", "this is not a signature!", archive, SignatureFault::kNotBase64},
      {"raw DER, not base64", *decode_base64(good), archive, SignatureFault::kNotBase64},
      {"a byte after the DER", encode_base64(*decode_base64(good) + "x"), archive,
       SignatureFault::kMalformed},
  };
  for (const Row& row : rows) {
    try {
      check_signature(key, sha256(row.bytes), row.text);
      ADD_FAILURE() << row.name << ": accepted";
    } catch (const SignatureError& e) {
      EXPECT_EQ(e.fault(), row.fault) << row.name;
      // A mismatch names the id of the key it was checked with.
      if (row.fault == mismatch) {
        EXPECT_EQ(e.detail(), "4bd9902ce0639c21") << row.name;
      }
    }
  }
}

TEST(DerTest, SignatureIntegersMustBeMinimalAndPositive) {
  // r is 31 zero bytes then 1, which encodes as 02 01 01. s has no high bit, so it takes 02 20 and
  // its 32 bytes. That makes 3 + 34 = 0x25 bytes inside the SEQUENCE.
  const std::string raw = std::string(31, '\0') + "\x01" + std::string(32, '\x7f');
  const std::string der = ecdsa_signature_der(raw);
  EXPECT_EQ(der, std::string("\x30\x25\x02\x01\x01\x02\x20", 7) + std::string(32, '\x7f'));
  EXPECT_EQ(parse_ecdsa_signature(der)->raw, raw);
  // With the high bit set, each INTEGER gains a leading zero, and parsing strips it again.
  const std::string high = std::string(32, '\x80') + std::string(32, '\x80');
  EXPECT_EQ(parse_ecdsa_signature(ecdsa_signature_der(high))->raw, high);

  const std::vector<std::string> refused = {
      std::string("\x30\x06\x02\x01\x00\x02\x01\x01", 8),      // r is zero
      std::string("\x30\x06\x02\x01\x81\x02\x01\x01", 8),      // r is negative
      std::string("\x30\x07\x02\x02\x00\x01\x02\x01\x01", 9),  // a needless leading zero
      std::string("\x30\x81\x06\x02\x01\x01\x02\x01\x01", 9),  // a long form for a short length
      std::string("\x30\x80\x02\x01\x01\x02\x01\x01\x00\x00", 10),  // an indefinite length
      std::string("\x30\x06\x02\x01\x01\x02\x01\x01\x00", 9),       // a byte after it
      std::string("\x30\x03\x02\x01\x01", 5),                       // no s
      std::string("\x30\x26\x02\x21\x01", 5) + std::string(32, '\x01') +
          std::string("\x02\x01\x01", 3),  // r of 33 bytes
  };
  for (const std::string& bytes : refused) {
    // The refused bytes are shown as base64 so the failure message stays printable.
    EXPECT_FALSE(parse_ecdsa_signature(bytes)) << encode_base64(bytes);
  }
}

TEST(PublishedSignatureTest, SigFileSitsBesideTheArchive) {
  struct Row {
    const char* archive;
    const char* signature;
  };
  // ".sig" goes before any query or fragment, and a URL with only a host gets "/.sig".
  for (const Row& row : std::vector<Row>{
           {"https://cdn.example/rel/app-1.2.zip", "https://cdn.example/rel/app-1.2.zip.sig"},
           {"https://cdn.example/app.zip?token=a/b.zip",
            "https://cdn.example/app.zip.sig?token=a/b.zip"},
           {"https://cdn.example/app.zip#part", "https://cdn.example/app.zip.sig#part"},
           {"https://cdn.example", "https://cdn.example/.sig"},
           {"https://cdn.example?x=1", "https://cdn.example/.sig?x=1"},
       }) {
    EXPECT_EQ(signature_url(row.archive), row.signature);
  }
}

// Answers every request with one body, or one failure.
class OneAnswerClient : public HttpClient {
 public:
  std::string body;
  std::exception_ptr failure;
  std::vector<std::string> requests;
  // Records each URL and throws the set failure before any body. Otherwise it declares 200 with
  // the body's length and sends the body in 1000-byte writes.
  void get(const HttpRequest& request, HttpBodySink& sink) override {
    requests.push_back(request.url);
    if (failure) std::rethrow_exception(failure);
    sink.begin({200, std::to_string(body.size())});
    for (std::size_t at = 0; at < body.size(); at += 1000) sink.write(body.substr(at, 1000));
  }
};

TEST(PublishedSignatureTest, FetchesTheSigAndNamesEveryFailure) {
  const UpdateKey key = UpdateKey::from_pem(test_key().public_pem);
  const Sha256Digest digest = sha256("archive");
  OneAnswerClient client;
  client.body = sign(test_key(), "archive");
  // The request goes to the .sig URL with the query kept.
  check_published_signature(client, {"https://h/a.zip?v=2", "agent"}, key, digest);
  EXPECT_EQ(client.requests, std::vector<std::string>{"https://h/a.zip.sig?v=2"});

  const auto refusal = [&]() -> std::optional<SignatureError> {
    try {
      check_published_signature(client, {"https://h/a.zip", "agent"}, key, digest);
    } catch (const SignatureError& e) {
      return e;
    }
    return std::nullopt;
  };
  // A 5000-byte body is refused as too large for a signature file.
  client.body = std::string(5000, 'A');
  EXPECT_EQ(refusal()->fault(), SignatureFault::kTooLarge);
  // A failed fetch maps to kNotFetched, and its detail names the error type and its message.
  client.failure = std::make_exception_ptr(HttpError(404, "HTTP Error 404: Not Found"));
  EXPECT_EQ(refusal()->fault(), SignatureFault::kNotFetched);
  EXPECT_EQ(refusal()->detail(), "HTTPError: HTTP Error 404: Not Found");
}

}  // namespace
}  // namespace damsul
