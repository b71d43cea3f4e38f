// WinHttpCrackUrl, and the user's proxy configuration as read from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "platform/errors/last_error.h"
#include "platform/http/winhttp.h"
#include "tests/common/saved_environment.h"

namespace Velmora::Platform {
namespace {

struct Cracked {
  bool ok = false;
  DWORD error = 0;
  URL_COMPONENTS parts{};
  std::wstring Part(const wchar_t* text, DWORD length) const {
    return text == nullptr ? L"<null>" : std::wstring(text, length);
  }
  std::wstring host() const { return Part(parts.lpszHostName, parts.dwHostNameLength); }
  std::wstring user() const { return Part(parts.lpszUserName, parts.dwUserNameLength); }
  std::wstring password() const { return Part(parts.lpszPassword, parts.dwPasswordLength); }
  std::wstring path() const { return Part(parts.lpszUrlPath, parts.dwUrlPathLength); }
  std::wstring extra() const { return Part(parts.lpszExtraInfo, parts.dwExtraInfoLength); }
};

// The parts point into `url`, which must outlive them (literals do).
Cracked Crack(const wchar_t* url) {
  Cracked result;
  SetLastError(0);
  result.ok = WinHttpCrackUrl(url, static_cast<DWORD>(std::wcslen(url)), 0, &result.parts) != 0;
  result.error = GetLastError();
  return result;
}

TEST(WinHttpCrackUrl, PortsHostsAndAbsentParts) {
  Cracked c = Crack(L"http://127.0.0.1:8080");
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.parts.nPort, 8080);
  EXPECT_EQ(c.parts.dwUrlPathLength, 0u);
  EXPECT_EQ(c.user(), L"<null>");
  EXPECT_EQ(c.extra(), L"<null>");
  c = Crack(L"http://[::1]:3128/");
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.host(), L"::1");
  EXPECT_EQ(c.parts.nPort, 3128);
  EXPECT_EQ(c.path(), L"/");
  c = Crack(L"http://user@host");
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.user(), L"user");
  EXPECT_EQ(c.password(), L"<null>");
  EXPECT_EQ(c.parts.nPort, 80);
  c = Crack(L"http://host?q");
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.parts.dwUrlPathLength, 0u);
  EXPECT_EQ(c.extra(), L"?q");
}

TEST(WinHttpCrackUrl, RefusesWhatCannotBeSentWithTheRightNumber) {
  const struct {
    const wchar_t* url;
    DWORD error;
  } cases[] = {
      {L"", 12006},
      {L"host:3128", 12006},
      {L"127.0.0.1:3128", 12006},
      {L"ftp://host/", 12006},
      {L"htt://host/", 12006},  // a known scheme's first letters are not that scheme
      {L"socks5://host:1080", 12006},
      {L"http:/host/", 12006},
      {L"http://", 12005},
      {L"http:///path", 12005},
      {L"http://user@/", 12005},
      {L"http://host:/", 12005},
      {L"http://host:0/", 12005},
      {L"http://host:65536/", 12005},
      {L"http://host:123456/", 12005},
      {L"http://host:-1/", 12005},
      {L"http://[::1/", 12005},
      {L"http://[::1]x/", 12005},
      {L"http://[zz::1]/", 12005},
      {L"http://ho st/", 12005},
      {L"http://host/a b", 12005},
      {L"http://host/\r\nHost: evil", 12005},
      {L"http://host/\x7f", 12005},
      {L"http://ho%41st/", 12005},
  };
  for (const auto& bad : cases) {
    const Cracked c = Crack(bad.url);
    EXPECT_FALSE(c.ok) << std::wstring(bad.url).size();
    EXPECT_EQ(c.error, bad.error) << std::string(bad.url, bad.url + std::wstring(bad.url).size());
  }
  URL_COMPONENTS parts{};
  EXPECT_FALSE(WinHttpCrackUrl(nullptr, 0, 0, &parts));
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_FALSE(WinHttpCrackUrl(L"http://host/", 0, 1, &parts));
  EXPECT_EQ(GetLastError(), 87u);
}

class ProxyEnvironment : public ::testing::Test {
 protected:
  const Velmora::Testing::SavedEnvironment m_env{Velmora::Testing::kProxyVariables, true};
  static bool Read(std::wstring* proxy, std::wstring* bypass) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) {
      return false;
    }
    EXPECT_FALSE(config.fAutoDetect);
    EXPECT_EQ(config.lpszAutoConfigUrl, nullptr);
    *proxy = config.lpszProxy != nullptr ? config.lpszProxy : L"<null>";
    *bypass = config.lpszProxyBypass != nullptr ? config.lpszProxyBypass : L"<null>";
    GlobalFree(config.lpszProxy);
    GlobalFree(config.lpszProxyBypass);
    return true;
  }
};

TEST_F(ProxyEnvironment, NothingConfiguredIsFileNotFound) {
  std::wstring proxy;
  std::wstring bypass;
  EXPECT_FALSE(Read(&proxy, &bypass));
  EXPECT_EQ(GetLastError(), 2u);
  // Upper-case HTTP_PROXY is never read (a CGI program's client sets it), nor a proxy of a
  // kind the client cannot use.
  setenv("HTTP_PROXY", "http://attacker:1/", 1);
  setenv("all_proxy", "socks5://127.0.0.1:1080", 1);
  EXPECT_FALSE(Read(&proxy, &bypass));
  EXPECT_EQ(GetLastError(), 2u);
}

TEST_F(ProxyEnvironment, VariablesBecomeTheStaticProxyList) {
  setenv("http_proxy", "http://user:secret@proxy.example:3128/", 1);
  setenv("HTTPS_PROXY", "secure.example:8443", 1);
  setenv("ALL_PROXY", "https://all.example:443", 1);
  setenv("NO_PROXY", "localhost,.internal.example", 1);
  std::wstring proxy;
  std::wstring bypass;
  ASSERT_TRUE(Read(&proxy, &bypass));
  EXPECT_EQ(proxy,
            L"http=http://proxy.example:3128;https=secure.example:8443;https://all.example:443");
  EXPECT_EQ(bypass, L"localhost;.internal.example");
  // Lower case wins over upper case.
  setenv("https_proxy", "lower.example:1", 1);
  ASSERT_TRUE(Read(&proxy, &bypass));
  EXPECT_NE(proxy.find(L"https=lower.example:1"), std::wstring::npos);
}

TEST(WinHttpGetProxyForUrl, NoAutomaticDetectionOnThisPlatform) {
  const HINTERNET session = WinHttpOpen(L"test", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
  WINHTTP_PROXY_INFO_RESULT result{};
  EXPECT_FALSE(WinHttpGetProxyForUrl(session, L"http://tsa.example", &options, &result));
  EXPECT_EQ(GetLastError(), 12180u);
  EXPECT_TRUE(WinHttpCloseHandle(session));
}

}  // namespace
}  // namespace Velmora::Platform
