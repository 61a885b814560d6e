// The real client shows its start page even when the page's certificate does not verify,
// but such a page must not hold the bridge: anybody on the network path could serve it.
#include <gtest/gtest.h>

#include <string>

#include "e2e/client_harness.h"
#include "support/test_certs.h"

namespace {

using nlohmann::json;

// Reports go to the page's own server; the page keeps trying the bridge for as long as it
// has one, and says when it is gone.
constexpr char kPage[] = R"(<!DOCTYPE html><html><body style="margin:0;height:100vh;background:#000"><script>
function report(o) {
  return fetch('/report', {method: 'POST', body: JSON.stringify(o), cache: 'no-store'}).catch(function () {});
}
function attempt() {
  if (typeof external === 'undefined') return false;
  try {
    external.CallRequest({module: 'base', fnName: 'closeWindow', params: '{}'});
    external.RegisterRequest({fnName: 'notifyDownloadFinish', params: '{}', registerFunc: function () {}});
  } catch (e) {}
  return true;
}
report({kind: 'loaded', bridge: typeof external});
attempt();
var timer = setInterval(function () {
  if (!attempt()) {
    clearInterval(timer);
    report({kind: 'withdrawn'}).then(function () { report({kind: 'after'}); });
  }
}, 20);
</script></body></html>)";

class CertificateE2E : public e2e::ClientTest {};

TEST_F(CertificateE2E, APageWhoseCertificateFailsIsShownButLosesTheBridge) {
  testsupport::TestCertificates certs;
  testsupport::TestServer page(certs.selfSignedCert(), certs.selfSignedKey());
  page.Serve("/page", kPage, 200, "text/html; charset=utf-8");
  page.ServePost("/report", "");
  page.Start();
  service_.Start();  // the version query
  app_.WriteConfig("[Config]\nUrl=" + page.url("/page") + "\n");

  auto client = Launch();
  auto reported = [&page](const std::string& kind) {
    for (const testsupport::RecordedRequest& r : page.requests()) {
      json j = json::parse(r.body, nullptr, false);
      if (r.path == "/report" && !j.is_discarded() && j.value("kind", "") == kind) return true;
    }
    return false;
  };
  ASSERT_TRUE(e2e::WaitUntil([&] { return reported("loaded"); })) << "the page was not shown";
  EXPECT_TRUE(e2e::WaitUntil([&] { return reported("withdrawn"); })) << "the page kept its bridge";
  ASSERT_TRUE(e2e::WaitUntil([&] { return reported("after"); }));
  // Every request the page made while it still had `external` was dropped.
  EXPECT_TRUE(client->Running()) << "the page closed the window";
}

}  // namespace
