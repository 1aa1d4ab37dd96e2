/*
 * Runs real processes and sockets for the service tests and lets them wait for results instead of
 * sleeping for fixed times. Child forks a program and keeps its exit status; Broker builds on it
 * to run mosquitto on a port that stays the same across restarts. Subscriber collects messages on
 * the library's network thread, and its mutex guards what the test thread reads. Output files are
 * polled with waitUntil and readWholeFile, then picked apart by the small JSON helpers.
 */
#include "serve/serve_support.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fencecount::testing {

int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel choose a free port, which getsockname then reads back. Closing the
    // socket releases it for the process under test.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free loopback port");
    close(fd);
    return ntohs(address.sin_port);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the clock, so one that already holds succeeds even with a
    // limit of zero. The steady clock keeps the limit right when the system time is changed.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string readWholeFile(const std::string& path) {
    // A file that doesn't exist yet reads as empty text, so callers can poll it before the child
    // has created it.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> result;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty()) result.push_back(line);
    return result;
}

// If fork fails, pid_ is -1: running() is then false and wait() returns -1.
Child::Child(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath, bool append) {
    pid_ = fork();
    if (pid_ == 0) {
        const char* mode = append ? "a" : "w";
        // The exit codes tell the failures apart: 126 when an output file can't be opened, 127
        // when the program can't be run. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        if (std::freopen(outPath.c_str(), mode, stdout) == nullptr || std::freopen(errPath.c_str(), mode, stderr) == nullptr)
            _exit(126);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        // execv needs a null pointer at the end of the list. It doesn't search PATH, so argv[0]
        // must be a path to the program.
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
}

Child::~Child() {
    if (running()) stop(SIGKILL);
}

bool Child::running() {
    // status_ is -1 until the child has been reaped. After that the kernel may give the pid to
    // another process, so it must not be waited for or signalled again.
    if (pid_ <= 0 || status_ != -1) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Exit code 3 stays 3; death by SIGKILL, signal 9, becomes 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

int Child::wait() {
    // Blocks only if running() hasn't collected the status already; waitpid can deliver it just
    // once.
    if (status_ == -1 && pid_ > 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
}

int Child::stop(int signal) {
    // A child that ended by itself gets no signal, and the caller sees its own exit code.
    if (running()) kill(pid_, signal);
    return wait();
}

// Only prepares the directory and the configuration; start() launches the broker. The port is
// chosen once, so clients find it again after stop() and start().
Broker::Broker(const std::string& directory) : directory_(directory), port_(freeLoopbackPort()) {
    std::filesystem::create_directories(directory_);
    // Started as root, mosquitto runs as its own user: it must be able to save here.
    std::filesystem::permissions(directory_, std::filesystem::perms::all);
    std::ofstream(directory_ + "/mosquitto.conf") << "listener " << port_ << " 127.0.0.1\n"
                                                  << "allow_anonymous true\n"
                                                  << "log_dest stderr\n"
                                                  << "persistence true\n"
                                                  << "persistence_location " << directory_ << "/\n"
                                                  << "max_queued_messages 100000\n";
}

Broker::~Broker() { stop(); }

void Broker::start() {
    if (process_ != nullptr) return;
    const std::string binary = std::filesystem::exists("/usr/sbin/mosquitto") ? "/usr/sbin/mosquitto" : "/usr/bin/mosquitto";
    process_ = new Child({binary, "-c", directory_ + "/mosquitto.conf"}, directory_ + "/broker.out",
                         directory_ + "/broker.err", true);
    // Ready once it accepts connections.
    const bool up = waitUntil(
        [&] {
            // Each probe takes a new socket, since one whose connect failed can't be relied on for
            // another try.
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(uint16_t(port_));
            const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(fd);
            return ok || !process_->running();
        },
        std::chrono::seconds(10));
    // The wait also ends when mosquitto exits, so running() has to be asked again. Its error
    // output goes into the exception.
    if (!up || !process_->running())
        throw std::runtime_error("mosquitto did not start: " + readWholeFile(directory_ + "/broker.err"));
}

void Broker::stop() {
    if (process_ == nullptr) return;
    process_->stop(SIGTERM);  // saves the persistent sessions
    delete process_;
    // Null again, so that start() launches a new process and a second stop() does nothing.
    process_ = nullptr;
}

Subscriber::Subscriber(int port, const std::string& topicFilter, const std::string& clientId) : filter_(topicFilter) {
    mosquitto_lib_init();
    // The false asks for a session that the broker keeps under this client id while the subscriber
    // is away. `this` comes back as the `self` argument of the callbacks.
    client_ = mosquitto_new(clientId.c_str(), false, this);
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client_, &Subscriber::onConnect);
    mosquitto_message_callback_set(client_, &Subscriber::onMessage);
    mosquitto_subscribe_callback_set(client_, &Subscriber::onSubscribe);
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    // Returns without waiting for a connection; the loop thread makes it. The callbacks are set
    // before that thread starts, so no event goes past them.
    mosquitto_connect_async(client_, "127.0.0.1", port, 10);
    mosquitto_loop_start(client_);
}

Subscriber::~Subscriber() {
    mosquitto_disconnect(client_);
    // The network thread must have ended before the client it uses is destroyed.
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
}

void Subscriber::onConnect(struct mosquitto* client, void* self, int rc) {
    auto* subscriber = static_cast<Subscriber*>(self);
    if (rc != 0) return;
    // Subscribing here rather than in the constructor repeats it after every successful reconnect.
    mosquitto_subscribe(client, nullptr, subscriber->filter_.c_str(), 1);
}

void Subscriber::onSubscribe(struct mosquitto*, void* self, int, int, const int*) {
    auto* subscriber = static_cast<Subscriber*>(self);
    std::lock_guard<std::mutex> lock(subscriber->mutex_);
    // Set when the broker acknowledges the subscription, not on connecting, so messages published
    // after waitConnected() succeeds are covered by it. It isn't cleared when the connection
    // drops.
    subscriber->connected_ = true;
}

void Subscriber::onMessage(struct mosquitto*, void* self, const struct mosquitto_message* message) {
    auto* subscriber = static_cast<Subscriber*>(self);
    std::lock_guard<std::mutex> lock(subscriber->mutex_);
    // The library owns the message only for the length of the callback, so its parts are copied.
    // The payload has no terminating zero and needs its explicit length.
    subscriber->messages_.push_back(
        {message->topic, std::string(static_cast<const char*>(message->payload), size_t(message->payloadlen)),
         message->retain});
}

bool Subscriber::waitConnected(std::chrono::milliseconds limit) {
    return waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return connected_;
        },
        limit);
}

std::vector<ReceivedMessage> Subscriber::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

size_t Subscriber::count(const std::function<bool(const ReceivedMessage&)>& match) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    // `match` runs with the mutex held, so it must not call messages() or count() on the same
    // subscriber.
    for (const ReceivedMessage& m : messages_) n += match(m) ? 1 : 0;
    return n;
}

HttpResult httpGet(int port, const std::string& path) {
    HttpResult result;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    // On a failed connect or an incomplete send the result keeps status 0 and an empty body, which
    // callers can poll on.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return result;
    }
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, request.data(), request.size(), 0) != ssize_t(request.size())) {
        close(fd);
        return result;
    }
    std::string response;
    char buffer[4096];
    // HTTP/1.0 without keep-alive: the server closes the connection after its answer, and that
    // ends the loop.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, size_t(n));
    close(fd);
    // "HTTP/1.1 503 ..." gives 503, with the minor version skipped. Text of another form leaves
    // the status at 0.
    std::sscanf(response.c_str(), "HTTP/1.%*d %d", &result.status);
    const size_t body = response.find("\r\n\r\n");
    if (body != std::string::npos) result.body = response.substr(body + 4);
    return result;
}

// Flat objects only: the first "key": of the text.
long jsonInteger(const std::string& json, const std::string& key) {
    // The quotes and the colon keep "persons" from matching inside a longer key. A missing key and
    // a value that isn't a number both give -1000000, far from real counts.
    const std::string marker = "\"" + key + "\":";
    const size_t at = json.find(marker);
    if (at == std::string::npos) return -1000000;
    char* end = nullptr;
    const char* begin = json.c_str() + at + marker.size();
    const long value = std::strtol(begin, &end, 10);
    return end == begin ? -1000000 : value;
}

std::string jsonText(const std::string& json, const std::string& key) {
    const std::string marker = "\"" + key + "\":\"";
    const size_t at = json.find(marker);
    if (at == std::string::npos) return {};
    const size_t begin = at + marker.size();
    // The value ends at the next quote and escapes aren't decoded, so it must not contain an
    // escaped quote. A missing key or closing quote gives an empty string.
    const size_t end = json.find('"', begin);
    return end == std::string::npos ? std::string() : json.substr(begin, end - begin);
}

}  // namespace fencecount::testing
