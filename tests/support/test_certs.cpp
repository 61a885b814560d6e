/*
 * Builds throw-away certificates by running the openssl command line in the object's temporary
 * folder: first a self-signed CA, then two server certificates signed with its key, then one
 * self-signed server certificate. Every step goes through Run, so the first failing command throws
 * and the constructor does not return.
 */
#include "support/test_certs.h"

#include <cstdlib>
#include <stdexcept>

namespace testsupport {
namespace {
// Each key is a new unencrypted key on the P-256 curve.
const char* const kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
}

TestCertificates::TestCertificates() {
  caFile_ = dir_.file("ca.pem");
  caKey_ = dir_.file("ca.key");
  // The CA has to exist before IssueServerCert, which signs with caFile_ and caKey_.
  Run(std::string("openssl req -x509 ") + kNewKey + " -keyout '" + caKey_ + "' -out '" +
      caFile_ + "' -days 2 -subj '/CN=Quenda Test CA'" +
      " -addext 'basicConstraints=critical,CA:TRUE'" +
      " -addext 'keyUsage=critical,keyCertSign,cRLSign'");
  IssueServerCert("server", "IP:127.0.0.1,DNS:localhost", serverCert_, serverKey_);
  IssueServerCert("other", "DNS:other.invalid", otherHostCert_, otherHostKey_);

  selfSignedCert_ = dir_.file("self.pem");
  selfSignedKey_ = dir_.file("self.key");
  Run(std::string("openssl req -x509 ") + kNewKey + " -keyout '" + selfSignedKey_ +
      "' -out '" + selfSignedCert_ + "' -days 2 -subj '/CN=127.0.0.1'" +
      " -addext 'subjectAltName=IP:127.0.0.1,DNS:localhost'");
}

void TestCertificates::IssueServerCert(const std::string& name, const std::string& altNames,
                                       std::string& cert, std::string& key) const {
  cert = dir_.file(name + ".pem");
  key = dir_.file(name + ".key");
  const std::string csr = dir_.file(name + ".csr");
  const std::string ext = dir_.file(name + ".ext");
  // These extensions are applied when the CA signs below, giving the certificate its host names
  // and server-only use.
  WriteTextFile(ext, "subjectAltName=" + altNames +
                         "\nbasicConstraints=CA:FALSE"
                         "\nkeyUsage=digitalSignature,keyEncipherment"
                         "\nextendedKeyUsage=serverAuth\n");
  Run(std::string("openssl req ") + kNewKey + " -keyout '" + key + "' -out '" + csr +
      "' -subj '/CN=" + name + "'");
  Run("openssl x509 -req -in '" + csr + "' -CA '" + caFile_ + "' -CAkey '" + caKey_ +
      "' -CAcreateserial -out '" + cert + "' -days 2 -extfile '" + ext + "'");
}

void TestCertificates::Run(const std::string& command) const {
  // Output is discarded, so a failure shows only as the exception naming the command.
  const std::string quiet = command + " >/dev/null 2>&1";
  if (std::system(quiet.c_str()) != 0)
    throw std::runtime_error("certificate command failed: " + command);
}

}  // namespace testsupport
