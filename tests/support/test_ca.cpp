#include "support/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace orvek::test {

namespace {

// Deleters that let the unique_ptr aliases free OpenSSL objects with the library's own free
// functions.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void require(bool holds, const char* what) {
  if (!holds) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key new_key() {
  // EVP_EC_gen takes the curve by name.
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation failed");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // issuer is the signing certificate and cert the subject: the key identifier extensions read
  // their keys from these, which is why the CA's subject key identifier is added before the
  // server's authority key identifier.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require(extension != nullptr, "bad extension");
  // X509_add_ext adds a copy of the extension, so the local one is freed right after.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

Cert new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  Cert cert(X509_new());
  require(cert != nullptr, "X509_new failed");
  // Version value 2 means X.509 v3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour before now until seven days after.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // A length of -1 has the library measure the NUL-terminated name itself.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

void write_certificate(const std::filesystem::path& file, X509* cert) {
  FILE* out = std::fopen(file.c_str(), "wb");
  require(out != nullptr, "cannot write a certificate");
  // The file is closed before the check, so it is closed on both paths.
  const bool written = PEM_write_X509(out, cert) == 1;
  std::fclose(out);
  require(written, "PEM_write_X509 failed");
}

void write_key(const std::filesystem::path& file, EVP_PKEY* key) {
  FILE* out = std::fopen(file.c_str(), "wb");
  require(out != nullptr, "cannot write a key");
  // The key is written unencrypted: no cipher and no password.
  const bool written = PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(out);
  require(written, "PEM_write_PrivateKey failed");
}

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& directory,
                                        const std::vector<std::string>& dns_names) {
  const Key ca_key = new_key();
  const Cert ca = new_certificate(ca_key.get(), "OrvekChat Test CA", 1);
  // Self-signed: the issuer name is the CA's own subject name.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  // Signed after all extensions are added, since the signature covers them.
  require(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "signing the CA failed");

  const Key server_key = new_key();
  const Cert server = new_certificate(server_key.get(), "fixture", 2);
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  std::string names = "IP:127.0.0.1";
  for (const auto& dns_name : dns_names) names += ",DNS:" + dns_name;
  add_extension(server.get(), ca.get(), NID_subject_alt_name, names);
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  require(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "signing the server certificate failed");

  // The files go into directory with fixed names, overwriting earlier ones there.
  TestCertificates files{directory / "test-ca.pem", directory / "server.pem", directory / "server-key.pem"};
  write_certificate(files.ca_file, ca.get());
  write_certificate(files.cert_file, server.get());
  write_key(files.key_file, server_key.get());
  return files;
}

}  // namespace orvek::test
