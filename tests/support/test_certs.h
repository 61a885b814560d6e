// Throw-away certificates for HTTPS tests, made with the openssl command in a temporary
// folder that goes away with the object. Nothing here is trusted by the system: a client
// trusts the CA only when told to (QUENDA_CA_FILE).
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace testsupport {

class TestCertificates {
 public:
  // Throws std::runtime_error when openssl fails.
  TestCertificates();

  const std::string& caFile() const { return caFile_; }
  // Signed by the CA, for 127.0.0.1 and localhost.
  const std::string& serverCert() const { return serverCert_; }
  const std::string& serverKey() const { return serverKey_; }
  // Signed by the CA, but for another host name (other.invalid).
  const std::string& otherHostCert() const { return otherHostCert_; }
  const std::string& otherHostKey() const { return otherHostKey_; }
  // Self-signed for 127.0.0.1: nobody vouches for it.
  const std::string& selfSignedCert() const { return selfSignedCert_; }
  const std::string& selfSignedKey() const { return selfSignedKey_; }

 private:
  void Run(const std::string& command) const;
  void IssueServerCert(const std::string& name, const std::string& altNames,
                       std::string& cert, std::string& key) const;

  TempDir dir_{"quenda-certs"};
  std::string caFile_, caKey_;
  std::string serverCert_, serverKey_;
  std::string otherHostCert_, otherHostKey_;
  std::string selfSignedCert_, selfSignedKey_;
};

}  // namespace testsupport
