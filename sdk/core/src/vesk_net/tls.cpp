/*
 * Reads PEM text and returns the DER bytes of each certificate block in order. Blocks of other
 * types, such as keys, are skipped. A damaged block, or a certificate block that does not decode
 * to exactly one certificate, fails the whole input.
 */
#include "vesk_net/tls.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace vesk_net::tls {
namespace {

// Owns the three buffers PEM_read_bio allocates for one block and frees them at the end of each
// loop round.
struct PemBlock {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    ~PemBlock() {
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
};

bool decodes_as_certificate(std::string_view name, const unsigned char* data, long length) {
    const unsigned char* cursor = data;
    X509* certificate =
        name == "TRUSTED CERTIFICATE" ? d2i_X509_AUX(nullptr, &cursor, length) : d2i_X509(nullptr, &cursor, length);
    if (!certificate) return false;
    X509_free(certificate);
    // The certificate must use every byte, so a block with trailing data is rejected.
    return cursor == data + length;
}

}  // namespace

std::expected<std::vector<Certificate>, PemError> parse_pem_certificates(std::string_view pem) {
    // The memory BIO reads pem in place, so pem must stay alive while the loop runs.
    std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                    &BIO_free);
    if (!input) return std::unexpected(PemError{"out of memory"});
    std::vector<Certificate> certificates;
    // Clearing the error queue first means the error examined below comes from this parse.
    ERR_clear_error();
    for (;;) {
        PemBlock block;
        // Empty input, or text without any BEGIN line, ends at once with an empty vector.
        if (PEM_read_bio(input.get(), &block.name, &block.header, &block.data, &block.length) != 1) {
            unsigned long reason = ERR_peek_last_error();
            ERR_clear_error();
            // No further "-----BEGIN" line is the normal end; anything else is a damaged block.
            if (ERR_GET_LIB(reason) == ERR_LIB_PEM && ERR_GET_REASON(reason) == PEM_R_NO_START_LINE) break;
            return std::unexpected(PemError{"malformed PEM block"});
        }
        std::string_view name(block.name);
        if (name != "CERTIFICATE" && name != "TRUSTED CERTIFICATE" && name != "X509 CERTIFICATE") continue;
        if (!decodes_as_certificate(name, block.data, block.length))
            return std::unexpected(PemError{"PEM certificate does not decode"});
        certificates.push_back(
            {std::string(reinterpret_cast<const char*>(block.data), static_cast<std::size_t>(block.length))});
    }
    return certificates;
}

}  // namespace vesk_net::tls
