// The webhooks' signature: HMAC-SHA256 as receivers verify it.
#pragma once

#include <string>

namespace velmarik::hooks {

// "sha256=" and the 64 lower-case hex digits of HMAC-SHA256(strKey, strBody).
std::string SignatureHeaderValue(const std::string& strKey, const std::string& strBody);

}  // namespace velmarik::hooks
