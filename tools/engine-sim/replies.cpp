/*
 * Turns a Reply into the exact bytes of an HTTP/1.1 answer. SerializeReply owns one string and
 * lends it to a HeadWriter, whose calls append in order, so the sequence of calls is the sequence
 * on the wire and nothing is sorted later. Ping replies take a path of their own to the last byte;
 * other kinds get a header block chosen by kind and engine style, then the Date, then shared
 * framing and body. HttpDate supplies text fit for the context's date.
 */
#include "tools/engine-sim/replies.h"

#include "pkg/utils/http_status.h"

#include <charconv>
#include <ctime>

namespace enginesim {
namespace {

// Go's HTTP server answers with Content-Length when the handler's whole body fits its
// 2048-byte buffer, and chunked otherwise.
constexpr std::size_t kChunkingThreshold = 2048;

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kDockerServer = "Docker/20.10.24 (linux)";
constexpr std::string_view kPodmanServer = "Libpod/4.3.1 (linux)";
constexpr std::string_view kPodmanVersion = "4.3.1";

// Appends to a string owned by the caller, which must outlive the writer. Names and values go out
// unescaped, so they must not contain line breaks.
class HeadWriter {
 public:
  explicit HeadWriter(std::string& out) : out_(out) {}
  void StatusLine(int status) {
    out_.append("HTTP/1.1 ");
    AppendNumber(std::uint64_t(status));
    out_.push_back(' ');
    out_.append(ReasonPhrase(status));
    out_.append("\r\n");
  }
  void Header(std::string_view name, std::string_view value) {
    out_.append(name);
    out_.append(": ");
    out_.append(value);
    out_.append("\r\n");
  }
  void ContentLength(std::size_t n) {
    out_.append("Content-Length: ");
    AppendNumber(n);
    out_.append("\r\n");
  }
  // Hex digits come out lowest first, so they are buffered and written backwards: 0x2a5 is stored
  // as 5, a, 2 and sent as 0xc0002a5. The do-while gives zero one digit, and 16 places hold any
  // 64-bit value.
  void ReferenceId(std::uint64_t id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char buf[16];
    int len = 0;
    do {
      buf[len++] = kDigits[id & 0xf];
      id >>= 4;
    } while (id != 0);
    out_.append("X-Reference-Id: 0xc000");
    while (len > 0) out_.push_back(buf[--len]);
    out_.append("\r\n");
  }
  // The largest 64-bit value has 20 decimal digits, so to_chars cannot run out of room here.
  void AppendNumber(std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, std::size_t(r.ptr - buf));
  }
  std::string& out() { return out_; }

 private:
  std::string& out_;
};

// A body of 2048 bytes still gets a Content-Length; 2049 bytes are chunked. A stream is chunked at
// any size, even empty.
bool Chunked(const Reply& r) {
  return r.kind == ReplyKind::kApiStream || r.body.size() > kChunkingThreshold;
}

void FramingAndBody(HeadWriter& w, const Reply& r) {
  if (r.close) w.Header("Connection", "close");
  const bool chunked = Chunked(r);
  if (chunked) {
    w.Header("Transfer-Encoding", "chunked");
  } else {
    w.ContentLength(r.body.size());
  }
  w.out().append("\r\n");
  // The framing header above is derived from the body even for HEAD, so the client learns how the
  // body would have been sent without receiving it.
  if (r.head) return;
  if (!chunked) {
    w.out().append(r.body);
    return;
  }
  // An empty body must skip this block, because a chunk of size zero is what ends a chunked
  // message. The size is in hex: 3000 bytes are announced as bb8.
  if (!r.body.empty()) {
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, r.body.size(), 16);
    w.out().append(buf, std::size_t(res.ptr - buf));
    w.out().append("\r\n");
    w.out().append(r.body);
    w.out().append("\r\n");
  }
  w.out().append("0\r\n\r\n");
}

// An empty result tells the head functions to leave the Content-Type line out. The view may point
// into the reply, so it must not outlive it.
std::string_view ContentTypeOf(const Reply& r) {
  switch (r.kind) {
    case ReplyKind::kApiJson:
    case ReplyKind::kTooNew:
      return kJson;
    case ReplyKind::kTooOld:
      return kPlainText;
    case ReplyKind::kApiStream:
      return "";
    default:
      return r.content_type;
  }
}

// The headers of an answer from an API handler (not the ping's, not the router's).
void DockerHead(HeadWriter& w, const Reply& r, const ReplyContext& c) {
  // The version check answers before the handler adds Docker-Experimental.
  const bool refused = r.kind == ReplyKind::kTooNew || r.kind == ReplyKind::kTooOld;
  w.Header("Api-Version", c.api_version);
  if (const std::string_view type = ContentTypeOf(r); !type.empty()) w.Header("Content-Type", type);
  if (!refused) w.Header("Docker-Experimental", "false");
  w.Header("Ostype", "linux");
  w.Header("Server", kDockerServer);
  if (r.kind == ReplyKind::kTooOld) w.Header("X-Content-Type-Options", "nosniff");
}

void PodmanHead(HeadWriter& w, const Reply& r, const ReplyContext& c) {
  w.Header("Api-Version", c.api_version);
  if (const std::string_view type = ContentTypeOf(r); !type.empty()) w.Header("Content-Type", type);
  w.Header("Libpod-Api-Version", kPodmanVersion);
  w.Header("Server", kPodmanServer);
  w.ReferenceId(c.reference_id);
}

// Both engines set their ping headers by hand, so Go writes them sorted; the GET form gets
// its length and sniffed type after the Date.
void PingReply(HeadWriter& w, const Reply& r, const ReplyContext& c) {
  const bool docker = c.style == Style::kDocker;
  const bool head = r.kind == ReplyKind::kPingHead;
  w.Header("Api-Version", c.api_version);
  if (!docker) {
    w.Header("Builder-Version", "");
    w.Header("Buildkit-Version", "");
  }
  w.Header("Cache-Control", docker ? "no-cache, no-store, must-revalidate" : "no-cache");
  // HEAD has its length and type here, among the sorted headers, while GET gets them after the
  // Date below.
  if (docker && head) {
    w.ContentLength(0);
    w.Header("Content-Type", kPlainText);
  }
  w.Header("Docker-Experimental", docker ? "false" : "true");
  if (docker) {
    w.Header("Ostype", "linux");
  } else {
    w.Header("Libpod-Api-Version", kPodmanVersion);
    w.Header("Libpod-Buildah-Version", "1.28.2");
  }
  w.Header("Pragma", "no-cache");
  w.Header("Server", docker ? kDockerServer : kPodmanServer);
  if (!docker) w.ReferenceId(c.reference_id);
  w.Header("Date", c.date);
  if (r.close) w.Header("Connection", "close");
  if (!head) {
    // Ping bodies bypass FramingAndBody, so they carry a Content-Length whatever their size.
    w.ContentLength(r.body.size());
    w.Header("Content-Type", kPlainText);
  }
  w.out().append("\r\n");
  if (!head) w.out().append(r.body);
}

void RouterErrorHead(HeadWriter& w, const Reply& r) {
  w.Header("Content-Type", r.content_type);
  if (r.content_type.starts_with("text/plain")) w.Header("X-Content-Type-Options", "nosniff");
}

}  // namespace

// Keeps the status line from lacking a phrase: when StatusText has none, a code from 100 to 599
// yields "Status" and one outside that range, such as 700, "Unknown".
std::string_view ReasonPhrase(int status) {
  std::string_view text = utils::StatusText(status);
  if (!text.empty()) return text;
  return status >= 100 && status < 600 ? "Status" : "Unknown";
}

std::string SerializeReply(const Reply& reply, const ReplyContext& context) {
  std::string out;
  out.reserve(reply.body.size() + 512);
  HeadWriter w(out);
  w.StatusLine(reply.status);
  // PingReply writes its own Date, framing and body, so falling through would send them twice.
  if (reply.kind == ReplyKind::kPingHead || reply.kind == ReplyKind::kPingGet) {
    PingReply(w, reply, context);
    return out;
  }
  if (reply.kind == ReplyKind::kRouterError) {
    RouterErrorHead(w, reply);
  } else if (context.style == Style::kDocker) {
    DockerHead(w, reply, context);
  } else {
    PodmanHead(w, reply, context);
  }
  // The Date follows the handler's headers and precedes Connection and the framing headers, which
  // FramingAndBody adds.
  w.Header("Date", context.date);
  FramingAndBody(w, reply);
  return out;
}

// Day and month names come from fixed tables because strftime would follow the locale. The tm
// fields index them from zero: tm_wday 2, tm_mon 11 and tm_year 126 give Tue, Dec and 2026. The
// text takes 29 characters for a four-digit year, well within the buffer.
std::string HttpDate(WallClock::time_point t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t secs = WallClock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

}  // namespace enginesim
