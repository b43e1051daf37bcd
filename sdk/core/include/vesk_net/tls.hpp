#pragma once
// Root certificates for the HTTP client, read from PEM text.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_net::tls {

// One X.509 certificate in DER form.
struct Certificate {
    std::string der;
};

struct PemError {
    std::string text;
};

// Every "CERTIFICATE" and "TRUSTED CERTIFICATE" block in file order. Text between blocks is ignored
// and blocks of other kinds (keys, CRLs) are skipped, as OpenSSL does for a CA file; a malformed block
// or a certificate that does not decode is an error.
std::expected<std::vector<Certificate>, PemError> parse_pem_certificates(std::string_view pem);

}  // namespace vesk_net::tls
