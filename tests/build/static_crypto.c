/* Hardened, but with libcrypto copied in from its archive: the check must refuse it. */
#include <openssl/sha.h>
#include <stdio.h>

int main(int argc, char** argv) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256((const unsigned char*)argv[0], (size_t)argc, digest);
    printf("%02x\n", digest[0]);
    return 0;
}
