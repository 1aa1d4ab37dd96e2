#include "serve/channel_settings.h"

#include <cctype>
#include <sstream>

namespace fencecount::serve {
namespace {

std::string trimmedLower(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::string out = text.substr(begin, end - begin);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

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
