// HMAC-SHA256 through OpenSSL's libcrypto, which libcurl's TLS already brings.
#include "hooks/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace velmarik::hooks {

std::string SignatureHeaderValue(const std::string& strKey, const std::string& strBody) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    HMAC(EVP_sha256(), strKey.data(), static_cast<int>(strKey.size()),
         reinterpret_cast<const unsigned char*>(strBody.data()), strBody.size(), digest, &nDigest);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string strValue = "sha256=";
    for (unsigned int i = 0; i < nDigest; ++i) {
        strValue += HEX[digest[i] >> 4];
        strValue += HEX[digest[i] & 0x0F];
    }
    return strValue;
}

}  // namespace velmarik::hooks
