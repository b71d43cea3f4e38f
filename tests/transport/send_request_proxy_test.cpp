// SendRequest through a real forward proxy (tinyproxy): the explicit proxy and its checks,
// proxy credentials from its URL, 407 answered before 401, discovery from the proxy
// environment variables with no_proxy, and the explicit empty proxy that turns discovery off.
// Requests that went through the proxy carry its Via header at the TSA.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/testtsa_process.h"
#include "tests/common/tinyproxy_process.h"
#include "tests/transport/transport_test_util.h"

namespace Velmora::Testing {
namespace {

using PKI::CHttpSettings;
using PKI::SendRequest;

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

class SendRequestProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tsa = std::make_unique<TestTsaProcess>();
    TestTsaOptions tls;
    tls.tls = true;
    https = std::make_unique<TestTsaProcess>(tls);
    open = std::make_unique<TinyproxyProcess>();
    guarded = std::make_unique<TinyproxyProcess>("proxy-user", "proxy-pass");
  }
  static void TearDownTestSuite() {
    tsa.reset();
    https.reset();
    open.reset();
    guarded.reset();
  }
  void SetUp() override { ClearProxyEnvironment(); }
  void TearDown() override { ClearProxyEnvironment(); }

  // Posts to `path` and tells whether the request reached the TSA through a proxy.
  static bool WentThroughProxy(CHttpSettings& settings, const std::string& path,
                               bool noAutoProxy = false) {
    settings.url = tsa->WideUrl(path);
    SendRequest(settings, kQueryHeader, TimeStampQuery(), noAutoProxy);
    EXPECT_EQ(settings.httpStatus, 200u) << path;
    const auto requests = tsa->RequestsTo(path);
    EXPECT_FALSE(requests.empty()) << path;
    return !requests.empty() && requests.back().at("via").find("tinyproxy") != std::string::npos;
  }

  static inline std::unique_ptr<TestTsaProcess> tsa;
  static inline std::unique_ptr<TestTsaProcess> https;
  static inline std::unique_ptr<TinyproxyProcess> open;
  static inline std::unique_ptr<TinyproxyProcess> guarded;
};

TEST_F(SendRequestProxyTest, ExplicitProxyWithCredentialsInItsUrl) {
  const std::string hostPort = "127.0.0.1:" + std::to_string(guarded->port());
  CHttpSettings settings = FastSettings(L"");
  settings.proxy = Wide("http://proxy-user:proxy-pass@" + hostPort);
  settings.proxyAuthScheme = 1;
  EXPECT_TRUE(WentThroughProxy(settings, "/proxy/url-creds"));
  // The caller's proxy text is left as given; the working copy was rebuilt without them.
  EXPECT_EQ(settings.proxy, Wide("http://proxy-user:proxy-pass@" + hostPort));

  // A proxy user name in the settings wins over the URL's: refused by the proxy (tinyproxy
  // answers wrong credentials with 401).
  settings.proxyUserName = L"someone-else";
  settings.url = tsa->WideUrl("/proxy/refused");
  EXPECT_TRUE(Post(settings).empty());
  EXPECT_NE(settings.httpStatus, 200u);
  EXPECT_TRUE(tsa->RequestsTo("/proxy/refused").empty());
}

TEST_F(SendRequestProxyTest, ProxyUrlsAreCheckedBeforeUse) {
  const std::string hostPort = "127.0.0.1:" + std::to_string(open->port());
  const struct {
    std::string proxy;
    unsigned code;
  } cases[] = {
      {"http://" + hostPort + "/path", 12005},
      {"http://" + hostPort + "/", 12005},
      {"http://" + hostPort + "?query", 12005},
      {hostPort, 12006},  // no scheme: what the URL splitter says
      {"socks5://" + hostPort, 12006},
      {"http://127.0.0.1:99999", 12005},
  };
  CHttpSettings settings = FastSettings(tsa->WideUrl("/proxy/checked"));
  for (const auto& bad : cases) {
    settings.proxy = Wide(bad.proxy);
    EXPECT_EQ(PostCode(settings), WinHttpHResult(bad.code)) << bad.proxy;
  }
  EXPECT_TRUE(tsa->RequestsTo("/proxy/checked").empty());
  // A proxy where nothing listens: cannot connect.
  settings.proxy = Wide("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()));
  EXPECT_EQ(PostCode(settings), WinHttpHResult(12029));
  // The same settings with a good proxy.
  settings.proxy = open->WideUrl();
  EXPECT_TRUE(WentThroughProxy(settings, "/proxy/after-bad-ones"));
}

TEST_F(SendRequestProxyTest, DiscoveryFromTheEnvironment) {
  // Nothing configured: a direct connection, silently.
  CHttpSettings settings = FastSettings(L"");
  settings.proxySet = false;
  EXPECT_FALSE(WentThroughProxy(settings, "/env/none"));

  setenv("http_proxy", open->Url().c_str(), 1);
  CHttpSettings viaHttpProxy = FastSettings(L"");
  viaHttpProxy.proxySet = false;
  EXPECT_TRUE(WentThroughProxy(viaHttpProxy, "/env/http_proxy"));

  // no_proxy names the TSA's host (alone, in a list, or as "*"): direct.
  for (const char* bypass : {"127.0.0.1", "example.org, 127.0.0.1", "*"}) {
    setenv("no_proxy", bypass, 1);
    CHttpSettings bypassed = FastSettings(L"");
    bypassed.proxySet = false;
    EXPECT_FALSE(WentThroughProxy(bypassed, "/env/bypassed")) << bypass;
  }
  setenv("no_proxy", "example.org", 1);
  CHttpSettings notBypassed = FastSettings(L"");
  notBypassed.proxySet = false;
  EXPECT_TRUE(WentThroughProxy(notBypassed, "/env/not-bypassed"));
  unsetenv("no_proxy");

  // The caller's flag turns discovery off, and so does an explicitly set empty proxy.
  CHttpSettings flagged = FastSettings(L"");
  flagged.proxySet = false;
  EXPECT_FALSE(WentThroughProxy(flagged, "/env/flagged", true));
  CHttpSettings explicitEmpty = FastSettings(L"");
  EXPECT_TRUE(explicitEmpty.proxySet);
  EXPECT_FALSE(WentThroughProxy(explicitEmpty, "/env/explicit-empty"));

  // all_proxy serves both schemes; a proxy URL's credentials are not taken from the
  // environment, so the guarded proxy refuses until the settings carry them.
  unsetenv("http_proxy");
  const std::string withCredentials =
      "http://proxy-user:proxy-pass@127.0.0.1:" + std::to_string(guarded->port());
  setenv("all_proxy", withCredentials.c_str(), 1);
  CHttpSettings viaAllProxy = FastSettings(tsa->WideUrl("/env/all_proxy"));
  viaAllProxy.proxySet = false;
  SendRequest(viaAllProxy, kQueryHeader, TimeStampQuery(), false);
  EXPECT_EQ(viaAllProxy.httpStatus, 407u);
  viaAllProxy.proxyAuthScheme = 1;
  viaAllProxy.proxyUserName = L"proxy-user";
  viaAllProxy.proxyPassword = L"proxy-pass";
  EXPECT_TRUE(WentThroughProxy(viaAllProxy, "/env/all_proxy"));
}

TEST_F(SendRequestProxyTest, HttpsProxyVariableServesHttpsOnly) {
  setenv("https_proxy", open->Url().c_str(), 1);
  CHttpSettings plain = FastSettings(L"");
  plain.proxySet = false;
  EXPECT_FALSE(WentThroughProxy(plain, "/env/https-proxy-not-for-http"));

  CHttpSettings secure = FastSettings(https->WideUrl("/env/https_proxy"));
  secure.proxySet = false;
  secure.extraCaFile = https->File("ca.pem").wstring();
  EXPECT_FALSE(SendRequest(secure, kQueryHeader, TimeStampQuery(), false).empty());
  EXPECT_NE(open->Log().find("CONNECT 127.0.0.1:" + std::to_string(https->port())),
            std::string::npos);
}

}  // namespace
}  // namespace Velmora::Testing
