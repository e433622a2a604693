#include "McpTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::test {

std::optional<QByteArray> RawClient::Parsed::header(const char *name) const {
  const QByteArray wanted = QByteArray(name).toLower();
  for (const QByteArray &line : head.split('\n')) {
    const auto colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().toLower() == wanted) return line.mid(colon + 1).trimmed();
  }
  return std::nullopt;
}

std::vector<RawClient::Parsed> RawClient::responses() const {
  std::vector<Parsed> out;
  qsizetype position = 0;
  while (true) {
    const auto end = received_.indexOf("\r\n\r\n", position);
    if (end < 0) break;
    Parsed parsed;
    parsed.head = received_.mid(position, end - position);
    parsed.status = parsed.head.mid(9, 3).toInt();
    qsizetype length = 0;
    if (const auto value = parsed.header("content-length")) length = value->toLongLong();
    if (received_.size() < end + 4 + length) break;
    parsed.body = received_.mid(end + 4, length);
    position = end + 4 + length;
    out.push_back(std::move(parsed));
  }
  return out;
}

SocketWithoutReads::SocketWithoutReads(quint16 port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

SocketWithoutReads::~SocketWithoutReads() {
  if (fd_ >= 0) ::close(fd_);
}

qint64 SocketWithoutReads::send(const char *bytes, qint64 size) {
  if (fd_ < 0) return -1;
  const ssize_t written = ::send(fd_, bytes, static_cast<std::size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (written >= 0) return written;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

QByteArray mcpPost(quint16 port, const std::string &token, const QByteArray &body,
                   const std::vector<std::string> &extraHeaders) {
  QByteArray out = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                   "\r\nAuthorization: Bearer " + QByteArray::fromStdString(token) +
                   "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                   "\r\n";
  for (const auto &header : extraHeaders) out += QByteArray::fromStdString(header) + "\r\n";
  return out + "\r\n" + body;
}

std::shared_ptr<MCPToolRegistry> sampleTools(std::shared_ptr<ToolProbe> probe) {
  auto tools = std::make_shared<MCPToolRegistry>();
  const JSONValue schema = JSONValue::Object{{"type", "object"}};
  tools->registerTool("echo", "Echoes its arguments.", schema, true,
                      [](JSONValue arguments, CancelToken) -> QCoro::Task<JSONValue> { co_return arguments; });
  tools->registerTool("text", "A text.", schema, true,
                      [](JSONValue, CancelToken) -> QCoro::Task<JSONValue> { co_return JSONValue("a/b"); });
  tools->registerTool("slow", "Waits until cancelled.", schema, true,
                      [probe](JSONValue, CancelToken token) -> QCoro::Task<JSONValue> {
                        ++probe->slowStarted;
                        OneShot<void> cancelled;
                        auto registration = token.onCancel([cancelled]() mutable { cancelled.setValue(); });
                        co_await cancelled;
                        ++probe->slowCancelled;
                        throw CancelledError();
                      });
  tools->registerTool("fails", "Fails.", schema, true,
                      [](JSONValue, CancelToken) -> QCoro::Task<JSONValue> {
                        throw std::runtime_error("internal detail");
                        co_return JSONValue();
                      });
  tools->registerTool("explains", "Fails with a reason.", schema, true,
                      [](JSONValue, CancelToken) -> QCoro::Task<JSONValue> {
                        throw MCPToolError("nope");
                        co_return JSONValue();
                      });
  tools->registerTool("local", "Loopback only.", schema, false,
                      [](JSONValue, CancelToken) -> QCoro::Task<JSONValue> { co_return JSONValue("local"); });
  return tools;
}

JSONValue bodyJSON(const QByteArray &body) { return MCPJSONRPC::decode(body); }

} // namespace corvane::test
