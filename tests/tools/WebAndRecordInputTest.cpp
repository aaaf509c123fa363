// What `wendrik web` and `wendrik record` make of text that comes from outside:
// names from the name server put into the page, the Host header of a request,
// --listen values and recording file names.
#include <gtest/gtest.h>

#include <string>

#include "RecordingFile.h"
#include "ToolError.h"
#include "web/Html.h"
#include "web/ListenAddress.h"

namespace wendrik::ctl {
namespace {

// Every name, type, port, connection id and peer address here carries characters that would open a
// tag, attribute or entity if copied into the page as it is. The page is also rendered with a port
// address built from the hostile name, so the watch link is made from the same text.
TEST(WebPage, NamesFromTheNameServerCannotAddMarkup) {
  ComponentView hostile;
  hostile.name = "<img src=x onerror=alert(1)>";
  hostile.type = "\"><script>";
  hostile.state = "Active";
  PortView port{"o'ut", "DataOutPort", "CameraImage", {}};
  port.connections.push_back({"id&1", "<b>", {"a<.out", "b>.in"}});
  hostile.ports.push_back(port);
  web::Overview overview{"127.0.0.1:2809", {hostile}, ""};

  const std::string page = web::renderPage(overview, hostile.name + ":o'ut", "");
  // None of the raw fragments may appear anywhere in the page; "o'ut" is among them, so a lone
  // single quote must be escaped as well.
  for (const char* raw : {"<img src=x", "<script>", "<b>", "o'ut", "a<.out", "id&1"}) {
    EXPECT_EQ(page.find(raw), std::string::npos) << raw;
  }
  // The name is still shown, with its angle brackets written as entities.
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  // The watch link carries the address percent-encoded, never as markup.
  EXPECT_NE(page.find("/?port=%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E%3Ao%27ut"),
            std::string::npos);
}

// Five characters are escaped for HTML. In query values ':' and '/' are encoded while -_.~ pass
// through, and the two UTF-8 bytes of the accented letter become one escape each, %C3%A9.
TEST(WebPage, EscapingAndEncoding) {
  EXPECT_EQ(web::escapeHtml("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  EXPECT_EQ(web::encodeQueryValue("Tobrisk0:out"), "Tobrisk0%3Aout");
  EXPECT_EQ(web::encodeQueryValue("a b/\xc3\xa9-_.~"), "a%20b%2F%C3%A9-_.~");
}

TEST(WebListen, Addresses) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    int port;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080, true},
      {"localhost:0", true, "127.0.0.1", 0, true},
      {"[::1]:8080", true, "::1", 8080, true},
      {"0.0.0.0:80", true, "0.0.0.0", 80, false},
      {"192.168.1.20:65535", true, "192.168.1.20", 65535, false},
      {"127.0.0.1:65536", false, "", 0, false},
      {"127.0.0.1:", false, "", 0, false},
      {"127.0.0.1:-1", false, "", 0, false},
      {"8080", false, "", 0, false},
      {":8080", false, "", 0, false},
      {"example.com:80", false, "", 0, false},
      {"[::1:80", false, "", 0, false},
      {"[nonsense]:80", false, "", 0, false},
      {"", false, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Invalid text must throw ToolError; its other fields are not looked at.
    if (!c.valid) {
      EXPECT_THROW(web::parseListenAddress(c.text), ToolError);
      continue;
    }
    const web::ListenAddress a = web::parseListenAddress(c.text);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.loopback(), c.loopback);
  }
}

TEST(WebListen, OnlyLoopbackHostsReachALoopbackServer) {
  for (const char* host : {"localhost", "localhost:8080", "127.0.0.1:8080", "127.1.2.3", "[::1]:8080",
                           "[::1]"}) {
    EXPECT_TRUE(web::isLoopbackHost(host)) << host;
  }
  for (const char* host : {"", "evil.example", "evil.example:8080", "127.0.0.1.evil.example",
                           "localhost.evil.example:8080", "[::2]:8080", "[::1", "10.0.0.1:8080"}) {
    EXPECT_FALSE(web::isLoopbackHost(host)) << host;
  }
}

// fileOf12 is the file name the target gives for frame 12. These cases accept .avi and .mkv in any
// case, and .png with a single %d or zero-padded %0Nd. They refuse .mp4, .jpg, %s, %n, %00d, two
// %d and a trailing %.
TEST(RecordTarget, Names) {
  struct Case {
    const char* path;
    bool valid;
    RecordingTarget::Kind kind;
    const char* fileOf12;
  };
  using K = RecordingTarget::Kind;
  const Case cases[] = {
      {"run.avi", true, K::Video, "run.avi"},
      {"dir/RUN.MKV", true, K::Video, "dir/RUN.MKV"},
      {"frames/img_%04d.png", true, K::Images, "frames/img_0012.png"},
      {"f%d.PNG", true, K::Images, "f12.PNG"},
      {"f%01d.png", true, K::Images, "f12.png"},
      {"run.mp4", false, K::Video, ""},
      {".avi", false, K::Video, ""},
      {"f%s.png", false, K::Video, ""},
      {"f%n.png", false, K::Video, ""},
      {"f%00d.png", false, K::Video, ""},
      {"f%d%d.png", false, K::Video, ""},
      {"f%d.jpg", false, K::Video, ""},
      {"f%", false, K::Video, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (!c.valid) {
      EXPECT_THROW(parseRecordingTarget(c.path), ToolError);
      continue;
    }
    const RecordingTarget t = parseRecordingTarget(c.path);
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.fileOf(12), c.fileOf12);
  }
}

}  // namespace
}  // namespace wendrik::ctl
