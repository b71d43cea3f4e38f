// CRequest::Send end to end against horodex-testtsa: a granted stamp, every way a TSA can answer
// wrongly (each with its code, the request usable afterwards), the time window of a stamp without
// nonce, identical bytes on a repeated Send, a proxy on the way, and the trace lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TSP/horodex/TSPRequest_Impl.h"
#include "horodex/TSPRequest.h"
#include "platform/errors/atl_exception.h"
#include "platform/text/convert.h"
#include "support/errors.h"
#include "support/trace_internal.h"
#include "tests/common/file_http_server.h"
#include "tests/common/hive_env.h"
#include "tests/common/ossl.h"
#include "tests/common/testtsa_process.h"
#include "tests/common/tinyproxy_process.h"
#include "tests/transport/transport_test_util.h"

namespace P = Velmora::Platform;
namespace T = Velmora::Testing;
using Velmora::CBlob;
using Velmora::CDateTime;
using Velmora::PKI::TSP::Client::CRequest;
using Velmora::PKI::TSP::Client::CStamp;

namespace {

constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
constexpr P::HRESULT kHttpError = P::MakeHResult(0xC2100100);
constexpr P::HRESULT kNonceMismatch = P::MakeHResult(0xC2100120);
constexpr P::HRESULT kExpired = P::MakeHResult(0xC2100122);
constexpr P::HRESULT kRefused = P::MakeHResult(0xC2100124);
constexpr P::HRESULT kHashValue = P::MakeHResult(0x80091007);
constexpr P::HRESULT kInvalidState = P::MakeHResult(0x8007139F);
constexpr P::HRESULT kCannotConnect = P::MakeHResult(0x80072EFD);
constexpr P::HRESULT kNotFound = P::MakeHResult(0x80092004);
constexpr P::HRESULT kUntrustedRoot = P::MakeHResult(0x800B0109);

P::HRESULT Failure(CRequest& request, bool verify) {
  return T::DerBuild::CodeOf([&] { request.Send(verify); });
}

std::string HexOfExport(CRequest& request) {
  unsigned long length = 0;
  request.Export(nullptr, &length);
  CBlob der(length);
  request.Export(der.pbData(), &length);
  return T::HexOf(der);
}

// One test TSA for the whole suite; its CA is a trusted root of the user's "Root" store folder
// (in a temporary XDG_DATA_HOME), so that Send(true) can verify its stamps.
class RequestSendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data = std::make_unique<T::TempDir>();
    setenv("XDG_DATA_HOME", data->path().c_str(), 1);
    tsa = std::make_unique<T::TestTsaProcess>();
    const std::filesystem::path roots = data->path() / "velmora/certstores/Root";
    std::filesystem::create_directories(roots);
    std::filesystem::copy_file(tsa->File("ca.pem"), roots / "test-tsa-ca.pem");
  }
  static void TearDownTestSuite() {
    tsa.reset();
    data.reset();
    unsetenv("XDG_DATA_HOME");
  }

  T::ConfigEnvironment env;

  // A request for SHA-256 of `text` to the test TSA's `path`.
  static CRequest For(const std::string& path, const std::string& text = "some data") {
    CRequest request;
    request.put_DataHashAlg(kSha256);
    request.AddData(reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<unsigned long>(text.size()));
    request.put_TSAAddress(tsa->WideUrl(path).c_str());
    return request;
  }

  static inline std::unique_ptr<T::TempDir> data;
  static inline std::unique_ptr<T::TestTsaProcess> tsa;
};

TEST_F(RequestSendTest, EveryWrongAnswerFailsWithItsCodeAndTheRequestStaysUsable) {
  CRequest request = For("/");
  request.Send(false);
  const CBlob good = request.get_Response();
  const std::string bytes = HexOfExport(request);

  struct Case {
    const char* path;
    P::HRESULT expected;
    unsigned long status;
  };
  const Case cases[] = {
      {"/status/500/", kHttpError, 500},
      {"/status/404/", kHttpError, 404},
      {"/status/204/", kHttpError, 204},  // only 200 carries an answer
      {"/redirect/", kHttpError, 302},    // and redirects are not followed
      {"/token/", kInvalidState, 200},    // a bare token is not a response
      {"/othernonce/", kNonceMismatch, 200},
      {"/nononce/", kNonceMismatch, 200},  // the request had one
      {"/otherdata/", kHashValue, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    request.put_TSAAddress(tsa->WideUrl(c.path).c_str());
    EXPECT_EQ(Failure(request, false), c.expected);
    EXPECT_EQ(request.get_HTTPStatus(), c.status);
    if (c.status != 200) {
      EXPECT_EQ(request.get_Response(), good);  // the last body that came with 200 stands
    }
  }
  // Bytes that are no message at all, also an empty 200 reply: the decoder's code.
  for (const char* path : {"/garbage/", "/status/200/"}) {
    SCOPED_TRACE(path);
    request.put_TSAAddress(tsa->WideUrl(path).c_str());
    const P::HRESULT hr = Failure(request, false);
    EXPECT_TRUE(P::FAILED(hr));
    EXPECT_EQ(static_cast<std::uint32_t>(hr) & 0xFFFF0000u, 0x80090000u) << std::hex << hr;
  }
  // Nothing listens: the transport's code and status 0.
  request.put_TSAAddress(
      (L"http://127.0.0.1:" + std::to_wstring(T::FreeLoopbackPort()) + L"/").c_str());
  EXPECT_EQ(Failure(request, false), kCannotConnect);
  EXPECT_EQ(request.get_HTTPStatus(), 0u);

  // Back at an honest TSA the same request goes through, with the bytes it had from the start.
  request.put_TSAAddress(tsa->WideUrl("/back/").c_str());
  EXPECT_EQ(request.Send(false).get_Status(), 0u);
  EXPECT_EQ(tsa->RequestsTo("/back/").at(0).at("bodyhex"), bytes);
  for (const auto& logged : tsa->Requests()) {
    if (logged.at("target") != "/status/500/" || logged.count("bodyhex") == 0) {
      continue;
    }
    EXPECT_EQ(logged.at("bodyhex"), bytes);
  }
}

TEST_F(RequestSendTest, RejectionIsReturnedWithoutVerifyAndThrownWithIt) {
  CRequest request = For("/reject/badAlg/");
  CStamp& stamp = request.Send(false);
  EXPECT_EQ(stamp.get_Status(), 2u);
  EXPECT_EQ(stamp.get_FailInfo(), 1u);  // badAlg, bit 0
  EXPECT_EQ(Failure(request, true), kRefused);
  EXPECT_EQ(request.get_HTTPStatus(), 200u);
}

TEST_F(RequestSendTest, TimeWindowOfAStampWithoutNonce) {
  const auto sendAt = [](const std::string& path, bool nonce) {
    CRequest request = For(path);
    request.put_UseNonce(nonce);
    return Failure(request, false);
  };
  // StampAccuracy's default: 180000 ms either way.
  EXPECT_EQ(sendAt("/offset/-240/", false), kExpired);  // 4 minutes before
  EXPECT_EQ(sendAt("/offset/120/", false), P::S_OK);    // 2 minutes after
  EXPECT_EQ(sendAt("/offset/-120/", false), P::S_OK);   // 2 minutes before
  EXPECT_EQ(sendAt("/offset/190/", false), kExpired);   // past 3 minutes after
  // Exactly 3 minutes before the moment of sending, plus the exchange's own few microseconds.
  EXPECT_EQ(sendAt("/precise/offset/-180/", false), P::S_OK);
  // With a nonce the time is not looked at.
  EXPECT_EQ(sendAt("/offset/-240/", true), P::S_OK);

  // The policy's value counts; one above 4294967 ms means what it says rather than wrapping
  // around to a window of a millisecond.
  env.MachinePolicies("\"StampAccuracy\"=dword:00418938\n");  // 4294968
  EXPECT_EQ(sendAt("/offset/-3600/", false), P::S_OK);
  EXPECT_EQ(sendAt("/offset/-4300/", false), kExpired);
  env.MachinePolicies("\"StampAccuracy\"=dword:0\n");
  EXPECT_EQ(sendAt("/offset/-2/", false), kExpired);
}

TEST_F(RequestSendTest, ThroughAProxy) {
  if (!T::TinyproxyProcess::Available()) {
    GTEST_SKIP() << "tinyproxy is not installed (scripts/setup installs it)";
  }
  T::TinyproxyProcess proxy("proxy-user", "proxy-pass");
  CRequest request = For("/proxied/");
  request.put_ProxyAddress(proxy.WideUrl().c_str());
  request.put_ProxyAuthType(CRequest::Basic);
  request.put_ProxyUserName(L"proxy-user");
  request.put_ProxyPassword(L"wrong");
  EXPECT_EQ(Failure(request, false), kHttpError);
  EXPECT_EQ(request.get_HTTPStatus(), 401u);  // tinyproxy's answer to wrong credentials
  request.put_ProxyPassword(L"proxy-pass");
  EXPECT_EQ(request.Send(false).get_Status(), 0u);
  const auto logged = tsa->RequestsTo("/proxied/");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].at("via").find("tinyproxy"), std::string::npos);
}

TEST_F(RequestSendTest, TraceNamesTheAddressWithoutItsPasswordAndTheStatus) {
  T::ConfigEnvironment::Write(env.commonIni(), "[Trace]\nlibhorodex.so.1=2\n");
  std::string trace;
  {
    const T::StderrCapture capture;
    Velmora::Support::ReloadTraceConfiguration();
    CRequest request = For("/status/503/");
    const std::string url = tsa->Url("/status/503/");
    const std::string withPassword = "http://user:secret@" + url.substr(7);
    request.put_TSAAddress(std::wstring(withPassword.begin(), withPassword.end()).c_str());
    EXPECT_EQ(Failure(request, false), kHttpError);
    trace = capture.text();
  }
  std::filesystem::remove(env.commonIni());
  Velmora::Support::ReloadTraceConfiguration();
  EXPECT_NE(trace.find("Sending request to \"http://user:***@127.0.0.1:"), std::string::npos)
      << trace;
  EXPECT_EQ(trace.find("secret"), std::string::npos) << trace;
  EXPECT_NE(trace.find("HTTP STATUS: 503\n"), std::string::npos) << trace;
}

// Verification: the stamp's signature and the TSA's chain to a trusted root.
TEST_F(RequestSendTest, VerifiedStampAndAnUntrustedTsa) {
  CRequest request = For("/");
  request.put_CertReq(true);  // the TSA certificate comes with the token
  EXPECT_EQ(Failure(request, true), P::S_OK);
  CRequest noCertificate = For("/");
  EXPECT_EQ(Failure(noCertificate, true), kNotFound);  // nowhere to find the TSA certificate

  T::TestTsaProcess stranger;  // a CA of its own, trusted by nobody
  CRequest untrusted = For("/");
  untrusted.put_CertReq(true);
  untrusted.put_TSAAddress(stranger.WideUrl("/").c_str());
  EXPECT_EQ(Failure(untrusted, true), kUntrustedRoot);
  EXPECT_EQ(Failure(untrusted, false), P::S_OK);  // without verification it passes

  // grantedWithMods is a grant: its stamp is verified, not refused. The status of a granted
  // answer is changed from 0 to 1 (outside the signed token) and served as it is.
  request.Send(false);
  std::vector<unsigned char> mods = request.get_Response().bytes();
  const std::vector<unsigned char> granted = {0x30, 0x03, 0x02, 0x01, 0x00};
  const auto at = std::search(mods.begin(), mods.end(), granted.begin(), granted.end());
  ASSERT_NE(at, mods.end());
  at[4] = 1;
  T::FileHttpServer server;
  server.serve("/mods", mods);
  request.put_TSAAddress(P::NarrowToWide(server.url("/mods")).c_str());
  EXPECT_EQ(Failure(request, true), P::S_OK);
  EXPECT_EQ(request.Send(true).get_Status(), 1u);
}

}  // namespace
