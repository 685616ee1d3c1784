// How both programs tell users about a patch or a key they could not trust: the
// crypto library names the fault, the words are the programs'.
#pragma once

#include <string>

#include "common/base/error.h"
#include "common/crypto/signature.h"
#include "common/crypto/update_key.h"

namespace damsul::install {

/// Why a signature was refused, e.g. "서명이 받은 파일과 맞지 않음(키 …)".
std::string signature_cause(const SignatureError& e);

/// "업데이트 공개 키를 쓸 수 없음({file}): {cause}".
std::string key_failure(const UpdateKeyError& e);

/// An error's message as users read it: a signature's and a key's in Korean
/// ("패치 서명 확인 실패: {cause}" for a patch), any other as it is.
std::string user_message(const Error& e);

}  // namespace damsul::install
