// Publishes to an MQTT broker at QoS 1 through libmosquitto. Messages wait
// in a bounded queue while the broker is away and go out, oldest first, once
// it is back; a full queue drops its oldest message and counts the drop.
// A message leaves the queue when the broker has acknowledged it; one in
// flight when the connection breaks is sent again (at least once).
#ifndef FENCECOUNT_SERVE_MQTT_PUBLISHER_H
#define FENCECOUNT_SERVE_MQTT_PUBLISHER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace fencecount::serve {

struct MqttStats {
    bool connected = false;
    long queued = 0;      // waiting, in flight included
    long published = 0;   // acknowledged by the broker
    long dropped = 0;     // pushed out of a full queue
    long undelivered = 0; // still waiting when the publisher stopped
    long connections = 0; // successful connects, the first included
};

class MqttPublisher {
public:
    using Log = std::function<void(const std::string&)>;

    MqttPublisher(std::string host, int port, std::string clientId, size_t queueBound, Log log);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Starts connecting in the background; false (with a logged reason) when
    // the client cannot be set up at all. A broker that is down is not an error.
    bool start();
    void publish(const std::string& topic, const std::string& payload, bool retain);
    // Waits until every message is acknowledged or the timeout passes; true
    // when nothing is left.
    bool drain(std::chrono::milliseconds timeout);
    // Disconnects; what is still waiting is counted as undelivered.
    void stop();
    MqttStats stats() const;

private:
    struct Message {
        std::string topic;
        std::string payload;
        bool retain = false;
    };

    static void onConnect(struct mosquitto*, void* self, int rc);
    static void onDisconnect(struct mosquitto*, void* self, int rc);
    static void onPublish(struct mosquitto*, void* self, int mid);
    void sendLoop();

    std::string host_;
    int port_;
    std::string clientId_;
    size_t bound_;
    Log log_;
    struct mosquitto* client_ = nullptr;
    bool loopStarted_ = false;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Message> queue_;
    std::map<int, Message> inFlight_;
    std::set<int> earlyAcks_;  // acknowledged before the sender recorded them
    bool connected_ = false;
    bool stopping_ = false;
    uint64_t session_ = 0;  // bumped on every connect
    MqttStats stats_;
    std::thread sender_;
};

}  // namespace fencecount::serve

#endif
