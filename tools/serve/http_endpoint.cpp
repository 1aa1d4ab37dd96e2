/*
 * Answers HTTP requests for two pages through libmicrohttpd. start binds the address and launches
 * the library's own thread, which calls handleRequest; that gets the reply from answer and queues
 * it. The handlers therefore run on that thread and must guard what they share with others. The
 * daemon holds a pointer to the endpoint, which must stay in place until stop.
 */
#include "serve/http_endpoint.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace fencecount::serve {
namespace {

MHD_Result handleRequest(void* self, struct MHD_Connection* connection, const char* url, const char* method,
                         const char*, const char*, size_t*, void**) {
    const HttpEndpoint* endpoint = static_cast<const HttpEndpoint*>(self);
    HttpReply reply;
    // An exception must not pass through the C library's frames, so it becomes a 500 reply.
    try {
        reply = endpoint->answer(method, url);
    } catch (...) {
        reply = {500, "internal error\n"};
    }
    // The body is copied because reply dies on return, while sending happens later.
    struct MHD_Response* response =
        MHD_create_response_from_buffer(reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    const bool metrics = std::strcmp(url, "/metrics") == 0;
    MHD_add_response_header(response, "Content-Type",
                            metrics && reply.status == 200 ? "text/plain; version=0.0.4; charset=utf-8"
                                                           : "text/plain; charset=utf-8");
    const MHD_Result result = MHD_queue_response(connection, unsigned(reply.status), response);
    // Gives up this function's reference only; the queued response lives until it is sent.
    MHD_destroy_response(response);
    return result;
}

}  // namespace

HttpEndpoint::HttpEndpoint(Handler metrics, Handler health) : metrics_(std::move(metrics)), health_(std::move(health)) {}

HttpEndpoint::~HttpEndpoint() { stop(); }

HttpReply HttpEndpoint::answer(const std::string& method, const std::string& path) const {
    if (method != "GET" && method != "HEAD") return {405, "only GET\n"};
    if (path == "/metrics") return metrics_();
    if (path == "/healthz") return health_();
    return {404, "not found: try /metrics or /healthz\n"};
}

bool HttpEndpoint::start(const std::string& host, int port, std::string& error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    // inet_pton takes numeric addresses only, so the one supported name is replaced by hand.
    const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
    if (inet_pton(AF_INET, numeric.c_str(), &address.sin_addr) != 1) {
        error = "http: '" + host + "' is not an IPv4 address";
        return false;
    }
    daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG, uint16_t(port), nullptr, nullptr,
                               &handleRequest, this, MHD_OPTION_SOCK_ADDR, &address,
                               MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_CONNECTION_LIMIT, 16u, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        error = "http: cannot listen on " + host + ":" + std::to_string(port) + " (in use?)";
        return false;
    }
    // With port 0 the system picks one, so the real port is asked for.
    const union MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info != nullptr ? int(info->port) : port;
    return true;
}

// Waits for the server thread to end. The null makes a repeated call, such as the destructor's, do
// nothing.
void HttpEndpoint::stop() {
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

}  // namespace fencecount::serve
