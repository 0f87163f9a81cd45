// Splitting the URLs the WinInet client is handed apart, where a redirect
// leads, and which hosts no_proxy names.
#include "platform/HttpUrl.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpUrl, SplitsWhatARequestNeedsAndRefusesWhatNoServerHas)
{
    struct Case {
        const char* url;
        bool valid;
        const char* host = "";
        unsigned port = 0;
        const char* target = "";
    };
    const Case cases[] = {
        {"http://example.org/Release.rar", true, "example.org", 80, "/Release.rar"},
        {"HTTPS://example.org", true, "example.org", 443, "/"},
        {"http://127.0.0.1:8080/a/b.rar?v=1#part", true, "127.0.0.1", 8080, "/a/b.rar?v=1"},
        {"http://user:secret@example.org:81?x", true, "example.org", 81, "/?x"},
        {"http://[::1]:8080/x", true, "[::1]", 8080, "/x"},
        {"http://bad host/Release.rar", false},
        {"http:///Release.rar", false},
        {"http://example.org:0/", false},
        {"http://example.org:65536/", false},
        {"http://example.org:80a/", false},
        {"ftp://example.org/Release.rar", false},
        {"example.org/Release.rar", false},
    };
    for (const Case& c : cases) {
        const auto url = platform::parseHttpUrl(c.url);
        ASSERT_EQ(url.has_value(), c.valid) << c.url;
        if (!url)
            continue;
        EXPECT_EQ(url->host, c.host) << c.url;
        EXPECT_EQ(url->port, c.port) << c.url;
        EXPECT_EQ(url->target, c.target) << c.url;
    }
    const auto withCredentials = platform::parseHttpUrl("http://user:secret@example.org/");
    EXPECT_EQ(withCredentials->user, "user");
    EXPECT_EQ(withCredentials->password, "secret");
}

TEST(HttpUrl, RedirectsLeadWhereABrowserWouldGo)
{
    const auto base = *platform::parseHttpUrl("https://example.org:8443/releases/current/Release.rar?v=2");
    const std::pair<const char*, const char*> cases[] = {
        {"http://mirror.example.org/R.rar", "http://mirror.example.org/R.rar"},
        {"//mirror.example.org/R.rar", "https://mirror.example.org/R.rar"},
        {"/other/R.rar", "https://example.org:8443/other/R.rar"},
        {"R2.rar", "https://example.org:8443/releases/current/R2.rar"},
        {"?v=3", "https://example.org:8443/releases/current/Release.rar?v=3"},
    };
    for (const auto& [location, expected] : cases)
        EXPECT_EQ(platform::redirectTarget(base, location), expected) << location;
}

TEST(HttpUrl, NoProxyNamesHostsAndTheirDomains)
{
    const char* const list = "localhost, .corp.example, example.org,127.0.0.1";
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},       {"LOCALHOST", true},    {"127.0.0.1", true},          {"example.org", true},
        {"www.example.org", true}, {"corp.example", true}, {"files.corp.example", true}, {"badexample.org", false},
        {"example.com", false},    {"127.0.0.2", false},
    };
    for (const auto& [host, bypassed] : cases)
        EXPECT_EQ(platform::proxyBypassed(host, list), bypassed) << host;
    EXPECT_TRUE(platform::proxyBypassed("anything.example", "*"));
    EXPECT_FALSE(platform::proxyBypassed("anything.example", ""));
}

} // namespace
