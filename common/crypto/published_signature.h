// A patch's signature as the publisher puts it beside the archive: the archive's
// address with ".sig" appended to its path.
#pragma once

#include <string>
#include <string_view>

#include "common/crypto/sha256.h"
#include "common/crypto/update_key.h"
#include "common/http/http_client.h"

namespace damsul {

/// `archive_url` with ".sig" appended to its path; a query (and a fragment) stay
/// as they are, after it.
std::string signature_url(std::string_view archive_url);

/// GETs the signature of the archive at `archive.url` with `client`, within 30 s
/// for the whole request and 4 KiB for its body, and checks it
/// against `digest` (the archive's SHA-256) and `key`. Every failure, the
/// signature's fetch included, is a SignatureError naming its cause; an
/// interruption passes unchanged.
void check_published_signature(HttpClient& client, const HttpRequest& archive, const UpdateKey& key,
                               const Sha256Digest& digest);

}  // namespace damsul
