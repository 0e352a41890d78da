// A certificate authority made at test time, and a server certificate it signed, written as
// PEM files. Clients that trust ca_file (and no other root) accept the server for the names
// it was made for and for 127.0.0.1.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvek::test {

struct TestCertificates {
  std::filesystem::path ca_file;    // the authority's certificate
  std::filesystem::path cert_file;  // the server's certificate
  std::filesystem::path key_file;   // the server's private key
};

// Writes the three files into `directory` (which must exist). Throws std::runtime_error
// when OpenSSL fails.
TestCertificates make_test_certificates(const std::filesystem::path& directory,
                                        const std::vector<std::string>& dns_names);

}  // namespace orvek::test
