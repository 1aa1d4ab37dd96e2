// Fuzzes the settings reader: any bytes, parsed as the library parses its
// file, must give map sizes within their bounds and never crash or hang.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fence/settings.h"
#include "fuzz_support.h"

using namespace fencecount;
using fencecount::fuzzing::check;

namespace {

const std::string& scratchFile() {
    static const std::string path = fuzzing::makeScratchFile();
    return path;
}

void checkSettings(const ChannelSettings& s) {
    check(s.stMapWidth >= 2 && s.stMapWidth <= kMaxStMapWidth, "map width out of bounds");
    check(s.stMapHeight >= 1 && s.stMapHeight <= kMaxStMapHeight, "map height out of bounds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const IniDocument document(text);
    document.hasSection("channel1");
    document.integer("channel1", "STMAP_WIDTH", 180);
    document.integer(text.substr(0, 16), text.substr(size / 2, 8), -1);

    // Through a file, as a channel reads it.
    FILE* file = std::fopen(scratchFile().c_str(), "wb");
    check(file != nullptr, "cannot write the scratch file");
    check(std::fwrite(data, 1, size, file) == size && std::fclose(file) == 0, "cannot write the scratch file");
    SettingsFile settings;
    settings.refresh(scratchFile());
    for (int channel = 0; channel <= 33; channel += 11) checkSettings(settings.channelSettings(channel));
    return 0;
}
