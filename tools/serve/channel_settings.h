// One settings file for the process with a section per library channel:
// the library reads [channel<handle+1>] for a channel when that section
// exists, so each camera's own [channel1] settings are copied into the
// sections of the channels that count its fences.
#ifndef FENCECOUNT_SERVE_CHANNEL_SETTINGS_H
#define FENCECOUNT_SERVE_CHANNEL_SETTINGS_H

#include <string>
#include <vector>

namespace fencecount::serve {

// The keys of the first [channel1] section of an INI text, as the library
// reads them, one "key=value" line each.
std::string channelOneSection(const std::string& iniText);

// handleSettings[h]: the section body for channel handle h.
std::string composeChannelSettings(const std::vector<std::string>& handleSettings);

}  // namespace fencecount::serve

#endif
