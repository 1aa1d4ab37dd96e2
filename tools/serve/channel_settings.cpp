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
    // As the library reads it: a byte-order mark skipped, LF, CR LF or CR.
    std::string text = iniText.rfind("\xEF\xBB\xBF", 0) == 0 ? iniText.substr(3) : iniText;
    std::string normal;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            normal += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            normal += text[i];
        }
    }
    std::istringstream in(normal);
    std::string line, body;
    bool inside = false;
    while (std::getline(in, line)) {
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
