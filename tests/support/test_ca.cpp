/*
 * Creates a throwaway certificate authority and a certificate for localhost in `dir` by running
 * openssl three times. The first run makes a self-signed P-256 CA, the second a server key and
 * signing request, and the third signs that request with the CA and the extensions in server.ext.
 */
#include "support/test_ca.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace test_support {
namespace {

void run(const std::string& command) {
  // std::system returns nonzero when the command fails or no shell runs, and either case throws
  // with the command text.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("test certificates: failed: " + command);
}

}  // namespace

TestCertificates make_test_certificates(const std::string& dir) {
  // q opens a single-quoted path in dir, and the literal after each use closes it, e.g. q +
  // "ca.key'" gives 'dir/ca.key'.
  const std::string q = "'" + dir + "/";
  std::ofstream(dir + "/server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                        "basicConstraints=CA:FALSE\n"
                                        "keyUsage=digitalSignature,keyEncipherment\n"
                                        "extendedKeyUsage=serverAuth\n";
  // openssl's output is thrown away, so a failure shows only as the thrown command.
  const std::string quiet = " >/dev/null 2>&1";
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3 -subj '/CN=qor test CA'"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
      " -keyout " + q + "ca.key' -out " + q + "ca.pem'" + quiet);
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=localhost'"
      " -keyout " + q + "server.key' -out " + q + "server.csr'" + quiet);
  run("openssl x509 -req -days 3 -in " + q + "server.csr' -CA " + q + "ca.pem' -CAkey " + q + "ca.key'"
      " -CAcreateserial -extfile " + q + "server.ext' -out " + q + "server.pem'" + quiet);
  return {dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
}

}  // namespace test_support
