// A small HTTP endpoint for monitoring: GET /metrics and GET /healthz,
// answered from callbacks (libmicrohttpd, its own thread).
#ifndef FENCECOUNT_SERVE_HTTP_ENDPOINT_H
#define FENCECOUNT_SERVE_HTTP_ENDPOINT_H

#include <functional>
#include <string>

struct MHD_Daemon;

namespace fencecount::serve {

struct HttpReply {
    int status = 200;
    std::string body;
};

class HttpEndpoint {
public:
    using Handler = std::function<HttpReply()>;

    HttpEndpoint(Handler metrics, Handler health);
    ~HttpEndpoint();
    HttpEndpoint(const HttpEndpoint&) = delete;
    HttpEndpoint& operator=(const HttpEndpoint&) = delete;

    // Listens on an IPv4 address such as 127.0.0.1 (port 0: any free one);
    // false with `error` set when it cannot.
    bool start(const std::string& host, int port, std::string& error);
    void stop();
    int port() const { return port_; }

    // Internal: answers one request.
    HttpReply answer(const std::string& method, const std::string& path) const;

private:
    Handler metrics_;
    Handler health_;
    struct MHD_Daemon* daemon_ = nullptr;
    int port_ = 0;
};

}  // namespace fencecount::serve

#endif
