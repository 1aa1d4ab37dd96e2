/*
 * Moves messages from callers to the broker through two containers, queue_ and inFlight_, both
 * guarded by mutex_. publish() only appends to the queue; a sender thread running sendLoop() hands
 * messages to libmosquitto, whose network thread reports back through the static callbacks. An
 * acknowledgement finishes a message, while a disconnect moves the unacknowledged ones back to the
 * queue. wake_ tells the sender and drain() about changes. start() comes before any sending, and
 * stop() is final because stopping_ is never cleared.
 */
#include "serve/mqtt_publisher.h"

#include <mosquitto.h>

#include <algorithm>
#include <mutex>

namespace fencecount::serve {
namespace {

// Messages handed to the client library and not yet acknowledged; matches
// libmosquitto's default in-flight window, so none wait inside the library.
constexpr size_t kMaxInFlight = 20;

std::once_flag libraryInit;

}  // namespace

// A bound of 0 becomes 1, so publish() has an element to pop whenever it finds the queue full.
MqttPublisher::MqttPublisher(std::string host, int port, std::string clientId, size_t queueBound, Log log)
    : host_(std::move(host)), port_(port), clientId_(std::move(clientId)), bound_(queueBound ? queueBound : 1),
      log_(std::move(log)) {}

MqttPublisher::~MqttPublisher() {
    stop();
    if (client_ != nullptr) mosquitto_destroy(client_);
}

bool MqttPublisher::start() {
    std::call_once(libraryInit, [] { mosquitto_lib_init(); });
    // The client starts with a clean session, and this is the pointer the callbacks get back as
    // self, so the object must outlive the network thread.
    client_ = mosquitto_new(clientId_.c_str(), true, this);
    if (client_ == nullptr) {
        log_("mqtt: cannot create a client");
        return false;
    }
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client_, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(client_, &MqttPublisher::onDisconnect);
    mosquitto_publish_callback_set(client_, &MqttPublisher::onPublish);
    mosquitto_reconnect_delay_set(client_, 1, 30, true);
    // A failure here is only logged: sendLoop() repeats the first connection attempt. The last
    // argument is the keepalive in seconds.
    const int rc = mosquitto_connect_async(client_, host_.c_str(), port_, 10);
    if (rc != MOSQ_ERR_SUCCESS)
        log_("mqtt: broker " + host_ + ":" + std::to_string(port_) + " not reachable (" +
             (rc == MOSQ_ERR_ERRNO ? std::string("connection refused or unreachable") : mosquitto_strerror(rc)) +
             "), retrying");
    if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
        log_("mqtt: cannot start the network thread");
        return false;
    }
    loopStarted_ = true;
    sender_ = std::thread(&MqttPublisher::sendLoop, this);
    return true;
}

void MqttPublisher::publish(const std::string& topic, const std::string& payload, bool retain) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
        ++stats_.undelivered;
        return;
    }
    if (queue_.size() >= bound_) {
        queue_.pop_front();
        ++stats_.dropped;
    }
    queue_.push_back({topic, payload, retain});
    wake_.notify_all();
}

// Runs on sender_ and holds mutex_ except around library calls, so that publish() and the
// callbacks, which take the same mutex, are not held up by them.
void MqttPublisher::sendLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    auto nextAttempt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int delay = 1;
    for (;;) {
        wake_.wait_until(lock, nextAttempt, [&] {
            return stopping_ || (connected_ && !queue_.empty() && inFlight_.size() < kMaxInFlight);
        });
        if (stopping_) return;
        if (!connected_ && stats_.connections == 0 && std::chrono::steady_clock::now() >= nextAttempt) {
            // libmosquitto retries a connection once it has had one; the
            // first one is ours to retry.
            lock.unlock();
            mosquitto_reconnect_async(client_);
            lock.lock();
            // The waits between first-connection attempts grow from 1 s to 2, 4, 8, 16 and then
            // stay at 30.
            delay = std::min(delay * 2, 30);
            nextAttempt = std::chrono::steady_clock::now() + std::chrono::seconds(delay);
            continue;
        }
        // Reached when the wait timed out with nothing to send. The deadline has to move on, or
        // wait_until would return at once and the loop would spin.
        if (!connected_ || queue_.empty() || inFlight_.size() >= kMaxInFlight) {
            nextAttempt = std::chrono::steady_clock::now() + std::chrono::seconds(delay);
            continue;
        }
        Message message = std::move(queue_.front());
        queue_.pop_front();
        // Remembered because the connection can break while the mutex is released; a changed
        // session_ afterwards means this message belongs to a connection that is gone.
        const uint64_t session = session_;
        lock.unlock();
        int mid = 0;
        const int rc = mosquitto_publish(client_, &mid, message.topic.c_str(), int(message.payload.size()),
                                         message.payload.data(), 1, message.retain);
        lock.lock();
        // The network thread can process the acknowledgement before this thread has the mutex
        // back. onPublish() then left the id in earlyAcks_, and the message is finished without
        // entering inFlight_.
        if (rc == MOSQ_ERR_SUCCESS && earlyAcks_.erase(mid) > 0) {
            ++stats_.published;
        } else if (rc == MOSQ_ERR_SUCCESS && session == session_ && connected_) {
            inFlight_.emplace(mid, std::move(message));
        } else {
            // Not sent on this connection: first in line again.
            if (queue_.size() >= bound_) {
                // The message in hand is older than those queued behind it, so giving it up keeps
                // to the rule that the oldest goes first.
                ++stats_.dropped;
            } else {
                queue_.push_front(std::move(message));
            }
            // Makes the loop wait; otherwise it would take the same message straight back and try
            // again without a pause.
            if (rc != MOSQ_ERR_SUCCESS) connected_ = false;
        }
    }
}

// Runs on the library's network thread. log_ is called with mutex_ held here and in
// onDisconnect(), so the log function must not call back into the publisher.
void MqttPublisher::onConnect(struct mosquitto*, void* self, int rc) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    std::lock_guard<std::mutex> lock(publisher->mutex_);
    if (rc != 0) {
        publisher->log_("mqtt: broker refused the connection: " + std::string(mosquitto_connack_string(rc)));
        return;
    }
    publisher->connected_ = true;
    ++publisher->session_;
    ++publisher->stats_.connections;
    publisher->log_("mqtt: connected to " + publisher->host_ + ":" + std::to_string(publisher->port_) +
                    (publisher->queue_.empty() ? "" : ", sending " + std::to_string(publisher->queue_.size()) +
                                                          " queued messages"));
    publisher->wake_.notify_all();
}

void MqttPublisher::onDisconnect(struct mosquitto*, void* self, int rc) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    std::lock_guard<std::mutex> lock(publisher->mutex_);
    const bool wasConnected = publisher->connected_;
    publisher->connected_ = false;
    // Bumped here as well as on connect, so sendLoop() notices a break even if the new connection
    // is not up yet.
    ++publisher->session_;
    // Unacknowledged messages go back to the front, in their order.
    for (auto it = publisher->inFlight_.rbegin(); it != publisher->inFlight_.rend(); ++it) {
        // Walking backwards keeps the newest when space is short: with a bound of 4, two messages
        // queued and ids 5, 6, 7 in flight, 7 and 6 go in front and 5 is dropped.
        if (publisher->queue_.size() >= publisher->bound_) {
            ++publisher->stats_.dropped;
            continue;
        }
        publisher->queue_.push_front(std::move(it->second));
    }
    publisher->inFlight_.clear();
    publisher->earlyAcks_.clear();
    if (wasConnected && !publisher->stopping_)
        publisher->log_("mqtt: connection lost (" + std::string(mosquitto_strerror(rc)) + "), " +
                        std::to_string(publisher->queue_.size()) + " messages waiting; reconnecting");
    publisher->wake_.notify_all();
}

void MqttPublisher::onPublish(struct mosquitto*, void* self, int mid) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    std::lock_guard<std::mutex> lock(publisher->mutex_);
    if (publisher->inFlight_.erase(mid) > 0)
        ++publisher->stats_.published;
    else
        publisher->earlyAcks_.insert(mid);
    publisher->wake_.notify_all();
}

bool MqttPublisher::drain(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, timeout, [&] { return queue_.empty() && inFlight_.empty(); });
}

// A second call returns at once, so the destructor may follow an explicit stop(). The mutex is
// released before the join because the sender needs it to see stopping_. Disconnecting comes
// before mosquitto_loop_stop, which without force waits for the network thread to end by itself.
void MqttPublisher::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        stats_.undelivered += long(queue_.size() + inFlight_.size());
        queue_.clear();
        inFlight_.clear();
        wake_.notify_all();
    }
    if (sender_.joinable()) sender_.join();
    if (client_ != nullptr && loopStarted_) {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
    }
}

// connected and queued are filled in from the live state at each call; the copies inside stats_
// are not kept up to date.
MqttStats MqttPublisher::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    MqttStats result = stats_;
    result.connected = connected_;
    result.queued = long(queue_.size() + inFlight_.size());
    return result;
}

}  // namespace fencecount::serve
