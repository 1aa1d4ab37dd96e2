#include "serve/channel_settings.h"

#include <sstream>

#include "serve/serve_config.h"

namespace fencecount::serve {
namespace {

std::string trimmedLower(const std::string& text) { return lowerCase(trimBlanks(text)); }

// "[ name ]" -> "name"; empty for other lines.
std::string sectionName(const std::string& line) {
    const std::string t = trimmedLower(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return {};
    return trimmedLower(t.substr(1, t.size() - 2));
}

}  // namespace

std::string channelOneSection(const std::string& iniText) {
    std::istringstream in(iniText);
    std::string line, body;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string name = sectionName(line);
        if (!name.empty()) {
            if (inside) break;
            inside = name == "channel1";
            continue;
        }
        if (inside) body += line + "\n";
    }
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
