// The publisher against a real mosquitto on loopback: delivery at QoS 1,
// messages kept while the broker is away, the oldest dropped beyond the bound.
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "serve/mqtt_publisher.h"
#include "serve/serve_support.h"

namespace fencecount::serve {
namespace {

using namespace std::chrono_literals;
using testing::Broker;
using testing::Subscriber;
using testing::waitUntil;

// Publishes while a broker is up, stopped or not yet started, then compares the publisher's own
// statistics with what a subscriber received. Each test works in a directory named after the
// process id, so runs side by side do not share broker files. Connection changes show up with a
// delay, so the tests poll for them before relying on them.
std::string tempDirectory(const std::string& name) {
    const std::string path = ::testing::TempDir() + "fencecount-" + name + "-" + std::to_string(getpid());
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

// A set, because QoS 1 may deliver a message twice: the tests ask which payloads arrived, not how
// often or in what order.
std::set<std::string> payloads(const Subscriber& subscriber, const std::string& topic) {
    std::set<std::string> result;
    for (const auto& m : subscriber.messages())
        if (m.topic == topic) result.insert(m.payload);
    return result;
}

TEST(MqttPublisher, KeepsMessagesWhileTheBrokerIsAwayAndDropsTheOldestBeyondTheBound) {
    const std::string directory = tempDirectory("mqtt-publisher");
    Broker broker(directory + "/broker");
    broker.start();
    Subscriber subscriber(broker.port(), "t/#", "publisher-test-sub");
    // These messages are not retained, so one published before the subscription exists would never
    // reach it.
    ASSERT_TRUE(subscriber.waitConnected(10s));

    constexpr size_t kBound = 10;
    std::vector<std::string> log;
    std::mutex logMutex;
    MqttPublisher publisher("127.0.0.1", broker.port(), "publisher-test", kBound, [&](const std::string& line) {
        // Lines may come from a thread other than the test's, so both the callback and the final
        // count take this lock.
        std::lock_guard<std::mutex> lock(logMutex);
        log.push_back(line);
    });
    ASSERT_TRUE(publisher.start());
    ASSERT_TRUE(waitUntil([&] { return publisher.stats().connected; }, 10s));

    for (int i = 0; i < 5; ++i) publisher.publish("t/up", "up " + std::to_string(i), false);
    ASSERT_TRUE(publisher.drain(10s));
    // drain() speaks for the publisher's side only; the broker still has to pass the messages on,
    // hence a second wait.
    ASSERT_TRUE(waitUntil([&] { return payloads(subscriber, "t/up").size() == 5; }, 10s));

    // Within the bound while the broker is away: all of them arrive later.
    broker.stop();
    // Publishing before the loss is noticed could hand messages to a dying connection and blur the
    // exact queue counts below.
    ASSERT_TRUE(waitUntil([&] { return !publisher.stats().connected; }, 10s));
    for (int i = 0; i < 8; ++i) publisher.publish("t/within", "within " + std::to_string(i), false);
    EXPECT_EQ(publisher.stats().queued, 8);
    EXPECT_EQ(publisher.stats().dropped, 0);
    broker.start();
    ASSERT_TRUE(publisher.drain(20s)) << publisher.stats().queued << " left";
    ASSERT_TRUE(waitUntil([&] { return payloads(subscriber, "t/within").size() == 8; }, 20s))
        << payloads(subscriber, "t/within").size();

    // Beyond it: the oldest go and are counted, the newest arrive.
    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return !publisher.stats().connected; }, 10s));
    // Sixteen messages meet a bound of ten: 0 to 5 are dropped and 6 to 15 stay queued.
    for (int i = 0; i < int(kBound) + 6; ++i) publisher.publish("t/beyond", std::to_string(i), false);
    EXPECT_EQ(publisher.stats().dropped, 6);
    EXPECT_EQ(publisher.stats().queued, long(kBound));
    broker.start();
    ASSERT_TRUE(publisher.drain(20s));
    ASSERT_TRUE(waitUntil([&] { return payloads(subscriber, "t/beyond").size() == kBound; }, 20s))
        << payloads(subscriber, "t/beyond").size() << " of " << kBound << "; "
        << testing::readWholeFile(directory + "/broker/broker.err");
    std::set<std::string> newest;
    for (int i = 6; i < int(kBound) + 6; ++i) newest.insert(std::to_string(i));
    EXPECT_EQ(payloads(subscriber, "t/beyond"), newest);

    const MqttStats stats = publisher.stats();
    // The counters run over all three phases: 5 + 8 + 10 = 23, without the six dropped.
    EXPECT_EQ(stats.published, 5 + 8 + long(kBound));
    // The first connection and one after each of the two restarts; the two stops give the two
    // "connection lost" lines below.
    EXPECT_EQ(stats.connections, 3);
    publisher.stop();
    std::lock_guard<std::mutex> lock(logMutex);
    size_t lost = 0;
    for (const std::string& line : log) lost += line.find("connection lost") != std::string::npos;
    EXPECT_EQ(lost, 2u);
    std::filesystem::remove_all(directory);
}

TEST(MqttPublisher, StartsWithoutABrokerAndConnectsWhenItComes) {
    const std::string directory = tempDirectory("mqtt-late");
    Broker broker(directory + "/broker");
    // The broker object already has its port although nothing listens there yet.
    MqttPublisher publisher("127.0.0.1", broker.port(), "late-test", 100, [](const std::string&) {});
    ASSERT_TRUE(publisher.start());
    publisher.publish("t/late", "retained totals", true);
    EXPECT_FALSE(publisher.stats().connected);
    broker.start();
    ASSERT_TRUE(publisher.drain(20s));
    // A subscriber that comes afterwards gets the retained message.
    Subscriber subscriber(broker.port(), "t/#", "late-test-sub");
    // A broker sets the retained flag on the stored copy it sends to a new subscription, so this
    // match shows the message outlived its publication.
    ASSERT_TRUE(waitUntil([&] { return subscriber.count([](const auto& m) { return m.retained; }) == 1; }, 10s));
    EXPECT_EQ(subscriber.messages()[0].payload, "retained totals");
    publisher.stop();
    std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace fencecount::serve
