// Real parts for the service tests, on loopback only: a mosquitto broker
// started by the test, a subscriber, child processes and HTTP GETs.
#ifndef FENCECOUNT_TESTS_SERVE_SUPPORT_H
#define FENCECOUNT_TESTS_SERVE_SUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace fencecount::testing {

// A free TCP port on 127.0.0.1 (bound once and released).
int freeLoopbackPort();

// Waits until `done` holds, checking every 20 ms; false after `limit`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

std::string readWholeFile(const std::string& path);
std::vector<std::string> nonEmptyLines(const std::string& text);

// A child process with stdout and stderr in files.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath,
          bool append = false);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Sends a signal and waits; returns the exit code (128+signal when killed).
    int stop(int signal);
    int wait();
    bool running();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// mosquitto on 127.0.0.1:port, persistence in its own directory so that a
// subscriber's session and its queued messages outlive a restart.
class Broker {
public:
    explicit Broker(const std::string& directory);
    ~Broker();
    void start();
    void stop();
    int port() const { return port_; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

private:
    std::string directory_;
    int port_;
    Child* process_ = nullptr;
};

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A QoS 1 subscriber with a persistent session (reconnects by itself).
class Subscriber {
public:
    Subscriber(int port, const std::string& topicFilter, const std::string& clientId);
    ~Subscriber();
    // Connected and subscribed.
    bool waitConnected(std::chrono::milliseconds limit);
    std::vector<ReceivedMessage> messages() const;
    size_t count(const std::function<bool(const ReceivedMessage&)>& match) const;

private:
    static void onConnect(struct mosquitto*, void* self, int rc);
    static void onSubscribe(struct mosquitto*, void* self, int mid, int count, const int* granted);
    static void onMessage(struct mosquitto*, void* self, const struct mosquitto_message* message);
    struct mosquitto* client_ = nullptr;
    std::string filter_;
    mutable std::mutex mutex_;
    std::vector<ReceivedMessage> messages_;
    bool connected_ = false;
};

// GET http://127.0.0.1:port/path; status and body.
struct HttpResult {
    int status = 0;
    std::string body;
};
HttpResult httpGet(int port, const std::string& path);

// Integer / string field of a flat JSON object.
long jsonInteger(const std::string& json, const std::string& key);
std::string jsonText(const std::string& json, const std::string& key);

}  // namespace fencecount::testing

#endif
