#pragma once
// A certificate authority of the test's own, and a certificate for localhost
// and 127.0.0.1 that it signed, for HTTPS servers on loopback.
#include <string>

namespace test_support {

struct TestCertificates {
  std::string ca_file;    // the CA to trust (PEM)
  std::string cert_file;  // the server's certificate (PEM)
  std::string key_file;   // the server's private key (PEM)
};

// Writes ca.pem, server.pem and server.key into `dir` (with openssl).
TestCertificates make_test_certificates(const std::string& dir);

}  // namespace test_support
