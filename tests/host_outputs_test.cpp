// The host's output files: where the timelines of further fences go, and
// the check that an output path can be written before any work is done.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tools/fencecount/timeline.h"

namespace fencecount {
namespace {

namespace fs = std::filesystem;

TEST(HostTimelinePath, FurtherFencesGetANumberBeforeTheExtension) {
    struct Case {
        const char* path;
        size_t fenceIndex;
        const char* expected;
    };
    for (const Case& c : {Case{"t.png", 0, "t.png"}, Case{"t.png", 1, "t-2.png"}, Case{"out/t.png", 11, "out/t-12.png"},
                          Case{"out.d/t", 1, "out.d/t-2"}, Case{"t", 2, "t-3"}, Case{"a.b.png", 1, "a.b-2.png"}})
        EXPECT_EQ(host::timelinePathFor(c.path, c.fenceIndex), c.expected) << c.path << " #" << c.fenceIndex;
}

class HostWritableCheck : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = ::testing::TempDir() + "fencecount-writable-" + std::to_string(getpid());
        fs::create_directories(directory_);
    }
    void TearDown() override { fs::remove_all(directory_); }
    std::string directory_;
};

TEST_F(HostWritableCheck, NewPathPassesAndLeavesNoFile) {
    const std::string path = directory_ + "/t.png";
    EXPECT_TRUE(host::checkWritable(path, "timeline").ok());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(HostWritableCheck, ExistingFilePassesAndKeepsItsContent) {
    const std::string path = directory_ + "/t.png";
    std::ofstream(path) << "earlier run";
    EXPECT_TRUE(host::checkWritable(path, "timeline").ok());
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "earlier run");
}

TEST_F(HostWritableCheck, MissingDirectoryOrADirectoryFailsWithTheReason) {
    for (const std::string& path : {directory_ + "/no/such/t.png", directory_}) {
        const host::Status status = host::checkWritable(path, "timeline");
        ASSERT_FALSE(status.ok()) << path;
        EXPECT_EQ(status.failure().exitCode, host::kExitRuntimeError);
        EXPECT_EQ(status.failure().message.rfind("cannot write timeline '" + path + "': ", 0), 0u)
            << status.failure().message;
    }
}

}  // namespace
}  // namespace fencecount
