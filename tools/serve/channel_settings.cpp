#include "serve/channel_settings.h"

#include "fence/ini_text.h"

namespace fencecount::serve {

std::string channelOneSection(const std::string& iniText) {
    // Read by the library's reader, so the copy holds what the library would
    // have read from the camera's own file.
    const std::vector<ini::Section> sections = ini::parse(iniText);
    const ini::Section* channelOne = ini::findSection(sections, "channel1");
    std::string body;
    if (channelOne != nullptr)
        for (const ini::Entry& entry : channelOne->entries) body += entry.key + "=" + entry.value + "\n";
    return body;
}

std::string composeChannelSettings(const std::vector<std::string>& handleSettings) {
    std::string out = "; written by fencecount serve: one section per library channel\n";
    for (size_t h = 0; h < handleSettings.size(); ++h) {
        out += "[channel" + std::to_string(h + 1) + "]\n" + handleSettings[h];
        if (!handleSettings[h].empty() && handleSettings[h].back() != '\n') out += "\n";
    }
    return out;
}

}  // namespace fencecount::serve
