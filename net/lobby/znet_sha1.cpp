// SHA-1, one shot: only the WebSocket accept value needs it (OpenSSL's).
#include <openssl/evp.h>

#include "net/lobby/znet_sha.h"

void znet_sha1(const void* data, size_t length, uint8_t out[20]) {
  unsigned int written = 0;
  EVP_Digest(data, length, out, &written, EVP_sha1(), nullptr);
}
